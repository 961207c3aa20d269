// The browser sign-in hand-off against the fake service, with the fake launcher standing in for the
// browser: the link session, the page opened, the exchange poll, browser delivery, resume and time-out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "agent/account.h"
#include "auth/link_flow.h"
#include "auth/server.h"
#include "auth/tokens.h"
#include "client/api/link.h"
#include "state.h"
#include "support/api_fixture.h"
#include "support/fake_launcher.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/memory_keychain.h"
#include "support/process.h"
#include "support/raw_http.h"
#include "util.h"

namespace ov::auth {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInit = "/api/activity/agent/link/init";
constexpr const char* kExchange = "/api/activity/agent/link/exchange";
constexpr const char* kFlow = "orvane_agent_lib::auth::link_flow] ";

// What reached the page: kept apart from the fixture, so a poll thread that outlives a test writes into
// something that still exists.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> statuses;
    std::vector<std::string> warnings;

    std::vector<std::string> get(std::vector<std::string> Seen::*list) {
        std::lock_guard lock(mutex);
        return this->*list;
    }
};

std::int64_t in_an_hour() {
    return static_cast<std::int64_t>(unix_millis_now() / 1000) + 3600;
}

class LinkFlowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Set once, before any thread of the suite reads the environment.
        launcher_ = new test::FakeLauncher(204);
        ::setenv("OV_LAUNCHER_PORT", std::to_string(launcher_->port()).c_str(), 1);
    }

    void SetUp() override {
        launcher_->clear();
        launcher_->on_open(nullptr);
        member_ = fake_.add_member({.email = "ada@orvane.test", .password = "pw"}).id;
        AgentConfig config;
        config.api_url = config.auth_url = config.identity_url = config.web_url = fake_.url();
        auto http = std::get<std::shared_ptr<client::HttpClient>>(client::make_http_client(15s));
        state_ = make_app_state(config, http, keychain_, 0);
        state_->link_flow->timings = {.poll_interval = 20ms, .poll_window = 20s, .auto_sign_in_delay = 10ms};
        auto seen = seen_;
        state_->status_listeners->append([seen](std::string t) {
            std::lock_guard lock(seen->mutex);
            seen->statuses.push_back(t);
        });
        state_->warning_listeners->append([seen](std::string t) {
            std::lock_guard lock(seen->mutex);
            seen->warnings.push_back(t);
        });
    }

    void TearDown() override {
        launcher_->on_open(nullptr);
        clear_pending_link(*state_->link_flow);
    }

    std::string token_for_member() { return fake_.mint_id_token(member_, in_an_hour()); }

    StorePayload stored() {
        std::string error;
        auto secret = keychain_->secret("com.orvane.agent", "tokens");
        return secret ? payload_from_json(*secret, &error).value_or(StorePayload{}) : StorePayload{};
    }

    std::optional<std::string> held_id_token() {
        std::lock_guard lock(state_->api_client->mutex);
        return state_->api_client->id_token;
    }

    bool signed_in() { return status_text(*state_) == "Signed in — waiting for timer"; }

    static test::FakeLauncher* launcher_;
    test::FakeService fake_;
    std::string member_;
    std::shared_ptr<test::MemoryKeychain> keychain_ = std::make_shared<test::MemoryKeychain>();
    std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
    AppStateHandle state_;
};

test::FakeLauncher* LinkFlowTest::launcher_ = nullptr;

TEST_F(LinkFlowTest, FreshLinkOpensThePageAndCompletesThroughTheExchangePoll) {
    const std::string token = "lt+/0123456789abcdef";
    std::string id_token = token_for_member();
    fake_.script("POST", kInit, test::Answer::json(200, {{"data", {{"linkToken", token}, {"agentSecret", "as-1"}}}}));
    fake_.script_once("POST", kExchange, test::Answer::json(409, {{"error", "Link not completed yet"}}));
    fake_.script_once("POST", kExchange, test::Answer::json(409, {{"error", "Link not completed yet"}}));
    fake_.script("POST", kExchange,
                 test::Answer::json(200, {{"data", {{"idToken", id_token}, {"refreshToken", "rt-1"},
                                                    {"deviceId", "dev-1"}, {"agentSecret", "as-2"}}}}));
    test::LogCapture log;

    EXPECT_EQ(start_link_session(state_, std::nullopt).dump(), R"({"success":true})");
    ASSERT_TRUE(test::wait_until([&] { return signed_in(); }, 10s)) << log.text();

    EXPECT_EQ(fake_.requests("POST", kInit).at(0).body, R"({"source":"desktop"})");
    EXPECT_FALSE(fake_.requests("POST", kInit).at(0).header("Authorization"));
    auto exchanges = fake_.requests("POST", kExchange);
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[0].body, R"({"agentSecret":"as-1","linkToken":"lt+/0123456789abcdef"})");
    auto opened = launcher_->requests();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].target, "/open?link=lt%2B%2F0123456789abcdef");

    std::string text = log.text();
    EXPECT_NE(text.find(std::string("INFO  ") + kFlow + "Opened sign-in page for session lt+/0123…"), std::string::npos);
    EXPECT_NE(text.find(std::string("INFO  ") + kFlow + "Link exchange polling started for session lt+/0123…"),
              std::string::npos);
    EXPECT_NE(text.find(std::string("INFO  ") + kFlow +
                        "Link exchange not ready yet (409) — waiting for browser link/complete (poll #1)"),
              std::string::npos);
    EXPECT_EQ(text.find("(poll #2)"), std::string::npos) << "records are thinned";
    EXPECT_NE(text.find(std::string("INFO  ") + kFlow + "Link exchange succeeded (200) after 3 poll(s)"),
              std::string::npos);
    EXPECT_NE(text.find("INFO  orvane_agent_lib::client::api::link] Device credential stored for in-app reconnect"),
              std::string::npos);
    EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos) << "no whole link token in the log";

    EXPECT_EQ(seen_->get(&Seen::statuses),
              (std::vector<std::string>{"Linking account...", "Signed in — waiting for timer"}));
    EXPECT_EQ(stored(), (StorePayload{id_token, "rt-1", "dev-1", "as-2"}));
    EXPECT_EQ(fake_.count("POST", "/api/activity/agent/device/register"), 0u) << "the exchange's credential is used";
    EXPECT_FALSE(link_pending(*state_->link_flow));
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(fake_.count("POST", kExchange), 3u) << "the poll ended";
}

TEST_F(LinkFlowTest, CredentialsPostedToTheLocalServerEndThePoll) {
    fake_.script("POST", kExchange, test::Answer::json(409, {{"error", "Link not completed yet"}}));
    auto bound = bind_auth_server(0);
    ASSERT_TRUE(std::holds_alternative<ListeningServer>(bound));
    ListeningServer server = std::move(std::get<ListeningServer>(bound));
    AuthServerContext context = state_->auth_server;
    context.port = server.port;
    std::thread serving([&] { run_auth_server(server, context); });

    ASSERT_EQ(start_link_session(state_, std::nullopt)["success"], true);
    ASSERT_TRUE(test::wait_until([&] { return fake_.count("POST", kExchange) >= 2; }, 5s));
    std::string link_token = launcher_->requests().at(0).link.value();
    std::string id_token = token_for_member();
    test::LogCapture log;
    auto post = [&] {
        return test::raw_exchange(context.port,
                                  test::raw_request("POST", "/link/credentials",
                                                    {format("Host: 127.0.0.1:{}", context.port),
                                                     "Origin: " + fake_.url(), "Content-Type: application/json"},
                                                    nlohmann::json{{"linkToken", link_token},
                                                                   {"idToken", id_token},
                                                                   {"refreshToken", "rt-b"}}
                                                        .dump()));
    };
    auto reply = post();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"authenticated":true,"ok":true})");
    EXPECT_TRUE(signed_in());
    EXPECT_EQ(stored().idToken, id_token);
    EXPECT_EQ(stored().refreshToken, "rt-b");
    EXPECT_TRUE(log.contains(std::string("INFO  ") + kFlow + "Applied credentials from browser link handoff"));

    std::size_t polls = fake_.count("POST", kExchange);
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(fake_.count("POST", kExchange), polls + 1) << "at most the attempt under way when the link completed";
    EXPECT_EQ(post().status, 409) << "a link completes once";
    EXPECT_TRUE(log.contains(std::string("WARN  ") + kFlow +
                             "Rejected browser credentials: no matching pending link session"));

    request_auth_server_stop(*context.stop_requested);
    wake_auth_server(context.port);
    serving.join();
}

TEST_F(LinkFlowTest, PasswordSignInEndsThePendingBrowserLink) {
    fake_.script("POST", kExchange, test::Answer::json(409, {{"error", "Link not completed yet"}}));
    ASSERT_EQ(start_link_session(state_, std::nullopt)["success"], true);
    ASSERT_TRUE(test::wait_until([&] { return fake_.count("POST", kExchange) >= 2; }, 5s));
    std::string link_token = launcher_->requests().at(0).link.value();

    ASSERT_EQ(agent::sign_in_with_password(state_, "ada@orvane.test", "pw").dump(), R"({"success":true})");
    auto own = held_id_token();
    ASSERT_TRUE(own);
    EXPECT_FALSE(link_pending(*state_->link_flow));

    // The other account's sign-in completes in the browser after all: neither road may deliver it now.
    std::string eve = fake_.add_member({.email = "eve@orvane.test", .password = "x"}).id;
    std::string eve_token = fake_.mint_id_token(eve, in_an_hour());
    fake_.script("POST", kExchange, test::Answer::json(200, {{"data", {{"idToken", eve_token}, {"refreshToken", "rt-e"}}}}));
    std::size_t polls = fake_.count("POST", kExchange);
    std::this_thread::sleep_for(300ms);  // fifteen poll intervals
    EXPECT_LE(fake_.count("POST", kExchange), polls + 1) << "at most the attempt under way when the sign-in completed";
    EXPECT_FALSE(apply_browser_credentials(*state_->link_flow, link_token, eve_token, "rt-e"));
    EXPECT_EQ(held_id_token(), own);
    EXPECT_EQ(stored().idToken, *own);
    EXPECT_TRUE(signed_in());
}

TEST_F(LinkFlowTest, ExchangeCredentialsAndBrowserCredentialsForOneLinkDeliverOnce) {
    // The poll gets the tokens while the browser posts them too: whichever takes the link delivers it.
    std::string id_token = token_for_member();
    test::Answer tokens = test::Answer::json(200, {{"data", {{"idToken", id_token}}}});
    tokens.delay = 100ms;
    fake_.script("POST", kExchange, tokens);
    auto deliveries = std::make_shared<std::atomic<int>>(0);
    auto& flow = *state_->link_flow;
    for (auto wait : {60ms, 100ms, 140ms}) {
        *deliveries = 0;
        launcher_->clear();
        ASSERT_EQ(start_link_session(state_, std::nullopt)["success"], true);
        {
            std::lock_guard lock(flow.on_credentials->mutex);
            // As slow as a real completion, so the other delivery arrives while this one runs.
            flow.on_credentials->callback = [deliveries](const std::string&, const std::string&) {
                ++*deliveries;
                std::this_thread::sleep_for(150ms);
            };
        }
        std::string link_token = launcher_->requests().at(0).link.value();
        std::this_thread::sleep_for(wait);
        bool by_browser = apply_browser_credentials(flow, link_token, id_token, "");
        ASSERT_TRUE(test::wait_until([&] { return !link_pending(flow); }, 5s));
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(deliveries->load(), 1) << (by_browser ? "browser first" : "poll first");
    }
}

TEST_F(LinkFlowTest, SecondSignInWhilePendingResumesTheSameLink) {
    fake_.script("POST", kExchange, test::Answer::json(409, {{"error", "Link not completed yet"}}));
    ASSERT_EQ(start_link_session(state_, std::nullopt)["success"], true);
    auto first = launcher_->requests().at(0);
    std::uint64_t generation = *state_->link_flow->generation;
    save_token_store(state_->token_store, {"kept.id.token-long-enough", "r", "d", "s"});
    test::LogCapture log;

    EXPECT_EQ(start_link_session(state_, std::string("provider=google"))["success"], true);
    EXPECT_EQ(fake_.count("POST", kInit), 1u) << "no new link session";
    auto second = launcher_->requests().at(1);
    EXPECT_EQ(second.link, first.link);
    EXPECT_EQ(second.hint, "provider=google");
    EXPECT_EQ(*state_->link_flow->generation, generation + 1) << "the old poll is retired";
    EXPECT_TRUE(log.contains(std::string("INFO  ") + kFlow + "Resumed agent link credential exchange"));
    EXPECT_EQ(seen_->get(&Seen::statuses), (std::vector<std::string>{"Linking account...", "Linking account..."}));
    EXPECT_EQ(stored().idToken, "kept.id.token-long-enough") << "the stored sign-in is left alone";
    EXPECT_TRUE(link_pending(*state_->link_flow));

    // An unrecognised hint is logged and dropped.
    start_link_session(state_, std::string("mode=admin"));
    EXPECT_FALSE(launcher_->requests().at(2).hint);
    EXPECT_TRUE(log.contains("WARN  orvane_agent_lib::agent::controller] Ignored unrecognized sign-in hint"));
}

TEST_F(LinkFlowTest, LinkSessionThatCannotStartReportsOnceAndLeavesNothingPending) {
    const std::string failure = "Could not reach the server. Check your internet connection and try again.";
    struct Case {
        const char* name;
        test::Answer answer;
    };
    const std::vector<Case> cases = {
        {"server error", test::Answer::json(500, {{"error", "boom"}})},
        {"no agent secret", test::Answer::json(200, {{"data", {{"linkToken", "lt-1"}}}})},
        {"token not a string", test::Answer::json(200, {{"data", {{"linkToken", 5}, {"agentSecret", "s"}}}})},
        {"data not an object", test::Answer::json(200, {{"data", "x"}})},
        {"not json", test::Answer{200, "<html>", "text/html"}},
    };
    for (const auto& c : cases) {
        SetUp();
        fake_.script("POST", kInit, c.answer);
        save_token_store(state_->token_store, {"old.id.token-long-enough", "r", "d", "s"});
        {
            state_->api_client->id_token = "old.id.token";
            client::set_device_credential(*state_->api_client, "d", "s");
        }
        state_->refresh_failures->store(4);
        test::LogCapture log;

        EXPECT_EQ(start_link_session(state_, std::nullopt).dump(), R"({"success":false,"error":")" + failure + R"("})")
            << c.name;
        EXPECT_EQ(seen_->get(&Seen::warnings), std::vector<std::string>{failure}) << c.name;
        EXPECT_EQ(status_text(*state_), "Linking account...") << c.name;
        EXPECT_FALSE(link_pending(*state_->link_flow)) << c.name;
        EXPECT_TRUE(log.contains(std::string("WARN  ") + kFlow + "Could not start agent link session")) << c.name;
        // The fresh start forgot the earlier sign-in before it asked.
        EXPECT_FALSE(keychain_->secret("com.orvane.agent", "tokens")) << c.name;
        EXPECT_FALSE(held_id_token()) << c.name;
        EXPECT_EQ(*state_->refresh_failures, 0u) << c.name;
        EXPECT_TRUE(launcher_->requests().empty()) << c.name;
        fake_.clear_scripts();
        seen_ = std::make_shared<Seen>();
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fake_.count("POST", kExchange), 0u);
}

TEST_F(LinkFlowTest, PollTimesOutOnceWithThinnedRecords) {
    state_->link_flow->timings.poll_interval = 1ms;
    state_->link_flow->timings.poll_window = 3s;
    fake_.script("POST", kExchange, test::Answer::json(409, {{"error", "Link not completed yet"}}));
    test::LogCapture log;
    ASSERT_EQ(start_link_session(state_, std::nullopt)["success"], true);
    const std::string timed_out = "Link timed out. Keep the agent open, click Sign In, then Link this account again.";
    ASSERT_TRUE(test::wait_until([&] { return !seen_->get(&Seen::warnings).empty(); }, 10s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(seen_->get(&Seen::warnings), std::vector<std::string>{timed_out});
    EXPECT_FALSE(link_pending(*state_->link_flow));
    std::string text = log.text();
    EXPECT_NE(text.find(std::string("WARN  ") + kFlow +
                        "Agent link session timed out before credentials were exchanged"),
              std::string::npos);
    ASSERT_GE(fake_.count("POST", kExchange), 31u) << "enough attempts to see the thinning";
    for (int n : {1, 15, 30}) EXPECT_NE(text.find(format("(poll #{})", n)), std::string::npos) << n;
    for (int n : {2, 14, 16, 29}) EXPECT_EQ(text.find(format("(poll #{})", n)), std::string::npos) << n;
}

TEST_F(LinkFlowTest, ClearingThePendingLinkEndsThePollWithoutACallback) {
    fake_.script("POST", kExchange, test::Answer::json(409, {{"error", "Link not completed yet"}}));
    ASSERT_EQ(start_link_session(state_, std::nullopt)["success"], true);
    ASSERT_TRUE(test::wait_until([&] { return fake_.count("POST", kExchange) >= 2; }, 5s));
    std::uint64_t generation = *state_->link_flow->generation;
    clear_pending_link(*state_->link_flow);
    EXPECT_EQ(*state_->link_flow->generation, generation + 1);
    EXPECT_FALSE(link_pending(*state_->link_flow));
    std::size_t polls = fake_.count("POST", kExchange);
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(fake_.count("POST", kExchange), polls + 1);
    EXPECT_TRUE(seen_->get(&Seen::warnings).empty());

    clear_pending_link(*state_->link_flow);  // nothing pending: only the number moves
    EXPECT_EQ(*state_->link_flow->generation, generation + 2);
}

TEST_F(LinkFlowTest, ExchangeAnswersAreReadAsTheServiceMeansThem) {
    using Kind = client::LinkExchangeOutcome::Kind;
    const std::string long_body = std::string(199, 'x') + "é" + std::string(50, 'y');
    struct Case {
        const char* name;
        test::Answer answer;
        Kind kind;
        const char* record;  // nullptr: no record
        std::optional<std::pair<std::string, std::string>> credential;
    };
    const std::vector<Case> cases = {
        {"not ready", test::Answer::json(409, {}), Kind::NotReady, nullptr, std::nullopt},
        {"refused", test::Answer{403, long_body, "text/plain"}, Kind::Failed, nullptr, std::nullopt},
        {"not json", test::Answer{200, "<html>", "text/html"}, Kind::Failed, nullptr, std::nullopt},
        {"no id token", test::Answer::json(200, {{"data", {{"idToken", ""}}}}), Kind::Failed,
         "WARN  orvane_agent_lib::client::api::link] Link exchange returned 200 without idToken", std::nullopt},
        {"no device", test::Answer::json(200, {{"data", {{"idToken", "a.b.c"}}}}), Kind::Credentials,
         "WARN  orvane_agent_lib::client::api::link] Link exchange returned no device credential - in-app reconnect "
         "unavailable",
         std::nullopt},
        {"secret from the link", test::Answer::json(200, {{"data", {{"idToken", "a.b.c"}, {"deviceId", "d-1"}}}}),
         Kind::Credentials, "Device credential stored for in-app reconnect",
         std::make_pair(std::string("d-1"), std::string("link-secret"))},
        {"empty secret", test::Answer::json(200, {{"data", {{"idToken", "a.b.c"}, {"deviceId", "d-1"}, {"agentSecret", ""}}}}),
         Kind::Credentials, "Link exchange returned no device credential", std::nullopt},
    };
    for (const auto& c : cases) {
        fake_.script_once("POST", kExchange, c.answer);
        auto api = test::api_client_for(fake_);
        test::LogCapture log;
        auto outcome = client::exchange_link_credentials(*api, "tok", "link-secret");
        EXPECT_EQ(outcome.kind, c.kind) << c.name;
        if (c.record) {
            EXPECT_TRUE(log.contains(c.record)) << c.name << "\n" << log.text();
        } else if (c.kind != Kind::Failed) {
            EXPECT_EQ(log.text(), "") << c.name;
        }
        if (c.credential) {
            EXPECT_EQ(api->device_id, c.credential->first) << c.name;
            EXPECT_EQ(api->agent_secret, c.credential->second) << c.name;
        } else {
            EXPECT_FALSE(api->device_id) << c.name;
        }
    }
    // A refusal's body is logged cut to 200 bytes, never inside a character.
    fake_.script_once("POST", kExchange, test::Answer{500, long_body, "text/plain"});
    test::LogCapture log;
    auto failed = client::exchange_link_credentials(*test::api_client_for(fake_), "tok", "s");
    EXPECT_EQ(failed.status, 500);
    EXPECT_TRUE(log.contains("WARN  orvane_agent_lib::client::api::link] Link exchange failed (500): " +
                             std::string(199, 'x') + "\n"))
        << log.text();

    auto unreachable = test::api_client_for("http://127.0.0.1:" + std::to_string(test::unused_port()), "", "");
    test::LogCapture log2;
    EXPECT_EQ(client::exchange_link_credentials(*unreachable, "tok", "s").kind, Kind::Unreachable);
    EXPECT_TRUE(log2.contains("WARN  orvane_agent_lib::client::api::link] Link exchange network error: "));
}

TEST(SignInPageTest, AddressFollowsTheAcceptedHint) {
    const std::string web = "https://app.test", auth = "https://auth.test";
    struct Case {
        std::optional<std::string> hint;
        std::string address;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "https://app.test/?link=a%2Bb"},
        {"provider=google", "https://auth.test/api/auth/google/start?link=a%2Bb"},
        {"provider=apple", "https://app.test/?link=a%2Bb&provider=apple"},
        {"mode=signup", "https://app.test/?link=a%2Bb&mode=signup"},
        {"mode=forgot-password", "https://app.test/?link=a%2Bb&mode=forgot-password"},
        {"provider=Google", "https://app.test/?link=a%2Bb"},
        {"", "https://app.test/?link=a%2Bb"},
        {"mode=signup&x=1", "https://app.test/?link=a%2Bb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_sign_in_url(web, auth, "a%2Bb", accepted_sign_in_hint(c.hint)), c.address)
            << c.hint.value_or("(none)");
}

TEST_F(LinkFlowTest, SignedInMeansAUsableStoredTokenOrADeviceCredential) {
    struct Case {
        StorePayload stored;
        bool signed_in;
    };
    const std::string expired = test::token_expiring_in(-3600s);
    const std::vector<Case> cases = {
        {{expired, "", "", ""}, true},
        {{"aaaaaa.bbbbbb.cccccc", "", "", ""}, true},   // 20 bytes
        {{"aaaaaa.bbbbbb.ccccc", "", "", ""}, false},   // 19 bytes
        {{"aaaaaaaaa..bbbbbbbbb", "", "", ""}, false},  // empty middle part
        {{"aaaaa.bbbbb.ccccc.ddd", "", "", ""}, false}, // four parts
        {{"short", "", "dev", "secret"}, true},
        {{"", "", "dev", ""}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        if (c.stored == StorePayload{}) {
            clear_token_store(state_->token_store);
        } else {
            save_token_store(state_->token_store, c.stored);
        }
        EXPECT_EQ(is_signed_in(*state_), c.signed_in) << c.stored.idToken << " / " << c.stored.deviceId;
    }
}

TEST_F(LinkFlowTest, AutoSignInLinksTheAccountWhenNobodyIsSignedIn) {
    // The launcher plays the member's browser: it signs in on the service's page for the link it was given.
    launcher_->on_open([this](const test::LauncherRequest& opened) {
        if (opened.link) fake_.complete_link(*opened.link, member_);
    });
    fake_.script_once("POST", kExchange, test::Answer::json(409, {{"error", "Link not completed yet"}}));
    auto& flow = *state_->link_flow;
    test::LogCapture log;
    auto started = std::chrono::steady_clock::now();
    auto_sign_in(state_);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 10ms) << "it waits first";
    ASSERT_TRUE(test::wait_until([&] { return signed_in(); }, 10s)) << log.text();
    EXPECT_EQ(fake_.count("POST", kInit), 1u);
    EXPECT_TRUE(log.contains(std::string("INFO  ") + kFlow + "Link exchange succeeded (200) after 2 poll(s)"));
    ASSERT_TRUE(held_id_token());
    EXPECT_EQ(fake_.bearer_member({.headers = {{"Authorization", "Bearer " + *held_id_token()}}}), member_);
    EXPECT_TRUE(is_signed_in(*state_));
    EXPECT_FALSE(link_pending(flow));

    // Signed in now: a second automatic sign-in asks for nothing.
    auto_sign_in(state_);
    EXPECT_EQ(fake_.count("POST", kInit), 1u);

    // Nobody signed in but a link pending: nothing either.
    clear_token_store(state_->token_store);
    {
        std::lock_guard lock(flow.pending->mutex);
        flow.pending->link = PendingLink{"pending", "s"};
    }
    auto_sign_in(state_);
    EXPECT_EQ(fake_.count("POST", kInit), 1u);
}

}  // namespace
}  // namespace ov::auth
