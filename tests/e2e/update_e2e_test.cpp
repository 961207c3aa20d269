// Software update of the real program: a copy in a temporary folder is offered itself plus a few bytes,
// signed with a key made for the test; the page's start-up check downloads, installs and restarts it. Runs
// under with-keyring.sh, so a test can start the agent signed in.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "auth/tokens.h"
#include "client/http.h"
#include "support/api_fixture.h"
#include "support/fake_service.h"
#include "support/minisign_signer.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class UpdateE2eTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { display_ = std::make_unique<test::XvfbDisplay>(); }
    static void TearDownTestSuite() { display_.reset(); }

    void SetUp() override {
        original_ = test::read_file(ORVANE_AGENT_BIN);
        ASSERT_FALSE(original_.empty());
        test::write_file(program_, original_);
        ::chmod(program_.c_str(), 0755);
        test::write_preferences_without_auto_sign_in(home_.path());
    }

    std::map<std::string, std::string> env(const std::string& update_url) {
        auto env = test::agent_environment(home_.path(), display_->name(), fake_.url());
        env["OV_AUTH_PORT"] = std::to_string(port_);
        env["OV_UPDATE_URL"] = update_url;
        env["OV_UPDATE_PUBLIC_KEY"] = test::minisign_public_key_text(key_);
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
            if (const char* value = std::getenv(name)) env[name] = value;
        return env;
    }

    std::string log() const { return test::read_file(home_.path() + "/.orvane/agent.log"); }

    std::size_t downloads() const {
        std::size_t n = 0;
        for (const auto& request : fake_.requests()) n += request.path.rfind("/downloads/", 0) == 0;
        return n;
    }

    bool health_answers() const {
        return client::loopback_get(format("http://127.0.0.1:{}/health", port_), 500ms) == 200L;
    }

    std::vector<std::string> folder_files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) names.push_back(entry.path().filename());
        return names;
    }

    void expect_untouched() {
        EXPECT_TRUE(test::read_file(program_) == original_) << "the program file changed";
        EXPECT_EQ(folder_files(), std::vector<std::string>{"orvane-agent"});
    }

    static std::unique_ptr<test::XvfbDisplay> display_;
    test::TempDir home_, folder_;
    test::FakeService fake_;
    test::MinisignKeyPair key_ = test::make_minisign_key_pair();
    std::string program_ = folder_.file("orvane-agent");
    std::string original_;
    std::uint16_t port_ = test::free_port();
};

std::unique_ptr<test::XvfbDisplay> UpdateE2eTest::display_;

TEST_F(UpdateE2eTest, WithNoSessionOpenASignedUpdateInstallsAndTheAgentRelaunches) {
    std::string package = original_ + "\n# orvane-agent 1.0.4\n";
    fake_.offer_update("1.0.4", package, test::update_signature(key_, package, "1.0.4"));
    test::ChildProcess agent({program_}, env(fake_.url()), home_.file("stderr.txt"));

    ASSERT_TRUE(test::wait_until([&] { return downloads() > 0; }, 40s)) << log();
    // The relaunched agent checks again: it is told there is nothing newer.
    fake_.withdraw_update();
    ASSERT_TRUE(test::wait_until([&] { return test::read_file(program_) == package; }, 30s)) << log();
    struct stat st{};
    ASSERT_EQ(::stat(program_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    std::string listening = format("Agent health listening on http://127.0.0.1:{}", port_);
    ASSERT_TRUE(test::wait_until([&] { return occurrences(log(), listening) == 2 && health_answers(); }, 40s))
        << log() << test::read_file(home_.file("stderr.txt"));
    EXPECT_EQ(occurrences(log(), "Restarting into the updated program"), 1u);
    EXPECT_EQ(folder_files(), std::vector<std::string>{"orvane-agent"});
    EXPECT_EQ(log().find("?token="), std::string::npos) << "the download address's query is never logged";

    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(15s), 0) << "the same process, now the new program, ends normally";
}

TEST_F(UpdateE2eTest, ATamperedPackageAFailingServiceAndAnUntrustedCertificateLeaveTheProgramAlone) {
    std::string package = original_ + "\n# tampered\n";
    std::string signed_bytes = original_ + "\n# what was signed\n";

    // A package that is not the one signed.
    {
        fake_.offer_update("1.0.4", package, test::update_signature(key_, signed_bytes, "1.0.4"));
        test::ChildProcess agent({program_}, env(fake_.url()));
        EXPECT_TRUE(test::wait_until([&] { return log().find("Update 1.0.4 download failed") != std::string::npos; }, 40s))
            << log();
        expect_untouched();
        agent.signal(SIGTERM);
        agent.wait(15s);
    }
    // A 500 from the update endpoint.
    {
        fake_.script("GET", "/api/agent/update/linux/x86_64/1.0.3", test::Answer::json(500, {{"error", "down"}}));
        test::ChildProcess agent({program_}, env(fake_.url()));
        EXPECT_TRUE(test::wait_until([&] { return log().find("Update check failed: the update service answered 500") !=
                                                   std::string::npos; },
                                     40s))
            << log();
        expect_untouched();
        agent.signal(SIGTERM);
        agent.wait(15s);
        fake_.clear_scripts();
    }
    // An https endpoint whose certificate nobody vouches for.
    {
        test::TempDir tls;
        std::string cert = tls.file("cert.pem"), key = tls.file("key.pem");
        ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
                               " -out " + cert + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        std::uint16_t tls_port = test::free_port();
        test::ChildProcess server({"/usr/bin/openssl", "s_server", "-quiet", "-www", "-accept", std::to_string(tls_port),
                                   "-cert", cert, "-key", key},
                                  test::base_environment());
        test::ChildProcess agent({program_}, env(format("https://127.0.0.1:{}", tls_port)));
        EXPECT_TRUE(test::wait_until([&] { return log().find("Update check failed: no answer") != std::string::npos; },
                                     40s))
            << log();
        expect_untouched();
        agent.signal(SIGTERM);
        agent.wait(15s);
    }
}

// A download that a kill left beside the program goes when the agent next starts; a link of the same form,
// and the file it leads to, stay.
TEST_F(UpdateE2eTest, AStartRemovesADownloadAKillLeftBesideTheProgram) {
    std::string stale = folder_.file(".orvane-agent.update-Ab12Cd");
    std::string link = folder_.file(".orvane-agent.update-Link01");
    test::write_file(stale, original_ + "\n# cut off by a kill");
    test::write_file(home_.file("elsewhere"), "not a download");
    ASSERT_EQ(::symlink(home_.file("elsewhere").c_str(), link.c_str()), 0);

    test::ChildProcess agent({program_}, env(fake_.url()), home_.file("stderr.txt"));
    EXPECT_TRUE(test::wait_until([&] { return !std::filesystem::exists(stale); }, 40s)) << log();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(test::read_file(home_.file("elsewhere")), "not a download");
    EXPECT_TRUE(test::read_file(program_) == original_) << "the program file changed";
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(15s), 0);
}

// The member's session as the service holds it, changed the way the service's clients change it.
long session_action(const test::FakeService& fake, const std::string& token, const std::string& action) {
    auto http = std::get<std::shared_ptr<client::HttpClient>>(client::make_http_client(5s));
    auto request = client::json_request("POST", fake.url() + "/api/activity/session", {{"action", action}});
    request.headers.emplace_back("Authorization", "Bearer " + token);
    auto result = client::send(*http, request);
    auto* response = std::get_if<client::HttpResponse>(&result);
    return response ? response->status : 0;
}

TEST_F(UpdateE2eTest, AnUpdateFoundDuringASessionInstallsByItselfWhenTheSessionEnds) {
    test::Member member = fake_.add_member({.email = "dana@example.com", .password = "Correct-Horse-7", .first_name = "Dana"});
    std::int64_t exp = std::chrono::duration_cast<std::chrono::seconds>(
                            (std::chrono::system_clock::now() + 24h).time_since_epoch()).count();
    std::string id_token = fake_.mint_id_token(member.id, exp);
    std::string stored = auth::payload_to_json({id_token, fake_.issue_refresh_token(member.id), "", ""});
    std::string payload_file = home_.file("sign-in.json");
    test::write_file(payload_file, stored);
    ASSERT_EQ(std::system(("secret-tool store --label='Orvane Agent sign-in' service com.orvane.agent account tokens < " +
                           payload_file).c_str()),
              0);
    ASSERT_EQ(session_action(fake_, id_token, "start"), 200);

    std::string package = original_ + "\n# orvane-agent 1.0.4\n";
    fake_.offer_update("1.0.4", package, test::update_signature(key_, package, "1.0.4"));
    test::ChildProcess agent({program_}, env(fake_.url()), home_.file("stderr.txt"));
    ASSERT_TRUE(test::wait_until([&] { return downloads() > 0; }, 40s)) << log();
    fake_.withdraw_update();
    // The package is the development program: a few hundred megabytes to fetch and hash on a busy machine.
    ASSERT_TRUE(test::wait_until([&] { return log().find("Update 1.0.4 downloaded and verified") != std::string::npos; }, 60s))
        << log();

    // Several refreshes of the page see the open session: nothing is installed.
    std::this_thread::sleep_for(12s);
    EXPECT_TRUE(test::read_file(program_) == original_) << log();
    EXPECT_EQ(folder_files().size(), 2u) << "the verified package waits beside the program";

    ASSERT_EQ(session_action(fake_, id_token, "stop"), 200);
    ASSERT_TRUE(test::wait_until([&] { return test::read_file(program_) == package; }, 30s)) << log();
    std::string listening = format("Agent health listening on http://127.0.0.1:{}", port_);
    ASSERT_TRUE(test::wait_until([&] { return occurrences(log(), listening) == 2 && health_answers(); }, 40s)) << log();
    EXPECT_EQ(folder_files(), std::vector<std::string>{"orvane-agent"});
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(15s), 0);
}

}  // namespace
}  // namespace ov
