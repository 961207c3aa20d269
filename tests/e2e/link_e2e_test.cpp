// The real program signs in by itself at start: with nobody signed in and the automatic sign-in on, it asks
// the fake service for a link, opens the sign-in page through the fake launcher, and completes the link
// either by its exchange poll or by the browser's POST to its local server.
#include <gtest/gtest.h>

#include <csignal>

#include <nlohmann/json.hpp>

#include "support/api_fixture.h"
#include "support/fake_launcher.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

class LinkE2eTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { display_ = std::make_unique<test::XvfbDisplay>(); }
    static void TearDownTestSuite() { display_.reset(); }

    void SetUp() override { member_ = fake_.add_member({.email = "ada@orvane.test", .password = "pw"}).id; }

    std::unique_ptr<test::ChildProcess> start_agent() {
        auto env = test::base_environment();
        env["HOME"] = home_.path();
        env["DISPLAY"] = display_->name();
        env["NO_AT_BRIDGE"] = "1";
        env["OV_API_URL"] = env["OV_AUTH_URL"] = env["OV_WEB_URL"] = env["OV_IDENTITY_URL"] = fake_.url();
        env["OV_AUTH_PORT"] = std::to_string(port_);
        env["OV_LAUNCHER_PORT"] = std::to_string(launcher_.port());
        return std::make_unique<test::ChildProcess>(std::vector<std::string>{ORVANE_AGENT_BIN}, env,
                                                    home_.file("stderr.txt"));
    }

    nlohmann::json health(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> lines{format("Host: 127.0.0.1:{}", port_)};
        lines.insert(lines.end(), extra.begin(), extra.end());
        auto reply = test::raw_exchange(port_, test::raw_request("GET", "/health", lines), 3s);
        if (reply.status != 200) return nullptr;
        return nlohmann::json::parse(reply.body, nullptr, false);
    }

    bool authenticated() {
        auto h = health();
        return h.is_object() && h["authenticated"] == true;
    }

    std::string log() { return test::read_file(home_.file(".orvane/agent.log")); }

    void stop(test::ChildProcess& agent) {
        agent.signal(SIGTERM);
        EXPECT_TRUE(agent.wait(10s).has_value()) << "the agent did not end on SIGTERM";
        EXPECT_FALSE(test::port_accepts(port_)) << "shut-down stopped the local server";
    }

    static std::unique_ptr<test::XvfbDisplay> display_;
    test::TempDir home_;
    test::FakeService fake_;
    test::FakeLauncher launcher_;
    std::string member_;
    std::uint16_t port_ = test::free_port();
};

std::unique_ptr<test::XvfbDisplay> LinkE2eTest::display_;

TEST_F(LinkE2eTest, AutomaticSignInCompletesThroughTheExchangePoll) {
    // The launcher plays the member's browser: it signs in on the service's page for the link it was given.
    launcher_.on_open([this](const test::LauncherRequest& opened) {
        if (opened.link) fake_.complete_link(*opened.link, member_);
    });
    auto agent = start_agent();
    ASSERT_TRUE(test::wait_until([&] { return authenticated(); }, 30s)) << log();
    // The completion holds the identity token from its first step and logs when it has finished.
    EXPECT_TRUE(test::wait_until([&] { return log().find("Account linked") != std::string::npos; }, 20s)) << log();

    EXPECT_EQ(fake_.count("POST", "/api/activity/agent/link/init"), 1u);
    ASSERT_EQ(launcher_.requests().size(), 1u);
    auto h = health({format("Origin: {}", fake_.url())});
    EXPECT_EQ(h["agent"], "desktop");
    EXPECT_EQ(h["apiUrl"], fake_.url());
    EXPECT_EQ(h["linkPending"], false);
    EXPECT_TRUE(h["linkToken"].is_null());
    EXPECT_EQ(h["version"], "1.0.3");
    std::string text = log();
    EXPECT_NE(text.find(format("Agent health listening on http://127.0.0.1:{}", port_)), std::string::npos) << text;
    EXPECT_NE(text.find("Link exchange succeeded (200) after"), std::string::npos) << text;
    stop(*agent);
}

TEST_F(LinkE2eTest, AutomaticSignInCompletesThroughTheBrowserPost) {
    fake_.script("POST", "/api/activity/agent/link/exchange",
                 test::Answer::json(409, {{"error", "Link not completed yet"}}));
    auto agent = start_agent();
    ASSERT_TRUE(test::wait_until([&] { return !launcher_.requests().empty(); }, 30s)) << log();
    std::string link_token = launcher_.requests().at(0).link.value();

    // The sign-in page reads the pending link from the agent, then hands over the member's tokens.
    auto h = health({format("Origin: {}", fake_.url())});
    EXPECT_EQ(h["linkPending"], true);
    EXPECT_EQ(h["linkToken"], link_token);
    std::string id_token = fake_.mint_id_token(member_, static_cast<std::int64_t>(unix_millis_now() / 1000) + 3600);
    nlohmann::json body{{"linkToken", link_token}, {"idToken", id_token}, {"refreshToken", "rt"}};
    auto posted = test::raw_exchange(
        port_, test::raw_request("POST", "/link/credentials",
                                 {format("Host: localhost:{}", port_), format("Origin: {}", fake_.url()),
                                  "Content-Type: application/json"},
                                 body.dump()));
    EXPECT_EQ(posted.status, 200);
    EXPECT_EQ(posted.body, R"({"authenticated":true,"ok":true})");
    EXPECT_TRUE(authenticated());
    EXPECT_NE(log().find("Applied credentials from browser link handoff"), std::string::npos) << log();
    stop(*agent);
}

}  // namespace
}  // namespace ov
