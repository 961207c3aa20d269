// Opening links: the local launcher on loopback first, else the system opener (a stand-in first on PATH).
#include <gtest/gtest.h>

#include <httplib.h>
#include <sys/stat.h>
#include <thread>

#include "log.h"
#include "shell/opener.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace ov::shell {
namespace {

using namespace std::chrono_literals;

TEST(OpenerTest, LauncherAddressEncodesTheTokenAndTakesOnlyAPortNumber) {
    EXPECT_EQ(*launcher_address("17400", std::nullopt, std::nullopt), "http://localhost:17400/open");
    EXPECT_EQ(*launcher_address("1", "aZ09-._~/+ é", std::nullopt),
              "http://localhost:1/open?link=aZ09-._~%2F%2B%20%C3%A9");
    EXPECT_EQ(*launcher_address("65535", "tok", "provider=google"),
              "http://localhost:65535/open?link=tok&provider=google");
    for (const char* port : {"80@evil.example", "0", "65536", "", " 80", "80 ", "+80", "-1", "8o", "80/x"})
        EXPECT_FALSE(launcher_address(port, "tok", std::nullopt)) << '"' << port << '"';
    EXPECT_FALSE(launcher_address(std::nullopt, "tok", std::nullopt));
}

TEST(OpenerTest, LinkTokensAreCutInLogText) {
    std::string token = "abcdefghijkl/mn";
    EXPECT_EQ(redact_token("https://app/?link=abcdefghijkl/mn", token), "https://app/?link=abcdefgh…");
    EXPECT_EQ(redact_token("http://localhost:1/open?link=abcdefghijkl%2Fmn&x", token),
              "http://localhost:1/open?link=abcdefgh…&x");
    EXPECT_EQ(redact_token("https://app/", std::nullopt), "https://app/");
}

TEST(OpenerTest, NewWindowLinksClickedPlainlyGoToTheSystem) {
    struct Case {
        LinkActivation link;
        bool system;
    };
    const Case cases[] = {
        {{"https://orvane.app/help", 1, false, false, false, false, true}, true},
        {{"mailto:team@orvane.app", 1, false, false, false, false, true}, true},
        {{"tel:+4912345", 1, false, false, false, false, true}, true},
        {{"https://orvane.app/", 1, false, false, true, false, false}, true},   // Control-click
        {{"https://orvane.app/", 1, false, false, false, true, false}, true},   // Shift-click
        {{"https://orvane.app/", 1, false, false, false, false, false}, false}, // plain click, same window
        {{"https://orvane.app/", 1, true, false, false, false, true}, false},   // Meta held
        {{"https://orvane.app/", 1, false, true, false, false, true}, false},   // Alt held
        {{"https://orvane.app/", 2, false, false, false, false, true}, false},  // middle button
        {{"https://orvane.app/", 0, false, false, false, false, true}, false},  // script, no click
        {{"file:///etc/passwd", 1, false, false, false, false, true}, false},
        {{"javascript:alert(1)", 1, false, false, false, false, true}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(opens_with_system(c.link), c.system) << c.link.uri;
}

class OpenUrlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static test::TempDir log_dir;
        log::Settings settings;
        settings.filter = log::Filter::parse("info");
        settings.file = log_dir.file("agent.log");
        log::install(settings);
        log_file_ = log_dir.file("agent.log");
    }

    void SetUp() override {
        record = dir.file("opened.txt");
        test::write_file(dir.file("xdg-open"), "#!/bin/sh\nprintf '[%s]' \"$@\" >> " + record + "\n");
        ASSERT_EQ(::chmod(dir.file("xdg-open").c_str(), 0755), 0);
        path = std::getenv("PATH");
        ::setenv("PATH", (dir.path() + ":" + path).c_str(), 1);
        log_start = test::read_file(log_file_).size();
    }
    void TearDown() override {
        ::setenv("PATH", path.c_str(), 1);
        ::unsetenv("OV_LAUNCHER_PORT");
        if (server.is_running()) server.stop();
        if (server_thread.joinable()) server_thread.join();
    }

    // A launcher on loopback answering every /open with the status; answers its port.
    int start_launcher(int status, std::chrono::milliseconds delay = 0ms) {
        server.Get("/open", [this, status, delay](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex);
                requests.push_back(request.target);
            }
            std::this_thread::sleep_for(delay);
            response.status = status;
        });
        int port = server.bind_to_any_port("127.0.0.1");
        server_thread = std::thread([this] { server.listen_after_bind(); });
        return port;
    }
    std::string new_log() { return test::read_file(log_file_).substr(log_start); }
    std::vector<std::string> received() {
        std::lock_guard lock(mutex);
        return requests;
    }

    test::TempDir dir;
    std::string record, path;
    std::size_t log_start = 0;
    httplib::Server server;
    std::thread server_thread;
    std::mutex mutex;
    std::vector<std::string> requests;
    static std::string log_file_;
};

std::string OpenUrlTest::log_file_;

TEST_F(OpenUrlTest, WithoutLauncherTheSystemOpenerGetsTheAddressAsOneArgument) {
    std::string address = "https://app.example/?a=1&b=$(touch /tmp/x) `id`;c";
    open_url(address);
    EXPECT_TRUE(test::wait_until([&] { return test::read_file(record) == "[" + address + "]"; }, 5s))
        << test::read_file(record);
    EXPECT_NE(new_log().find("INFO  orvane_agent_lib::util] Falling back to default system browser for URL: " + address),
              std::string::npos);
    EXPECT_EQ(new_log().find("Requesting local launcher"), std::string::npos);
}

TEST_F(OpenUrlTest, ConfirmingLauncherOpensTheLinkAndNothingElseStarts) {
    int port = start_launcher(204);
    ::setenv("OV_LAUNCHER_PORT", std::to_string(port).c_str(), 1);
    open_url("https://app.example/?link=secret-token/+x", std::string("secret-token/+x"), std::string("provider=google"));
    EXPECT_EQ(received(), (std::vector<std::string>{"/open?link=secret-token%2F%2Bx&provider=google"}));
    std::string log = new_log();
    EXPECT_NE(log.find(format("Requesting local launcher to open URL: http://localhost:{}/open?link=secret-t…&provider=google",
                              port)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Successfully opened link via local launcher"), std::string::npos);
    EXPECT_EQ(log.find("secret-token"), std::string::npos) << "no whole link token in the log";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(test::read_file(record), "") << "the system opener was not started";

    open_url("https://web.example");
    EXPECT_EQ(received().back(), "/open") << "the address itself is never sent";
}

TEST_F(OpenUrlTest, LauncherThatRefusesOrStallsFallsBack) {
    int port = start_launcher(500);
    ::setenv("OV_LAUNCHER_PORT", std::to_string(port).c_str(), 1);
    open_url("https://web.example/a");
    EXPECT_TRUE(test::wait_until([&] { return test::read_file(record) == "[https://web.example/a]"; }, 5s));
    EXPECT_NE(new_log().find("Falling back to default system browser for URL: https://web.example/a"), std::string::npos);

    ::setenv("OV_LAUNCHER_PORT", "80@example.com", 1);
    auto started = std::chrono::steady_clock::now();
    open_url("https://web.example/b");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms) << "a value that is no port falls back at once";
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(OpenUrlTest, SilentLauncherCostsThreeSeconds) {
    int port = start_launcher(204, 4s);
    ::setenv("OV_LAUNCHER_PORT", std::to_string(port).c_str(), 1);
    auto started = std::chrono::steady_clock::now();
    open_url("https://web.example/slow");
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 3900ms);
    EXPECT_TRUE(test::wait_until([&] { return test::read_file(record) == "[https://web.example/slow]"; }, 5s));
}

}  // namespace
}  // namespace ov::shell
