#include <gtest/gtest.h>

#include <thread>

#include "state.h"

namespace ov {
namespace {

AppStateHandle make_state() {
    AgentConfig config;
    config.api_url = "https://api.example";
    config.web_url = "https://web.example";
    config.auth_url = "https://auth.example";
    config.token_file = "/d/agent-store.json";
    config.auth_port = 4321;
    return make_app_state(config, std::make_shared<client::HttpClient>(), nullptr, 1234);
}

TEST(AppStateTest, StartsWithEveryMemberAtItsStartValue) {
    auto state = make_state();
    EXPECT_EQ(status_text(*state), "Not signed in");
    EXPECT_EQ(state->token_store.legacy_file, "/d/agent-store.json");
    EXPECT_EQ(state->auth_server.api_client, state->api_client);
    EXPECT_EQ(state->auth_server.link_flow, state->link_flow);
    EXPECT_EQ(state->link_flow->api_client, state->api_client);
    EXPECT_EQ(state->auth_server.allowed_origin, "https://web.example");
    EXPECT_EQ(state->auth_server.api_url, "https://api.example");
    EXPECT_EQ(state->auth_server.port, 4321);
    EXPECT_EQ(state->api_client->base_url, "https://api.example");
    EXPECT_EQ(state->api_client->identity.auth_base_url, "https://auth.example");
    EXPECT_EQ(state->api_client->identity.http, state->api_client->rest_http);
    EXPECT_FALSE(state->api_client->id_token);
    EXPECT_EQ(state->api_client->last_refresh, client::RefreshOutcome::Ok);
    EXPECT_FALSE(state->controller->controller);
    EXPECT_EQ(*state->link_flow->generation, 0u);
    EXPECT_FALSE(state->link_flow->pending->link);
    EXPECT_EQ(state->link_flow->web_url, "https://web.example");
    EXPECT_EQ(state->link_flow->auth_url, "https://auth.example");
    EXPECT_EQ(state->auth_server.stop_requested->stop, false);
    EXPECT_EQ(*state->refresh_failures, 0u);

    const auto& meter = *state->activity_meter;
    EXPECT_TRUE(meter.key_times.empty());
    EXPECT_GE(meter.key_times.capacity(), 30u);
    EXPECT_EQ(meter.window_start_ms, 1234u);
    EXPECT_EQ(meter.saturation_events, 120u);
    EXPECT_EQ(meter.window_ms, 60000u);
    EXPECT_FALSE(meter.running);
    EXPECT_FALSE(meter.hook_thread);
}

TEST(AppStateTest, StatusListenersGetEveryTextInOrderOfAppending) {
    auto state = make_state();
    set_status_text(*state, "before setup");
    EXPECT_EQ(status_text(*state), "before setup");

    std::vector<std::string> calls;
    state->status_listeners->append([&](std::string t) { calls.push_back("a:" + t); });
    state->status_listeners->append([&](std::string t) { calls.push_back("b:" + t); });
    set_status_text(*state, "same");
    set_status_text(*state, "same");
    EXPECT_EQ(calls, (std::vector<std::string>{"a:same", "b:same", "a:same", "b:same"}));
    EXPECT_EQ(status_text(*state), "same");
}

TEST(AppStateTest, ListenersMayReadTheStatusText) {
    // The status lock is let go before listeners run, so a listener can read it without deadlock.
    auto state = make_state();
    std::string seen;
    state->status_listeners->append([&](std::string) { seen = status_text(*state); });
    set_status_text(*state, "Signed in — waiting for timer");
    EXPECT_EQ(seen, "Signed in — waiting for timer");
}

TEST(AppStateTest, SinksReachTheirLists) {
    auto state = make_state();
    std::vector<std::string> warnings;
    state->warning_listeners->append([&](std::string t) { warnings.push_back(t); });
    warning_sink(state)("w1");
    WarningSinkOnce{state}("w2");
    status_sink(state)("s1");
    EXPECT_EQ(warnings, (std::vector<std::string>{"w1", "w2"}));
    EXPECT_EQ(status_text(*state), "s1");
    broadcast_text(*state->live_listeners, "nobody listens");
}

TEST(AppStateTest, SingleCallSinkLetsItsHandleGoAfterTheCall) {
    auto state = make_state();
    std::weak_ptr<AppState> weak = state;
    auto sink = std::make_unique<StatusSinkOnce>(state);
    EXPECT_EQ(weak.use_count(), 2);
    std::move(*sink)("from a thread");
    EXPECT_EQ(weak.use_count(), 1) << "the sink's handle is gone, the record stays while others hold it";
    EXPECT_EQ(status_text(*state), "from a thread");

    // When the sink held the last handle, the record goes with the call, and shared members outlive it.
    std::shared_ptr<client::ApiClient> api = state->api_client;
    StatusSinkOnce last(std::move(state));
    std::move(last)("last");
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(api->base_url, "https://api.example");
}

TEST(AppStateTest, ConcurrentStatusTextsNeverInterleaveWithinAList) {
    auto state = make_state();
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    state->status_listeners->append([&](std::string) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        std::this_thread::yield();
        inside.fetch_sub(1);
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) set_status_text(*state, "x");
        });
    for (auto& th : threads) th.join();
    EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace ov
