// The tracker's small decisions: re-opening a session the service closed behind the agent's back, the
// warning about injected input, the capture exclusions and the random pause before a screenshot.
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <thread>

#include "agent/controller.h"
#include "agent/counted_time.h"
#include "agent/idle_detection.h"
#include "agent/tracker.h"
#include "client/api/session.h"
#include "client/api/task_time.h"
#include "support/api_fixture.h"
#include "support/controller_fixture.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using nlohmann::json;

constexpr const char* kSession = "/api/activity/session";

class TrackerDecisionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        member_ = fake_.add_member({.email = "ada@orvane.test", .password = "pw"}).id;
        client_->id_token = fake_.mint_id_token(member_, static_cast<std::int64_t>(unix_millis_now() / 1000) + 3600);
    }

    // A tracker counting session "old" of task T in project P: 1000 s active and 40 s idle carried, 15 s and
    // 5 s counted on top.
    agent::TrackerState counting() {
        auto state = agent::make_tracker_state(clock_.now);
        state.tracking = true;
        state.session_id = "old";
        state.task_id = "T";
        state.project_id = "P";
        state.active_base = 1000;
        state.active_delta = 15;
        state.idle_base = 40;
        state.idle_delta = 5;
        state.session_changed = false;
        std::lock_guard lock(controller_->session_id_mutex);
        controller_->current_session_id = "old";
        return state;
    }

    std::optional<std::string> current_session_id() { return test::current_session_id(*controller_); }

    test::FakeService fake_;
    std::string member_;
    std::shared_ptr<client::ApiClient> client_ = test::api_client_for(fake_);
    test::TempDir dir_;
    std::shared_ptr<agent::AgentController> controller_ = test::controller_for(dir_, client_);
    test::SteppedClock clock_;
};

TEST_F(TrackerDecisionsTest, RecoveryIsNotAttemptedWithoutSomethingToCarry) {
    struct Case {
        const char* name;
        std::function<void(agent::TrackerState&)> change;
    } cases[] = {
        {"not tracking", [](auto& s) { s.tracking = false; }},
        {"no session id", [](auto& s) { s.session_id.clear(); }},
        {"neither task nor project", [](auto& s) { s.task_id.clear(), s.project_id.clear(); }},
        {"no time counted", [](auto& s) { s.active_base = s.active_delta = s.idle_base = s.idle_delta = 0; }},
    };
    for (const auto& c : cases) {
        auto state = counting();
        c.change(state);
        auto before = state.session_id;
        EXPECT_EQ(agent::recover_abandoned_session(*controller_, state, clock_.fn()),
                  agent::RecoveryOutcome::NothingToRecover)
            << c.name;
        EXPECT_EQ(state.session_id, before) << c.name;
    }
    EXPECT_EQ(fake_.count("POST", kSession), 0u);

    // Either a task or a project, and either total, is enough.
    auto project_only = counting();
    project_only.task_id.clear();
    project_only.active_base = project_only.active_delta = 0;
    EXPECT_EQ(agent::recover_abandoned_session(*controller_, project_only, clock_.fn()),
              agent::RecoveryOutcome::Recovered);
    auto body = fake_.requests("POST", kSession).at(0).json();
    EXPECT_FALSE(body.contains("taskId"));
    EXPECT_EQ(body["projectId"], "P");
    EXPECT_EQ(body["activeSeconds"], 0);
    EXPECT_EQ(body["idleSeconds"], 45);
}

TEST_F(TrackerDecisionsTest, ARecoveredSessionCarriesTheTotalsUnderTheNewId) {
    fake_.set_task_time_tracking("T", {{"activeSeconds", 900}, {"idleSeconds", 30}});
    auto state = counting();
    test::LogCapture log;
    clock_.now += 3s;
    ASSERT_EQ(agent::recover_abandoned_session(*controller_, state, clock_.fn()), agent::RecoveryOutcome::Recovered);

    auto body = fake_.requests("POST", kSession).at(0).json();
    EXPECT_EQ(body["action"], "start");
    EXPECT_EQ(body["taskId"], "T");
    EXPECT_EQ(body["projectId"], "P");
    EXPECT_EQ(body["activeSeconds"], 1015);
    EXPECT_EQ(body["idleSeconds"], 45);
    EXPECT_FALSE(body.contains("stopNote"));

    auto opened = fake_.open_session(member_);
    ASSERT_TRUE(opened.is_object());
    EXPECT_EQ(state.session_id, opened["id"]);
    EXPECT_EQ(current_session_id(), opened["id"].get<std::string>());
    EXPECT_TRUE(state.session_changed);
    EXPECT_EQ(state.active_base, 1015u);
    EXPECT_EQ(state.active_delta, 0u);
    EXPECT_EQ(state.idle_base, 45u);
    EXPECT_EQ(state.idle_delta, 0u);
    // The 3 s since the last credit were worked: the next credit counts them for the new session.
    EXPECT_EQ(state.last_active_mark, clock_.now - 3s);
    EXPECT_EQ(state.next_sync, clock_.now + 20s);
    EXPECT_TRUE(state.tracking);
    EXPECT_EQ(state.task_id, "T");
    EXPECT_TRUE(log.contains("INFO") && log.contains("Recovered a session the server closed as abandoned - resumed "
                                                     "with 1015s active / 45s idle carried forward"))
        << log.text();

    // The next poll reads the task again while this tracker keeps counting: the service's record follows the
    // "start", the file holds the same total plus what was counted since, and the two meet without counting
    // the recent seconds twice (the 3 s before the re-opening among them).
    clock_.now += 15s;
    agent::credit_active_time(*controller_, state, clock_.fn());
    auto record = client::fetch_task_time_tracking(*client_, "T");
    ASSERT_TRUE(record);
    state.active_base = record->active_seconds;
    agent::merge_progress(state, agent::load_progress(controller_->progress_file));
    EXPECT_EQ(state.active_total(), 1033u);
}

TEST_F(TrackerDecisionsTest, AFailedRecoveryKeepsTheLocalSessionAndSaysWhy) {
    fake_.script_once("POST", kSession, Answer::json(503, {{"error", "Service paused for maintenance"}}));
    auto state = counting();
    test::LogCapture log;
    EXPECT_EQ(agent::recover_abandoned_session(*controller_, state, clock_.fn()), agent::RecoveryOutcome::Failed);
    EXPECT_TRUE(log.contains("Could not recover abandoned session (will retry next tick): Service paused for "
                             "maintenance"))
        << log.text();
    EXPECT_EQ(state.session_id, "old");
    EXPECT_EQ(state.active_total(), 1015u);
    EXPECT_EQ(state.active_delta, 15u);
    EXPECT_EQ(current_session_id(), "old");
    // The next poll without a session tries again.
    EXPECT_EQ(agent::recover_abandoned_session(*controller_, state, clock_.fn()), agent::RecoveryOutcome::Recovered);
    EXPECT_EQ(fake_.count("POST", kSession), 2u);
}

TEST_F(TrackerDecisionsTest, AnAnswerWithoutAnIdLeavesEmptyIds) {
    fake_.script_once("POST", kSession, Answer::json(200, {{"data", {{"status", "active"}}}}));
    auto state = counting();
    EXPECT_EQ(agent::recover_abandoned_session(*controller_, state, clock_.fn()), agent::RecoveryOutcome::Recovered);
    EXPECT_EQ(state.session_id, "");
    EXPECT_EQ(current_session_id(), "");
}

// Fills the meter's window: `buttons` presses and `wheel` steps, `injected` of them flagged.
void fill_meter(capture::ActivityMeterState& meter, std::uint64_t buttons, std::uint64_t wheel, std::uint64_t injected) {
    capture::reset_activity_window(meter);
    meter.window_start_ms = unix_millis_now();
    meter.window_ms = 3600000;  // the window doesn't roll during the test
    meter.events_a = buttons;
    meter.events_b = wheel;
    meter.injected_events = injected;
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// The tracker's delivery of an idle stop waits for the session's owner while a start holds it, delivers the same stop
// and opens the next session: the copy the tracker looked at is not sent over the new session.
TEST_F(TrackerDecisionsTest, AnIdleStopAStartDeliveredIsNotSentAgainOverTheNextSession) {
    fake_.start_web_session(member_, "T");
    {
        std::lock_guard lock(controller_->pending_idle_stop_mutex);
        controller_->pending_idle_stop = agent::PendingIdleStop{"T", "", 100, 70};
    }
    std::thread tracker;
    {
        std::lock_guard owner(controller_->session_mutex);
        tracker = std::thread([this] {
            std::lock_guard owner(controller_->session_mutex);
            EXPECT_TRUE(agent::deliver_pending_idle_stop(*controller_));
        });
        std::this_thread::sleep_for(300ms);  // the tracker's delivery now waits for the session's owner
        ASSERT_TRUE(std::holds_alternative<client::SessionStatus>(
            client::update_session(*client_, {"stop", "T", std::nullopt, 100, 70, std::nullopt})));
        {
            std::lock_guard lock(controller_->pending_idle_stop_mutex);
            controller_->pending_idle_stop.reset();
        }
        ASSERT_TRUE(std::holds_alternative<client::SessionStatus>(
            client::update_session(*client_, {"start", "U", std::nullopt, 700, 70, std::nullopt})));
    }
    tracker.join();
    EXPECT_EQ(fake_.open_session(member_).value("taskId", ""), "U") << "the next session stays open";
    EXPECT_EQ(fake_.count("POST", kSession), 2u);
}

// On a break the tracker's sync is due while the member's action holds the session's owner and credits the break up to
// its own instant: the sync that waited sends what the action counted, never less.
TEST_F(TrackerDecisionsTest, ASyncThatWaitedForAnActionSendsWhatTheActionCounted) {
    std::string id = fake_.start_web_session(member_, "T")["id"];
    auto state = counting();
    state.session_id = id;
    {
        std::lock_guard lock(controller_->session_id_mutex);
        controller_->current_session_id = id;
    }
    controller_->paused = true;
    agent::credit_break(*controller_, state, agent::TrackerEnv{.clock = clock_.fn()});
    state.next_queue_flush = state.next_classifications_refresh = state.next_scoring_refresh = agent::Instant::max();
    state.next_sync = clock_.now;
    state.poll_counter = 0;  // a tick that only credits the break, and polls and syncs it
    // The service holds the break, so the poll lets the sync go.
    ASSERT_TRUE(std::holds_alternative<client::SessionStatus>(
        client::update_session(*client_, {"idle", "T", std::nullopt, 1015, 45, std::nullopt})));
    fake_.clear_log();
    clock_.now += 5s;
    agent::Instant action_at = clock_.now + 3s;
    controller_->clock = [action_at] { return action_at; };
    agent::TrackerEnv env{.clock = clock_.fn(), .sleep = [](agent::AgentController&) {}};

    std::thread tracker;
    std::uint64_t action_idle = 0;
    {
        std::lock_guard owner(controller_->session_mutex);
        tracker = std::thread([&] { agent::tracker_tick(*controller_, state, env); });
        std::this_thread::sleep_for(300ms);  // the tracker's sync now waits for the session's owner
        action_idle = agent::credit_to_action(*controller_, agent::click_moment(*controller_)).idle_seconds;
    }
    tracker.join();
    EXPECT_EQ(action_idle, 45u + 8u);
    auto posts = fake_.requests("POST", kSession);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].json().value("action", ""), "sync");
    EXPECT_EQ(posts[0].json().value("idleSeconds", 0u), action_idle);
    EXPECT_EQ(posts[0].json().value("activeSeconds", 0u), 1015u);
}

TEST_F(TrackerDecisionsTest, InjectedInputWarnsAtMostOncePerTenMinutes) {
    auto& meter = *controller_->activity_meter;
    fill_meter(meter, 8, 92, 90);  // score (2·8 + 92) / 120 = 90 %, 90 of 100 injected
    ASSERT_EQ(capture::activity_score(meter), 90u);
    test::LogCapture log;
    const std::string warning = "Possible synthetic input: activity score 90% with 90% of input OS-flagged as injected";
    agent::check_synthetic_input(*controller_, clock_.fn());
    EXPECT_EQ(occurrences(log.text(), warning), 1u) << log.text();
    clock_.now += 5min;
    agent::check_synthetic_input(*controller_, clock_.fn());
    EXPECT_EQ(occurrences(log.text(), warning), 1u);
    clock_.now += 5min;
    agent::check_synthetic_input(*controller_, clock_.fn());
    EXPECT_EQ(occurrences(log.text(), warning), 2u);
    // A clock that reads earlier than the last warning doesn't warn either.
    clock_.now -= 1min;
    agent::check_synthetic_input(*controller_, clock_.fn());
    EXPECT_EQ(occurrences(log.text(), "Possible synthetic input"), 2u);
}

TEST_F(TrackerDecisionsTest, InjectedInputIsNotCheckedBelowTheThresholds) {
    struct Case {
        const char* name;
        std::uint64_t buttons, wheel, injected;
    } cases[] = {
        {"score 79, all injected", 0, 95, 95},
        {"score 100, 84 % injected", 60, 40, 84},
        {"no input at all", 0, 0, 0},
    };
    auto& meter = *controller_->activity_meter;
    test::LogCapture log;
    for (const auto& c : cases) {
        fill_meter(meter, c.buttons, c.wheel, c.injected);
        agent::check_synthetic_input(*controller_, clock_.fn());
        EXPECT_FALSE(log.contains("Possible synthetic input")) << c.name;
    }
    // 85 % is enough, and the share is rounded, not cut: 70 of 80 is 87.5 %.
    fill_meter(meter, 85, 0, 85 * 85 / 100);
    agent::check_synthetic_input(*controller_, clock_.fn());
    EXPECT_FALSE(log.contains("Possible synthetic input")) << "72 of 85 is just under";
    fill_meter(meter, 80, 0, 70);
    agent::check_synthetic_input(*controller_, clock_.fn());
    EXPECT_TRUE(log.contains("activity score 100% with 88% of input")) << log.text();
}

TEST_F(TrackerDecisionsTest, ExclusionTestsTheApplicationNamesNeverTheTitle) {
    capture::WindowInfo keepass{.app_name = "KeePassXC ", .title = "Passwords", .process_name = "keepassxc-bin"};
    capture::WindowInfo browser{.app_name = "Firefox", .title = "keepassxc - Search", .process_name = "firefox-esr"};
    capture::WindowInfo editor{.app_name = "Code", .title = "main.cpp", .process_name = "\u00a0CODE"};
    EXPECT_FALSE(agent::is_capture_excluded(*controller_, keepass)) << "an empty set excludes nothing";
    {
        std::lock_guard lock(controller_->exclusions_mutex);
        controller_->capture_exclusions = {"keepassxc", "visual studio code"};
    }
    EXPECT_TRUE(agent::is_capture_excluded(*controller_, keepass));
    EXPECT_FALSE(agent::is_capture_excluded(*controller_, browser));
    EXPECT_FALSE(agent::is_capture_excluded(*controller_, editor));
    // The classified label counts too: "code" is named "Visual Studio Code" by the service. The process
    // name is looked up lower-cased but not trimmed, so only the exact process name classifies.
    {
        std::lock_guard lock(controller_->classification_mutex);
        controller_->classification_map = {{"code", "Visual Studio Code"}};
    }
    EXPECT_FALSE(agent::is_capture_excluded(*controller_, editor));
    editor.process_name = "CODE";
    EXPECT_TRUE(agent::is_capture_excluded(*controller_, editor));
    EXPECT_EQ(capture::classified_app_name(*controller_, editor), "Visual Studio Code");
    {
        std::lock_guard lock(controller_->classification_mutex);
        controller_->classification_map = {{"Code", "Visual Studio Code"}};
    }
    EXPECT_EQ(capture::classified_app_name(*controller_, editor), "Code") << "only lower-case patterns can match";
}

TEST_F(TrackerDecisionsTest, ScreenshotDelayIsUniformWithoutModuloBias) {
    std::deque<std::uint64_t> draws;
    agent::RandomSource random = [&] {
        std::uint64_t value = draws.front();
        draws.pop_front();
        return value;
    };
    // 90..210 is 121 values; 2^64 mod 121 = 93, so the 93 highest draws would favour 90..182.
    draws = {UINT64_MAX, UINT64_MAX - 92, UINT64_MAX - 93};
    EXPECT_EQ(agent::next_screenshot_delay(*controller_, random), 90u + (UINT64_MAX - 93) % 121);
    EXPECT_TRUE(draws.empty()) << "both out-of-range draws were drawn again";
    draws = {0, 120, 121};
    EXPECT_EQ(agent::next_screenshot_delay(*controller_, random), 90u);
    EXPECT_EQ(agent::next_screenshot_delay(*controller_, random), 210u);
    EXPECT_EQ(agent::next_screenshot_delay(*controller_, random), 90u);

    struct Case {
        std::uint64_t min, max, expected;
    } fixed[] = {{90, 90, 90}, {300, 200, 300}};
    for (const auto& c : fixed) {
        controller_->screenshot_min_delay = c.min;
        controller_->screenshot_max_delay = c.max;
        draws = {};
        EXPECT_EQ(agent::next_screenshot_delay(*controller_, random), c.expected) << "no draw needed";
    }

    // The operating system's source, over the defaults.
    controller_->screenshot_min_delay = 90;
    controller_->screenshot_max_delay = 210;
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 2000; ++i) {
        auto delay = agent::next_screenshot_delay(*controller_, agent::os_random_u64);
        ASSERT_GE(delay, 90u);
        ASSERT_LE(delay, 210u);
        seen.insert(delay);
    }
    EXPECT_EQ(seen.size(), 121u);
}

}  // namespace
}  // namespace ov
