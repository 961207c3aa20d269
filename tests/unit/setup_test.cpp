// The setup step against fakes: the order of its steps, the stored sign-in, and the start-hidden rule.
#include <gtest/gtest.h>

#include "auth/link_flow.h"
#include "auth/server.h"
#include "auth/tokens.h"
#include "lib.h"
#include "preferences.h"
#include "support/api_fixture.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/memory_keychain.h"
#include "support/process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

class SetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        AgentConfig config;
        config.api_url = config.auth_url = config.identity_url = fake.url();
        config.web_url = "https://web.example";
        config.preferences_file = dir.file("preferences.json");
        config.token_file = dir.file("agent-store.json");
        auto http = std::get<std::shared_ptr<client::HttpClient>>(client::make_http_client(15s));
        state = make_app_state(config, http, keychain, 0);
    }

    // Services that only record their calls, in order. The record is shared with them: the automatic sign-in
    // runs on a thread of its own, which may call after a test has ended.
    SetupServices recording() {
        SetupServices s;
        auto note = [record = record](std::string what) {
            std::lock_guard lock(record->mutex);
            record->calls.push_back(std::move(what));
        };
        s.register_shortcuts = [note] { note("shortcuts"); };
        s.listen_deep_links = [note] { note("deep links"); };
        s.page_listener = [note](int event) {
            note("listener " + std::to_string(event));
            return [note, event](std::string text) { note("event " + std::to_string(event) + ": " + text); };
        };
        s.apply_launch_at_login = [note](bool wanted) {
            note(wanted ? "autostart on" : "autostart off");
            return std::optional<std::string>("ignored failure");
        };
        s.start_local_server = [note](const AppStateHandle&) { note("server"); };
        s.is_signed_in = [note](const AppStateHandle& st) {
            note("is signed in");
            std::lock_guard lock(st->api_client->mutex);
            return st->api_client->id_token.has_value();
        };
        s.auto_sign_in = [note](const AppStateHandle&) { note("auto sign-in"); };
        s.build_tray = [note] {
            note("tray");
            return std::optional<std::string>();
        };
        s.main_window_exists = [note] { return true; };
        s.install_close_handler = [note] { note("close handler"); };
        s.hide_main_window = [note] { note("hide"); };
        return s;
    }

    std::vector<std::string> recorded() {
        std::lock_guard lock(record->mutex);
        return record->calls;
    }

    test::LogCapture log;
    test::FakeService fake;
    test::TempDir dir;
    std::shared_ptr<test::MemoryKeychain> keychain = std::make_shared<test::MemoryKeychain>();
    AppStateHandle state;
    struct Record {
        std::mutex mutex;
        std::vector<std::string> calls;
    };
    std::shared_ptr<Record> record = std::make_shared<Record>();
};

TEST_F(SetupTest, FirstLaunchSignedOutRunsEveryStepInOrder) {
    ASSERT_EQ(setup_app(state, {true, true, false}, recording()), std::nullopt);
    // The automatic sign-in runs on a thread of its own, so it may come at any point after it was started.
    ASSERT_TRUE(test::wait_until([&] { return recorded().size() >= 12; }, 5s));
    auto calls = recorded();
    auto auto_sign_in = std::find(calls.begin(), calls.end(), "auto sign-in");
    ASSERT_NE(auto_sign_in, calls.end());
    EXPECT_GT(auto_sign_in - calls.begin(), 8) << "started only after the sign-in check";
    calls.erase(auto_sign_in);
    EXPECT_EQ(calls, (std::vector<std::string>{"shortcuts", "deep links", "listener 0", "listener 1", "listener 2",
                                               "listener 3", "autostart on", "server", "is signed in", "tray",
                                               "close handler"}))
        << "first launch: the window stays visible although startHidden is on";
    EXPECT_TRUE(load_preferences(dir.file("preferences.json")).hasLaunchedBefore);
    EXPECT_FALSE(load_preferences(dir.file("preferences.json")).trayNoticeShown);
    auto api = log.text().find("INFO  orvane_agent_lib::agent::controller] API: " + fake.url() + "\n");
    auto web = log.text().find("INFO  orvane_agent_lib::agent::controller] Web: https://web.example\n");
    ASSERT_NE(api, std::string::npos) << log.text();
    ASSERT_NE(web, std::string::npos);
    EXPECT_LT(api, web);
    EXPECT_EQ(fake.requests().size(), 0u) << "nobody signed in: no service request";
}

TEST_F(SetupTest, StoredSignInIsRestoredBeforeTheLoopServes) {
    std::string member = fake.add_member({.email = "ada@orvane.test", .password = "pw"}).id;
    std::string id = fake.mint_id_token(member, std::time(nullptr) + 3600);
    auto [device, secret] = fake.register_device(member);
    keychain->set_secret("com.orvane.agent", "tokens", auth::payload_to_json({id, "refresh", device, secret}));

    ASSERT_EQ(setup_app(state, {true, false, true}, recording()), std::nullopt);
    EXPECT_EQ(fake.count("POST", "/api/activity/agent/device/register"), 0u) << "the stored credential is reused";
    EXPECT_EQ(fake.count("POST", "/api/activity/agent/register"), 1u);
    EXPECT_EQ(status_text(*state), "Signed in — waiting for timer");
    EXPECT_TRUE(state->controller->controller);
    auto calls = recorded();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "auto sign-in"), 0);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "event 0: Signed in — waiting for timer"), calls.end())
        << "the status listener is in place before the stored sign-in completes";
}

TEST_F(SetupTest, StoredTokensMustBeUsable) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"aaaaaaaa.bbbbbbb.cc", false},   // 19 bytes
        {"aaaaaaaa.bbbbbbbb.cc", true},   // 20 bytes, three parts
        {"aaaaaaaaaaaaaaaaa..c", false},  // empty middle part
        {"aaaaaa.bbbbbb.cccc.dd", false},
    };
    for (const auto& [token, usable] : cases) {
        SetUp();
        keychain->set_secret("com.orvane.agent", "tokens", auth::payload_to_json({token, "r", "dev", ""}));
        setup_app(state, {false, false, true}, {});
        EXPECT_EQ(status_text(*state) == "Signed in — waiting for timer", usable) << token;
        std::lock_guard lock(state->api_client->mutex);
        EXPECT_FALSE(state->api_client->device_id) << "a device id without its secret sets no credential";
    }
}

TEST_F(SetupTest, StartHiddenAfterTheFirstLaunchHidesTheWindow) {
    ASSERT_EQ(setup_app(state, {true, true, true}, recording()), std::nullopt);
    auto calls = recorded();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "hide"), calls.end());
    EXPECT_TRUE(load_preferences(dir.file("preferences.json")).trayNoticeShown);
    EXPECT_FALSE(load_preferences(dir.file("preferences.json")).hasLaunchedBefore) << "only the first launch marks it";
}

TEST_F(SetupTest, TrayFailureEndsTheSetup) {
    auto services = recording();
    services.build_tray = [] { return std::optional<std::string>("no tray"); };
    EXPECT_EQ(setup_app(state, {true, false, true}, services), "no tray");
    auto calls = recorded();
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "close handler"), calls.end());
}

TEST_F(SetupTest, ShutdownForgetsThePendingLinkAndStopsTheServerTwiceSafely) {
    state->auth_server.port = test::free_port();
    ASSERT_TRUE(auth::start_auth_server(state->auth_server));
    std::uint16_t port = state->auth_server.port;
    ASSERT_TRUE(test::wait_until([&] { return test::port_accepts(port); }, 3s));
    {
        std::lock_guard lock(state->link_flow->pending->mutex);
        state->link_flow->pending->link = auth::PendingLink{"link", "secret"};
    }
    auto generation = state->link_flow->generation->load();
    shutdown_agent(state);
    EXPECT_FALSE(auth::link_pending(*state->link_flow));
    EXPECT_GT(state->link_flow->generation->load(), generation);
    EXPECT_TRUE(state->auth_server.stop_requested->stop);
    EXPECT_TRUE(test::wait_until([&] { return !test::port_accepts(port); }, 3s)) << "the server has ended";
    shutdown_agent(state);
    EXPECT_TRUE(fake.requests().empty()) << "no session open: nothing sent to the service";
}

}  // namespace
}  // namespace ov
