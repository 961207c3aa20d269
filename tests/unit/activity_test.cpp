// The activity meter's score and metrics, the classification cache, and the controller's thread lifecycle
// with stand-in input feeds.
#include <gtest/gtest.h>

#include <thread>

#include "agent/controller.h"
#include "capture/activity.h"
#include "capture/classification_cache.h"
#include "state.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using capture::ActivityMeterState;
using platform::InputEvent;
using platform::InputKind;

constexpr std::uint64_t kStart = 1'700'000'000'000;

void type_keys(ActivityMeterState& meter, int count, int distinct, std::vector<std::uint64_t> gaps) {
    std::uint64_t t = kStart;
    for (int i = 0; i < count; ++i) {
        capture::count_input(meter, {InputKind::Key, static_cast<std::uint64_t>(i % distinct)}, t);
        t += gaps[static_cast<std::size_t>(i) % gaps.size()];
    }
}

TEST(ActivityScoreTest, WorkedExamples) {
    struct Case {
        const char* name;
        int keys, distinct;
        std::vector<std::uint64_t> gaps;  // between key presses, repeated
        int buttons, wheel;
        std::uint32_t score;
    };
    const std::vector<Case> cases = {
        {"no input", 0, 1, {100}, 0, 0, 5},
        {"5 keys, 5 distinct: 15/120*100 = 12.5 rounds up", 5, 5, {100}, 0, 0, 13},
        {"20 keys, 2 distinct, machine rhythm: 2.25", 20, 2, {100}, 0, 0, 5},
        {"20 keys, 20 distinct, human rhythm: 50", 20, 20, {60, 140}, 0, 0, 50},
        {"9 keys, 3 distinct: diversity alone, no rhythm test", 9, 3, {100}, 0, 0, 8},
        {"100 clicks saturate", 0, 1, {100}, 100, 0, 100},
        {"12 wheel steps: 10", 0, 1, {100}, 0, 12, 10},
        {"clicks and wheel: (2*30+30)/120 = 75", 0, 1, {100}, 30, 30, 75},
    };
    for (const auto& c : cases) {
        auto meter = capture::make_activity_meter(kStart);
        type_keys(*meter, c.keys, c.distinct, c.gaps);
        for (int i = 0; i < c.buttons; ++i) capture::count_input(*meter, {InputKind::Button}, kStart);
        for (int i = 0; i < c.wheel; ++i) capture::count_input(*meter, {InputKind::Wheel}, kStart);
        EXPECT_EQ(capture::activity_score(*meter, kStart + 30'000), c.score) << c.name;
    }
}

TEST(ActivityScoreTest, AnExpiredWindowIsClearedByTheFirstReader) {
    auto meter = capture::make_activity_meter(kStart);
    type_keys(*meter, 5, 5, {100});
    capture::count_input(*meter, {InputKind::Motion, 0, 120.6, true}, kStart);
    EXPECT_EQ(capture::activity_score(*meter, kStart + 60'000), 13u) << "exactly window_ms old: still this window";
    EXPECT_EQ(capture::activity_score(*meter, kStart + 60'001), 5u);
    auto metrics = capture::snapshot_activity_metrics(*meter, kStart + 62'500);
    EXPECT_EQ(metrics.keystroke_count, 0u);
    EXPECT_EQ(metrics.mouse_distance_px, 0u);
    EXPECT_EQ(metrics.active_seconds_in_window, 2u) << "the new window began at the roll";
}

TEST(ActivityMetricsTest, SnapshotCountsTheWindow) {
    auto meter = capture::make_activity_meter(kStart);
    capture::count_input(*meter, {InputKind::Key, 30, 0, true}, kStart + 10);
    capture::count_input(*meter, {InputKind::Key, 30, 0, false}, kStart + 20);
    capture::count_input(*meter, {InputKind::Key, 31, 0, false}, kStart + 30);
    capture::count_input(*meter, {InputKind::Button, 0, 0, true}, kStart + 40);
    capture::count_input(*meter, {InputKind::Motion, 0, 100.25, true}, kStart + 50);
    capture::count_input(*meter, {InputKind::Motion, 0, 0.25, false}, kStart + 60);
    auto m = capture::snapshot_activity_metrics(*meter, kStart + 45'999);
    EXPECT_EQ(m.keystroke_count, 3u);
    EXPECT_EQ(m.distinct_key_count, 2u);
    EXPECT_EQ(m.mouse_distance_px, 101u) << "100.5 rounds away from zero";
    EXPECT_EQ(m.injected_event_count, 2u) << "injected motion isn't counted: it isn't part of the scored input";
    EXPECT_EQ(m.active_seconds_in_window, 45u);

    for (int i = 0; i < 40; ++i) capture::count_input(*meter, {InputKind::Key, 1}, kStart + 100 + i);
    {
        std::lock_guard lock(meter->key_times_mutex);
        EXPECT_EQ(meter->key_times.size(), capture::kKeyTimesKept);
        EXPECT_EQ(meter->key_times.back(), kStart + 139);
    }
    capture::reset_activity_window(*meter);
    m = capture::snapshot_activity_metrics(*meter, kStart + 1000);
    EXPECT_EQ(m.keystroke_count + m.distinct_key_count + m.mouse_distance_px + m.injected_event_count, 0u);
    EXPECT_EQ(meter->window_start_ms, kStart) << "a reset keeps the window's start";
}

TEST(ActivityMeterTest, EveryEventOfTheFeedIsPresenceInjectedOrNot) {
    using Steady = BootClock;
    auto meter = capture::make_activity_meter(kStart);
    Steady::time_point at(std::chrono::hours(5));
    const platform::InputEvent events[] = {{InputKind::Key, 30}, {InputKind::Button, 0, 0, true},
                                           {InputKind::Wheel}, {InputKind::Motion, 0, 0.5, true}};
    for (const auto& event : events) {
        at += std::chrono::milliseconds(1500);
        capture::count_input(*meter, event, kStart, at);
        EXPECT_EQ(capture::last_input_at(*meter), at) << static_cast<int>(event.kind);
    }
    // A fresh meter: the agent's start is the last input.
    auto before = Steady::now();
    auto fresh = capture::make_activity_meter(kStart);
    EXPECT_GE(capture::last_input_at(*fresh), before);
    EXPECT_LE(capture::last_input_at(*fresh), Steady::now());
}

TEST(ClassificationCacheTest, ReadsAnObjectOfTextsOrNothing) {
    test::TempDir dir;
    test::LogCapture log;
    EXPECT_TRUE(capture::load_classification_cache(dir.file("missing.json")).empty());
    EXPECT_FALSE(log.contains("Classification cache")) << "a missing file is silent";

    struct Case {
        const char* text;
        std::size_t size;
        bool warns;
    };
    const std::vector<Case> cases = {
        {R"({"code":"VS Code","code":"Code"} )" "\n", 1, false},
        {"[]", 0, true},
        {R"({"slack":3})", 0, true},
        {R"({"a":"A"} x)", 0, true},
    };
    for (const auto& c : cases) {
        test::LogCapture one;
        test::write_file(dir.file("c.json"), c.text);
        auto map = capture::load_classification_cache(dir.file("c.json"));
        EXPECT_EQ(map.size(), c.size) << c.text;
        EXPECT_EQ(one.contains("WARN  orvane_agent_lib::capture::classification_cache] Classification cache is "
                               "unreadable, ignoring it"),
                  c.warns)
            << c.text;
    }
    EXPECT_EQ(capture::load_classification_cache(dir.file("c.json")).size(), 0u);
    test::write_file(dir.file("c.json"), R"({"code":"VS Code","code":"Code"})");
    EXPECT_EQ(capture::load_classification_cache(dir.file("c.json")).at("code"), "Code") << "the later member wins";

    nlohmann::json many = nlohmann::json::object();
    for (int i = 0; i < 6000; ++i) many["app" + std::to_string(i)] = "App";
    test::write_file(dir.file("c.json"), many.dump());
    EXPECT_EQ(capture::load_classification_cache(dir.file("c.json")).size(), 5000u);
}

TEST(QueuedBatchesTest, CountsReadableLines) {
    test::TempDir dir;
    EXPECT_EQ(agent::count_queued_batches(dir.file("none.jsonl")), 0u);
    test::write_file(dir.file("q.jsonl"), std::string("{}\n\n{\"a\":1}\n\xff\xfe\n{}"));
    EXPECT_EQ(agent::count_queued_batches(dir.file("q.jsonl")), 4u) << "the empty line counts, the invalid one doesn't";
}

// Input feeds that stand in for the desktop: each run reports while it lives. A run holds the record, since a
// deaf one is let go and may end after its test.
struct Feeds {
    std::atomic<int> alive{0};
    std::atomic<int> runs{0};
    std::chrono::milliseconds deaf_for{0};  // how long a run ignores its stop

    static capture::InputFeed feed(std::shared_ptr<Feeds> feeds) {
        return [feeds](const platform::FeedStop& stop, const platform::InputHandler& handler) {
            ++feeds->runs;
            ++feeds->alive;
            handler({InputKind::Key, 7});
            while (!stop.requested()) std::this_thread::sleep_for(5ms);
            std::this_thread::sleep_for(feeds->deaf_for);
            while (!stop.requested()) std::this_thread::sleep_for(5ms);
            --feeds->alive;
        };
    }
};

class TrackingLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        AgentConfig config;
        config.api_url = "http://127.0.0.1:9";
        config.classifications_file = dir.file("classifications.json");
        config.queue_file = dir.file("pending-events.jsonl");
        state = make_app_state(config, std::make_shared<client::HttpClient>(), nullptr, unix_millis_now());
        state->activity_meter->feed = Feeds::feed(shared_feeds);
    }
    void TearDown() override {
        std::lock_guard lock(state->controller->mutex);
        if (auto& c = state->controller->controller) agent::stop_tracker_threads(*c);
    }

    test::TempDir dir;
    std::shared_ptr<Feeds> shared_feeds = std::make_shared<Feeds>();
    Feeds& feeds = *shared_feeds;
    AppStateHandle state;
};

TEST_F(TrackingLifecycleTest, EachStartReplacesTheControllerAndRestartsTheInputThread) {
    test::write_file(dir.file("classifications.json"), R"({"code":"VS Code"})");
    // Batches a flush keeps: the tracker thread may flush before the count is read.
    test::write_file(dir.file("pending-events.jsonl"),
                     "{\"session_id\":\"s\",\"events\":[]}\n{\"session_id\":\"s\",\"events\":[]}\n");
    agent::start_tracking(state);
    auto first = state->controller->controller;
    ASSERT_TRUE(first);
    EXPECT_EQ(first->classification_map.at("code"), "VS Code");
    EXPECT_EQ(first->queued_batches, 2u);
    EXPECT_EQ(first->api_client, state->api_client);
    EXPECT_TRUE(state->activity_meter->running);
    ASSERT_TRUE(test::wait_until([&] { return feeds.alive == 1; }, 2s));
    EXPECT_EQ(state->activity_meter->keystrokes, 1u) << "the feed counts into the shared meter";
    {
        std::lock_guard lock(first->session_id_mutex);
        first->current_session_id = "s-1";
    }
    first->paused = true;

    test::LogCapture log;
    agent::start_tracking(state);
    auto second = state->controller->controller;
    EXPECT_NE(second, first);
    EXPECT_TRUE(first->stop_requested.requested);
    EXPECT_FALSE(first->current_session_id);
    EXPECT_FALSE(second->paused) << "a new controller starts with its own flags";
    ASSERT_TRUE(test::wait_until([&] { return feeds.runs == 2 && feeds.alive == 1; }, 2s));
    EXPECT_FALSE(log.contains("grace period")) << "a feed that ends when told is joined in time";

    // The status callback makes the shared status text.
    agent::set_tracker_status(*second, "Tracking");
    EXPECT_EQ(status_text(*state), "Tracking");
}

TEST_F(TrackingLifecycleTest, AnInputThreadThatMissesTheGraceNeverRunsBesideTheNextOne) {
    feeds.deaf_for = 4s;
    agent::start_tracking(state);
    ASSERT_TRUE(test::wait_until([&] { return feeds.alive == 1; }, 2s));

    test::LogCapture log;
    auto asked = std::chrono::steady_clock::now();
    agent::start_tracking(state);
    auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(waited, 3s);
    EXPECT_LT(waited, 3800ms);
    EXPECT_TRUE(log.contains("WARN  orvane_agent_lib::capture::activity] Hook thread did not exit within the "
                             "shutdown grace period"))
        << log.text();

    ASSERT_TRUE(test::wait_until([&] { return feeds.runs == 2; }, 2s));
    // Once the deaf run wakes, its own stop is still set: it ends although the meter runs again.
    EXPECT_TRUE(test::wait_until([&] { return feeds.alive == 1; }, 3s)) << feeds.alive;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(feeds.alive, 1);
}

TEST_F(TrackingLifecycleTest, StoppingWithoutAnInputThreadWaitsForNothing) {
    state->activity_meter->feed = nullptr;  // the thread ends at once, as without a display
    agent::start_tracking(state);
    auto controller = state->controller->controller;
    test::LogCapture log;
    auto asked = std::chrono::steady_clock::now();
    agent::stop_tracker_threads(*controller);
    agent::stop_tracker_threads(*controller);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
    EXPECT_FALSE(state->activity_meter->running);
    // The tracker thread may name its idle-time source meanwhile; stopping itself has nothing to say.
    EXPECT_EQ(log.text().find("Hook thread"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace ov
