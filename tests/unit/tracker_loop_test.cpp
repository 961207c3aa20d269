// The tracker's tick against the fake service on a clock that moves only when told: what each tick asks the
// service, how a session is adopted, counted, synced, captured and forgotten, and how counting goes on while
// the service is away.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "agent/controller.h"
#include "agent/counted_time.h"
#include "agent/tracker.h"
#include "agent/tracker_lanes.h"
#include "agent/session_ops.h"
#include "support/api_fixture.h"
#include "support/controller_fixture.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Answer;

constexpr const char* kSession = "/api/activity/session";
constexpr const char* kOffline = "Offline — still counting, not yet synced";
constexpr const char* kReconnected = "Reconnected — your time is confirmed";

struct Capture {
    std::string kind;  // "slice" or "screenshot"
    std::string session_id;
    std::string app_name;
    agent::Instant at;
    std::chrono::seconds duration{};  // of a slice
};

class TrackerLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        member_ = fake_.add_member({.email = "ada@orvane.test", .password = "pw"}).id;
        client_->id_token = fake_.mint_id_token(member_, static_cast<std::int64_t>(unix_millis_now() / 1000) + 86400);
        controller_->status_callback = [this](std::string text) { statuses_.push_back(std::move(text)); };
        window_ = {"Editor", "notes.txt", "editor", "", "", 0, false};
        env_.clock = clock_.fn();
        env_.sleep = [](agent::AgentController&) {};
        env_.random = [] { return std::uint64_t{0}; };  // the shortest delay: the settings' minimum
        env_.capture_window = [this] {
            ++windows_captured_;
            return window_;
        };
        env_.log_app_slice = [this](const std::string& id, const capture::WindowInfo& w, std::chrono::seconds duration) {
            captures_.push_back({"slice", id, w.app_name, clock_.now, duration});
        };
        env_.capture_screenshot = [this](const std::string& id, const capture::WindowInfo& w) {
            captures_.push_back({"screenshot", id, w.app_name, clock_.now});
        };
        fake_.set_task_time_tracking("T", {{"activeSeconds", 100}, {"idleSeconds", 10}, {"idleTimeSeconds", 300}});
        fake_.set_task_time_tracking("U", {{"activeSeconds", 700}, {"idleSeconds", 70}, {"idleTimeSeconds", 300}});
    }

    // Ticks every `period` for 70 s while the service answers every session request a little over 10 s late; an app
    // slice goes out at the first tick 15 s after the last, at least `slices` of them.
    void run_against_a_slow_service(agent::Instant::duration period, std::size_t slices_at_least) {
        fake_.start_web_session(member_, "T", "P");
        tick();  // adopted and synced
        fake_.clear_log();
        captures_.clear();
        env_.answer_wait = 0ms;  // an answer is there only once the service let it through: the tick never waits
        fake_.hold_session_requests(true);
        std::deque<agent::Instant> arrived;  // when each request the service holds now arrived, oldest first
        auto out = [&] {
            std::size_t n = 0;
            for (const auto* request : {&state_.poll_out, &state_.sync_out})
                if (*request && !agent::lane_call_done(**request, 0ms)) ++n;
            return n;
        };
        agent::Instant begin = clock_.now;
        // Counted up to the tick before the first here.
        agent::Instant counted_up_to = begin - 5s;
        std::uint64_t counted = agent::session_snapshot(*controller_).active_seconds;
        while (clock_.now - begin < 70s) {
            SCOPED_TRACE(seconds_since_start(clock_.now));
            while (!arrived.empty() && clock_.now - arrived.front() > 10s) {
                fake_.release_held_session_request();
                arrived.pop_front();
                ASSERT_TRUE(test::wait_until([&] { return out() == arrived.size(); }, 10s));
            }
            agent::tracker_tick(*controller_, state_, env_);
            ASSERT_TRUE(test::wait_until([&] { return fake_.held_session_requests() == out(); }, 10s));
            while (arrived.size() < out()) arrived.push_back(clock_.now);
            EXPECT_LE(out(), 2u);  // one poll and one sync of the tracker's out at a time
            // Every tick counts its time, and the progress record has it.
            auto snapshot = agent::session_snapshot(*controller_);
            auto since = std::chrono::duration_cast<std::chrono::seconds>(clock_.now - counted_up_to).count();
            EXPECT_EQ(snapshot.active_seconds + snapshot.open_run_seconds, counted + static_cast<std::uint64_t>(since));
            auto record = agent::load_progress(controller_->progress_file);
            ASSERT_TRUE(record);
            EXPECT_EQ(record->active_seconds, snapshot.active_seconds);
            clock_.now += period;
        }
        fake_.hold_session_requests(false);
        auto sent = syncs();
        EXPECT_GE(sent.size(), 3u);
        for (std::size_t i = 1; i < sent.size(); ++i)
            EXPECT_GT(sent[i]["activeSeconds"].get<std::uint64_t>(), sent[i - 1]["activeSeconds"].get<std::uint64_t>());
        std::vector<agent::Instant> slices;
        for (const auto& c : captures_) {
            EXPECT_EQ(c.session_id, fake_.open_session(member_)["id"]);
            if (c.kind == "slice") slices.push_back(c.at);
        }
        ASSERT_GE(slices.size(), slices_at_least) << testing::PrintToString(kinds());
        EXPECT_LE(slices.front() - begin, 15s + period);
        for (std::size_t i = 1; i < slices.size(); ++i) EXPECT_LE(slices[i] - slices[i - 1], 15s + period);
        EXPECT_EQ(std::count(statuses_.begin(), statuses_.end(), kOffline), 0);
    }

    // One tick at the clock's time, then 5 s pass.
    void tick() {
        agent::tracker_tick(*controller_, state_, env_);
        clock_.now += 5s;
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) tick();
    }
    // The ticks up to and including the next one that polls.
    void until_poll() {
        do tick();
        while (state_.poll_counter != 0);
    }

    std::vector<json> syncs() {
        std::vector<json> bodies;
        for (const auto& r : fake_.requests("POST", kSession))
            if (r.json().value("action", "") == "sync") bodies.push_back(r.json());
        return bodies;
    }
    std::vector<std::string> actions() {
        std::vector<std::string> names;
        for (const auto& r : fake_.requests("POST", kSession)) names.push_back(r.json().value("action", ""));
        return names;
    }
    std::vector<std::string> kinds() {
        std::vector<std::string> names;
        for (const auto& c : captures_) names.push_back(c.kind + "@" + std::to_string(seconds_since_start(c.at)));
        return names;
    }
    long seconds_since_start(agent::Instant at) { return std::chrono::duration_cast<std::chrono::seconds>(at - start_).count(); }
    std::optional<std::string> current_session_id() { return test::current_session_id(*controller_); }

    // The member's pause on a thread of its own, returned once it has taken the session's owner: from there on, an
    // answer to a request the tracker sent before is old.
    std::future<bool> pause_taking_the_session() {
        agent::ControllerSlot& slot = slot_;
        slot.controller = controller_;
        controller_->clock = clock_.fn();
        controller_->boot_clock = clock_.boot_fn();
        auto turns = controller_->action_turns.load();
        auto pause = std::async(std::launch::async, [&slot] {
            auto result = agent::pause_active_session(slot);
            if (!result.success) ADD_FAILURE() << "the pause: " << result.error.value_or("");
            return result.success;
        });
        EXPECT_TRUE(test::wait_until([&] { return controller_->action_turns.load() == turns + 1; }, 10s));
        return pause;
    }

    test::FakeService fake_;
    std::string member_;
    test::SteppedClock clock_;
    test::TempDir dir_;
    std::shared_ptr<client::ApiClient> client_ = test::api_client_for(fake_);
    std::shared_ptr<agent::AgentController> controller_ = test::controller_for(dir_, client_);
    agent::Instant start_ = clock_.now;
    agent::TrackerState state_ = agent::make_tracker_state(clock_.now);
    agent::TrackerEnv env_;
    capture::WindowInfo window_;
    int windows_captured_ = 0;
    std::vector<Capture> captures_;
    std::vector<std::string> statuses_;
    agent::ControllerSlot slot_;
};

TEST_F(TrackerLoopTest, TicksOneToSevenAskTheServiceOnTheirSchedule) {
    fake_.start_web_session(member_, "T", "P");
    fake_.clear_log();
    std::vector<std::vector<std::string>> per_tick;
    std::vector<json> bodies;
    for (int i = 0; i < 7; ++i) {
        tick();
        std::vector<std::string> asked;
        for (const auto& r : fake_.requests()) asked.push_back(r.method + " " + r.path);
        for (const auto& r : fake_.requests("POST", kSession)) bodies.push_back(r.json());
        per_tick.push_back(asked);
        fake_.clear_log();
    }
    std::vector<std::vector<std::string>> expected = {
        {"GET /api/classification/categories", "GET /api/compliance/capture-exclusions/effective",
         "GET /api/activity/scoring-settings", "GET /api/activity/session", "GET /api/tasks/T/time-tracking",
         "POST /api/activity/session"},
        {},
        {},
        {"GET /api/activity/session"},  // 15 s: the sync isn't due before 20 s
        {},
        {},
        {"GET /api/activity/session", "POST /api/activity/session"},  // 30 s
    };
    EXPECT_EQ(per_tick, expected);
    // The task's own counters, then 30 s of counting on top.
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["activeSeconds"], 100);
    EXPECT_EQ(bodies[0]["idleSeconds"], 10);
    EXPECT_EQ(bodies[0]["taskId"], "T");
    EXPECT_EQ(bodies[0]["projectId"], "P");
    EXPECT_EQ(bodies[1]["activeSeconds"], 130);
    EXPECT_EQ(state_.idle_allowance, 300u);
    EXPECT_EQ(current_session_id(), "session-1");
    // Opened in the web app: the member sees that time is being counted.
    EXPECT_EQ(statuses_, (std::vector<std::string>{"Task session active"}));
}

// The poll is held up past the tick's wait (here at the client's lock, which the test holds): the poll waits on its
// lane, not the tick, which counts and captures on; a later tick takes the answer up instead of asking again.
TEST_F(TrackerLoopTest, APollHeldUpOnItsLaneLeavesTheTickCountingAndALaterTickTakesItsAnswerUp) {
    fake_.start_web_session(member_, "T");
    tick();  // adopted
    ticks(2);
    fake_.clear_log();
    captures_.clear();
    env_.answer_wait = 0ms;
    std::unique_lock busy(client_->mutex);
    auto before = state_.active_delta;
    tick();
    EXPECT_EQ(state_.active_delta, before + 5);  // counting went on
    EXPECT_EQ(kinds(), (std::vector<std::string>{"screenshot@15", "slice@15"}));
    ASSERT_TRUE(state_.poll_out);
    busy.unlock();
    ASSERT_TRUE(agent::lane_call_done(*state_.poll_out, 10s));
    EXPECT_EQ(fake_.count("GET", kSession), 1u);
    env_.answer_wait = 10s;  // the client is free again: the sync due after the answer is answered at once
    tick();
    EXPECT_EQ(fake_.count("GET", kSession), 1u);  // the answer that came, not a second poll
    EXPECT_EQ(syncs().size(), 1u);
    EXPECT_FALSE(state_.poll_out);
    EXPECT_EQ(state_.active_delta, before + 10);
}

TEST_F(TrackerLoopTest, TheOfflineTextComesAtTheTwelfthFailedPollAndReconnectedOnlyAfterIt) {
    struct Case {
        int failures;
        std::vector<std::string> expected;
    } cases[] = {
        {11, {}},
        {12, {kOffline, kReconnected}},
        {14, {kOffline, kReconnected}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        statuses_.clear();
        state_ = agent::make_tracker_state(clock_.now);
        fake_.set_outage(true);
        for (int i = 0; i < c.failures; ++i) until_poll();
        EXPECT_EQ(state_.poll_failures, static_cast<std::uint32_t>(c.failures));
        fake_.set_outage(false);
        until_poll();
        until_poll();
        EXPECT_EQ(statuses_, c.expected);
    }
}

TEST_F(TrackerLoopTest, OfflineCountingCreditsAndCapturesButDoesNotSync) {
    fake_.start_web_session(member_, "T", "P");
    tick();  // adopted at 0 s, synced with 100 s
    fake_.set_outage(true);
    ticks(36);  // 180 s, 12 failed polls
    EXPECT_EQ(syncs().size(), 1u);
    EXPECT_EQ(state_.active_total(), 280u);
    EXPECT_EQ(std::count(statuses_.begin(), statuses_.end(), kOffline), 1);
    // A slice every poll (15 s), the first screenshot at the first poll, the next 90 s later.
    std::vector<std::string> screenshots;
    int slices = 0;
    for (const auto& c : captures_) {
        if (c.kind == "screenshot") screenshots.push_back(std::to_string(seconds_since_start(c.at)));
        else ++slices;
    }
    EXPECT_EQ(screenshots, (std::vector<std::string>{"15", "105"}));
    EXPECT_EQ(slices, 1 + 12);
    fake_.set_outage(false);
    until_poll();
    auto bodies = syncs();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1]["activeSeconds"], 100 + 195);  // the offline minutes included
    EXPECT_EQ(statuses_.back(), kReconnected);
}

TEST_F(TrackerLoopTest, AdoptionSlicesAtOnceAndTakesTheScreenshotAtTheNextPoll) {
    fake_.start_web_session(member_, "T");
    test::LogCapture log;
    ticks(7);
    EXPECT_TRUE(log.contains("Tracking session session-1"));
    EXPECT_EQ(kinds(), (std::vector<std::string>{"slice@0", "screenshot@15", "slice@15", "slice@30"}));
    for (const auto& c : captures_) EXPECT_EQ(c.session_id, "session-1");
    EXPECT_EQ(windows_captured_, 3);  // one window a polling tick
}

TEST_F(TrackerLoopTest, AnExcludedWindowCapturesNothingAndTheDueScreenshotWaitsForTheFirstPollAfter) {
    fake_.set_capture_exclusions({{"apps", {" EDITOR "}}});
    fake_.start_web_session(member_, "T");
    ticks(6);  // 0 s and 15 s polled with the editor in front
    EXPECT_TRUE(captures_.empty());
    EXPECT_EQ(syncs().size(), 1u);  // still counted and synced
    window_ = {"Browser", "news", "browser", "", "", 0, false};
    ticks(1);  // 30 s
    EXPECT_EQ(kinds(), (std::vector<std::string>{"screenshot@30", "slice@30"}));
}

TEST_F(TrackerLoopTest, WithoutCaptureCallsTheTickCountsWithAnUnknownWindow) {
    fake_.start_web_session(member_, "T");
    agent::TrackerEnv bare{.clock = clock_.fn(), .sleep = env_.sleep, .random = env_.random};
    for (int i = 0; i < 7; ++i) {
        agent::tracker_tick(*controller_, state_, bare);
        clock_.now += 5s;
    }
    EXPECT_EQ(syncs().size(), 2u);
    EXPECT_EQ(state_.active_delta, 30u);
}

TEST_F(TrackerLoopTest, TheTaskAndProjectAreReadFromEitherSpelling) {
    struct Case {
        const char* name;
        json session;
        std::string task;
        std::string project;
    } cases[] = {
        {"camel case wins", {{"taskId", "A"}, {"task_id", "B"}, {"projectId", "P"}, {"project_id", "Q"}}, "A", "P"},
        {"snake case alone", {{"task_id", "B"}, {"project_id", "Q"}}, "B", "Q"},
        {"a non-string hides the other", {{"taskId", 5}, {"task_id", "B"}, {"projectId", nullptr}, {"project_id", "Q"}}, "", "kept"},
        {"neither", json::object(), "", "kept"},
        {"empty project", {{"taskId", "A"}, {"projectId", ""}}, "A", "kept"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json session = c.session;
        session["id"] = "s" + std::to_string(++n);
        session["status"] = "active";
        fake_.script("GET", kSession, Answer::json(200, {{"data", session}}));
        state_.project_id = "kept";
        until_poll();
        EXPECT_EQ(state_.session_id, session["id"]);
        EXPECT_EQ(state_.task_id, c.task);
        EXPECT_EQ(state_.project_id, c.project);
    }
}

TEST_F(TrackerLoopTest, ASessionWithoutTaskOrProjectIsCountedAndCapturedButNeverSynced) {
    fake_.script("GET", kSession, Answer::json(200, {{"data", {{"id", "bare"}, {"status", "active"}}}}));
    ticks(13);
    EXPECT_TRUE(syncs().empty());
    EXPECT_EQ(state_.active_delta, 60u);
    EXPECT_FALSE(captures_.empty());
}

TEST_F(TrackerLoopTest, ANewSessionStartsFromTheServiceCountersAndTheSameOneIsNotReadAgain) {
    fake_.start_web_session(member_, "T");
    ticks(6);  // S1 adopted at 0 s (100 s), polled again at 15 s
    EXPECT_EQ(fake_.count("GET", "/api/tasks/T/time-tracking"), 1u);  // same id and task: no read
    // The web app closes S1 and opens S2 for the same task; the service holds what S1 synced and more.
    fake_.abandon_session(member_);
    fake_.set_task_time_tracking("T", {{"activeSeconds", 500}, {"idleSeconds", 50}, {"idleTimeSeconds", 300}});
    fake_.start_web_session(member_, "T");
    tick();  // 30 s
    auto bodies = syncs();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1]["activeSeconds"], 505);  // S1's 30 counted seconds are in the 500 already
    EXPECT_EQ(bodies[1]["idleSeconds"], 50);
    EXPECT_EQ(current_session_id(), "session-2");

    // Another task: its counters, the deltas start again.
    fake_.abandon_session(member_);
    fake_.start_web_session(member_, "U");
    until_poll();
    bodies = syncs();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[2]["taskId"], "U");
    EXPECT_EQ(bodies[2]["activeSeconds"], 705);
}

TEST_F(TrackerLoopTest, AnUnusableIdleAllowanceFallsBackToTheOrgWideThreshold) {
    fake_.set_task_time_tracking("T", {{"activeSeconds", 1}, {"idleTimeSeconds", 0}});
    fake_.start_web_session(member_, "T");
    test::LogCapture log;
    tick();
    EXPECT_TRUE(log.contains("Project reported an unusable idle allowance (0s) - falling back to the org-wide 60s"));
    EXPECT_EQ(state_.idle_allowance, 60u);
}

TEST_F(TrackerLoopTest, ABreakCreditsIdleTimeAndSyncsEvery20SecondsWhileTheServiceHoldsIt) {
    for (bool disable_idle : {false, true}) {
        SCOPED_TRACE(disable_idle);
        fake_.clear_log();
        state_ = agent::make_tracker_state(clock_.now);
        fake_.set_task_time_tracking("T", {{"activeSeconds", 100}, {"idleSeconds", 10}, {"disableIdleTime", disable_idle}});
        std::string id = fake_.start_web_session(member_, "T")["id"];
        tick();  // adopted and synced
        controller_->paused = true;
        fake_.script("GET", kSession, Answer::json(200, {{"data", {{"id", id}, {"status", "idle"}, {"taskId", "T"}}}}));
        ticks(12);  // 60 s of break
        EXPECT_TRUE(controller_->paused) << "the service holds the break";
        // Every third tick, as counting is, and before each of its syncs.
        EXPECT_EQ(fake_.count("GET", kSession), 7u) << "a break is polled as counting is";
        auto bodies = syncs();
        ASSERT_EQ(bodies.size(), 4u);  // adoption, then 20 s, 40 s and 60 s after it
        EXPECT_EQ(bodies.back()["idleSeconds"], disable_idle ? 10 : 10 + 60);
        EXPECT_EQ(bodies.back()["activeSeconds"], 100);
        controller_->paused = false;
        fake_.clear_scripts();
        fake_.abandon_session(member_);
    }
}

// A break is checked against the service at each poll: what the service holds decides whether it goes on, and
// the counted session on a break by the service's word is this agent's break (a pause whose answer was lost).
// Task T holds 100 s active and 10 s idle; counted to 20 s, the break's ticks begin at 25 s, where a break's sync is
// due: the tick polls first, and the sync goes only to a break the service still holds.
TEST_F(TrackerLoopTest, ABreakGoesOnOrEndsByTheServicesWord) {
    struct Case {
        const char* name;
        bool paused_before;
        json data;  // the service's answer at the break's poll; "id" "mine" is the counted session's
        bool paused, tracking;
        std::vector<std::string> statuses;
        std::vector<std::string> actions;  // from 25 s on
        std::uint64_t active, idle;        // the counted totals at 40 s
    } cases[] = {
        {"on a break the service holds", true, {{"id", "mine"}, {"status", "idle"}, {"taskId", "T"}}, true, true,
         {}, {"sync"}, 120, 30},
        {"on a break the service ended (a resume whose answer was lost): work counts from its answer", true,
         {{"id", "mine"}, {"status", "active"}, {"taskId", "T"}}, false, true, {"Task session active"}, {"sync"},
         135, 15},
        {"on a break whose session the service no longer holds: forgotten, not recovered", true, nullptr, false,
         false, {"Signed in — waiting for timer"}, {}, 0, 0},
        {"on a break whose session the service stopped", true, {{"id", "mine"}, {"status", "stopped"}}, false, false,
         {"Signed in — waiting for timer"}, {}, 0, 0},
        {"counting, while the service holds the session on a break (a pause whose answer was lost)", false,
         {{"id", "mine"}, {"status", "idle"}, {"taskId", "T"}}, true, true, {"Timer paused — on a break"}, {"sync"},
         125, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.clear_scripts();
        fake_.clear_log();
        fake_.abandon_session(member_);
        fake_.set_task_time_tracking("T", {{"activeSeconds", 100}, {"idleSeconds", 10}, {"idleTimeSeconds", 300}});
        state_ = agent::make_tracker_state(clock_.now);
        std::string id = fake_.start_web_session(member_, "T")["id"];
        ticks(5);  // adopted at 0 s and counted to 20 s
        statuses_.clear();
        fake_.clear_log();
        controller_->paused = c.paused_before;
        json data = c.data;
        if (data.is_object() && data["id"] == "mine") data["id"] = id;
        fake_.script("GET", kSession, Answer::json(200, {{"data", data}}));
        ticks(4);  // the poll at 25 s, 30 s, 35 s and 40 s
        EXPECT_EQ(controller_->paused.load(), c.paused);
        EXPECT_EQ(state_.tracking, c.tracking);
        EXPECT_EQ(statuses_, c.statuses);
        EXPECT_EQ(actions(), c.actions) << "a session gone during a break is never re-opened";
        EXPECT_EQ(state_.active_total(), c.active);
        EXPECT_EQ(state_.idle_total(), c.idle);
        auto record = agent::load_progress(controller_->progress_file);
        EXPECT_EQ(record.has_value(), c.tracking);
        if (record) EXPECT_EQ(record->on_break, c.paused) << "the record says whether the session is on a break";
        controller_->paused = false;
    }
}

TEST_F(TrackerLoopTest, IdleCreditedInABreakWithoutASessionIsNotCarriedIntoTheNextOne) {
    controller_->paused = true;
    fake_.set_outage(true);
    ticks(8);  // 40 s of break with nothing adopted, the service away
    EXPECT_GT(state_.idle_delta, 0u);
    // No sync: with nothing adopted it would carry no task and no time onto whatever session is open.
    EXPECT_EQ(syncs().size(), 0u);
    EXPECT_TRUE(controller_->paused);
    fake_.set_outage(false);
    until_poll();
    EXPECT_FALSE(controller_->paused) << "the service holds no session on a break";
    fake_.start_web_session(member_, "", "P");
    until_poll();
    auto bodies = syncs();
    ASSERT_EQ(bodies.size(), 1u);  // the new session's
    EXPECT_EQ(bodies.back()["projectId"], "P");
    EXPECT_EQ(bodies.back()["idleSeconds"], 0);
}

TEST_F(TrackerLoopTest, ACappedSyncStopsTheTimerWithItsText) {
    struct Case {
        bool timer, budget;
        const char* text;
    } cases[] = {
        {true, false, "Timer stopped — task's daily hour limit reached"},
        {false, true, "Timer stopped — project's budget limit reached"},
        {true, true, "Timer stopped — task's daily hour limit reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fake_.clear_log();
        statuses_.clear();
        state_ = agent::make_tracker_state(clock_.now);
        fake_.start_web_session(member_, "T", "P");
        test::LogCapture log;
        tick();  // adopted and synced
        statuses_.clear();
        fake_.cap_next_sync(member_, c.timer, c.budget);
        ticks(6);  // the sync at 30 s is capped
        EXPECT_TRUE(log.contains(std::string(c.text) + " - stopping timer"));
        EXPECT_EQ(actions(), (std::vector<std::string>{"sync", "sync", "stop"}));
        auto stop = fake_.requests("POST", kSession).back().json();
        EXPECT_EQ(stop["taskId"], "T");
        EXPECT_EQ(stop["projectId"], "P");
        EXPECT_EQ(stop["activeSeconds"], syncs().back()["activeSeconds"]);
        EXPECT_TRUE(fake_.open_session(member_).is_null());
        EXPECT_EQ(statuses_, (std::vector<std::string>{c.text}));
        EXPECT_FALSE(state_.tracking);
        EXPECT_EQ(current_session_id(), std::nullopt);
        EXPECT_FALSE(path_exists(controller_->progress_file));
    }
}

// "No session" comes as a body without "data" or with a null "data"; both are recovered alike, unless the member
// stopped the counted session, and both clear the mark of the member's stop.
TEST_F(TrackerLoopTest, ASessionGoneFromTheServiceIsRecoveredUnlessTheMemberStoppedIt) {
    struct Case {
        const char* name;
        json body;
        bool member_stopped;
        std::vector<std::string> actions;
        std::vector<std::string> statuses;
        std::optional<std::string> stopped_other = std::nullopt;
    } cases[] = {
        {"no session", json::object(), false, {"sync", "start"}, {"Task session active"}},
        // The member's stop ended the counting at the tick after it, and said so itself.
        {"no session after the member's stop", json::object(), true, {"sync"}, {}},
        {"a null session", {{"data", nullptr}}, false, {"sync", "start"}, {"Task session active"}},
        {"a null session after the member's stop", {{"data", nullptr}}, true, {"sync"}, {}},
        {"a null session after the member stopped another one", {{"data", nullptr}}, false, {"sync", "start"},
         {"Task session active"}, "session-0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.clear_scripts();
        fake_.clear_log();
        statuses_.clear();
        state_ = agent::make_tracker_state(clock_.now);
        fake_.set_task_time_tracking("T", {{"activeSeconds", 100}, {"idleSeconds", 10}});  // a recovery moved it
        fake_.start_web_session(member_, "T", "P");
        ticks(3);
        statuses_.clear();
        fake_.abandon_session(member_);
        fake_.script("GET", kSession, Answer::json(200, c.body));
        controller_->stopped_session = c.member_stopped ? std::optional(state_.session_id) : c.stopped_other;
        tick();
        EXPECT_EQ(actions(), c.actions);
        EXPECT_EQ(statuses_, c.statuses);
        if (c.actions.size() == 2) {
            EXPECT_TRUE(state_.tracking);
            EXPECT_EQ(current_session_id(), fake_.open_session(member_)["id"]);
            // With the work up to the poll that found it gone.
            EXPECT_EQ(fake_.requests("POST", kSession).back().json()["activeSeconds"], 115);
            fake_.abandon_session(member_);
        } else {
            EXPECT_FALSE(state_.tracking);
            EXPECT_EQ(current_session_id(), std::nullopt);
        }
        EXPECT_EQ(controller_->stopped_session, std::nullopt);
    }
}

TEST_F(TrackerLoopTest, IdleAndOtherStatusesForgetTheSessionWithTheirOwnTexts) {
    fake_.start_web_session(member_, "T");
    tick();
    statuses_.clear();
    // Another session on a break: the counted one is over (the counted session on a break is this agent's
    // break, which goes on).
    fake_.script("GET", kSession, Answer::json(200, {{"data", {{"id", "session-9"}, {"status", "idle"}}}}));
    until_poll();
    until_poll();  // repeated on every such poll
    EXPECT_EQ(statuses_, (std::vector<std::string>{"Timer idle — capture paused", "Timer idle — capture paused"}));
    EXPECT_FALSE(state_.tracking);
    EXPECT_TRUE(state_.session_id.empty());

    struct Case {
        const char* name;
        json data;
    } cases[] = {
        {"another status", {{"id", "x"}, {"status", "stopped"}}},
        {"no status", {{"id", "x"}}},
        {"a number", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.script("GET", kSession, Answer::json(200, {{"data", {{"id", "s"}, {"status", "active"}, {"taskId", "T"}}}}));
        until_poll();
        ASSERT_TRUE(state_.tracking);
        statuses_.clear();
        fake_.script("GET", kSession, Answer::json(200, {{"data", c.data}}));
        until_poll();
        EXPECT_FALSE(state_.tracking);
        EXPECT_EQ(statuses_, (std::vector<std::string>{"Signed in — waiting for timer"}));
        until_poll();  // nothing tracked: no text again
        EXPECT_EQ(statuses_.size(), 1u);
        state_.session_id.clear();
    }
}

TEST_F(TrackerLoopTest, AnActiveSessionWithoutAnIdChangesNothing) {
    fake_.script("GET", kSession, Answer::json(200, {{"data", {{"id", ""}, {"status", "active"}, {"taskId", "T"}}}}));
    until_poll();
    EXPECT_FALSE(state_.tracking);
    EXPECT_EQ(windows_captured_, 0);
}

TEST_F(TrackerLoopTest, AScreenshotDelayBeyondTheClockMeansNever) {
    fake_.set_scoring_settings({{"saturationEvents", 120},
                                {"windowMs", 60000},
                                {"screenshotMinDelaySec", UINT64_MAX},
                                {"screenshotMaxDelaySec", UINT64_MAX},
                                {"idleThresholdSec", 60}});
    fake_.start_web_session(member_, "T");
    ticks(4);  // the first screenshot at 15 s
    ASSERT_EQ(std::count_if(captures_.begin(), captures_.end(), [](auto& c) { return c.kind == "screenshot"; }), 1);
    EXPECT_EQ(state_.next_screenshot, agent::Instant::max());
    for (int day = 0; day < 3; ++day) {
        clock_.now += 24h;
        ticks(6);
    }
    EXPECT_EQ(std::count_if(captures_.begin(), captures_.end(), [](auto& c) { return c.kind == "screenshot"; }), 1);
    EXPECT_EQ(agent::later_by(agent::Instant::max() - 10s, 9), agent::Instant::max() - 1s);
    EXPECT_EQ(agent::later_by(agent::Instant::max() - 10s, 11), agent::Instant::max());
}

TEST_F(TrackerLoopTest, ACaptureThatThrowsIsLoggedAndTheNextTickRuns) {
    fake_.start_web_session(member_, "T");
    int calls = 0;
    env_.capture_window = [&] {
        if (++calls == 1) throw std::runtime_error("title of a secret window");
        return window_;
    };
    int ticks_run = 0;
    env_.sleep = [&](agent::AgentController& c) {
        clock_.now += 5s;
        if (++ticks_run == 4) agent::request_stop(c.stop_requested);
    };
    test::LogCapture log;
    agent::run_tracker_loop(controller_, env_);
    EXPECT_TRUE(log.contains("WARN  orvane_agent_lib::agent::tracker] Tracker tick failed: unexpected failure"));
    EXPECT_FALSE(log.contains("title of a secret window"));
    EXPECT_EQ(ticks_run, 4);
    EXPECT_EQ(calls, 2);  // the first tick adopted the session before its capture failed; the fourth polled again
    EXPECT_EQ(kinds(), (std::vector<std::string>{"screenshot@15", "slice@15"}));
}

TEST_F(TrackerLoopTest, APendingIdleStopBlocksEverythingAfterTheSettingsUntilDelivered) {
    {
        std::lock_guard lock(controller_->pending_idle_stop_mutex);
        controller_->pending_idle_stop = agent::PendingIdleStop{"T", "P", 50, 5};
    }
    fake_.start_web_session(member_, "T", "P");
    fake_.fail_times("POST", kSession, 1, Answer::json(500, {{"error", "down"}}));
    tick();
    EXPECT_EQ(fake_.count("GET", kSession), 0u);
    tick();  // delivered
    EXPECT_EQ(fake_.count("GET", kSession), 0u);
    tick();
    EXPECT_EQ(fake_.count("GET", kSession), 1u);
}

// The service answers every session request a little over 10 s late for 70 s: the tick still runs, counting the
// session, writing its progress record and capturing, while the poll and the sync go out side by side, each on its
// own lane, and the syncs keep their 20-s cadence. With ticks every 5 s each answer is taken up three ticks after
// its request (one lane for both would let the syncs out only every 30 s); with ticks a little late (a tick that
// waited for its requests and its captures) two ticks after, so the poll's answers come about 20 s apart, and a
// sync due just after one goes with it rather than with the next.
TEST_F(TrackerLoopTest, ASlowServiceHoldsNeitherCountingNorCapturesNorTheSyncsCadence) {
    ASSERT_NO_FATAL_FAILURE(run_against_a_slow_service(5s, 4));
}

TEST_F(TrackerLoopTest, ASlowServiceKeepsTheSyncsCadenceWhenTheTicksComeLate) {
    ASSERT_NO_FATAL_FAILURE(run_against_a_slow_service(6500ms, 3));
}

// A poll whose answer comes after a member's pause took the session may have been read before the pause landed: the
// tick that finds it drops it and asks again, and the break goes on. Taken up, its "active" would end the break as
// one ended elsewhere, and count the break as work.
TEST_F(TrackerLoopTest, APollAnswerAMembersActionMadeOldIsDroppedAndAskedAgain) {
    fake_.start_web_session(member_, "T", "P");
    tick();  // adopted and synced
    env_.answer_wait = 0ms;
    fake_.hold_session_requests(true);
    state_.poll_counter = UINT32_MAX;
    tick();
    ASSERT_TRUE(state_.poll_out);
    ASSERT_TRUE(test::wait_until([&] { return fake_.held_session_requests() == 1; }, 10s));
    auto pause = pause_taking_the_session();
    fake_.release_held_session_request();  // the poll, read before the pause reaches the service
    ASSERT_TRUE(agent::lane_call_done(*state_.poll_out, 10s));
    const auto* read = std::get_if<json>(&*state_.poll_out->read);
    ASSERT_TRUE(read);
    ASSERT_EQ((*read)["status"], "active");
    fake_.hold_session_requests(false);
    ASSERT_TRUE(pause.get());
    ASSERT_EQ(fake_.open_session(member_)["status"], "idle");
    env_.answer_wait = 10s;  // the service answers at once again: the tick decides on the answer it asks for
    auto polls = fake_.count("GET", kSession);
    tick();
    EXPECT_EQ(fake_.count("GET", kSession), polls + 1);  // asked again at once
    EXPECT_FALSE(state_.poll_out);
    EXPECT_TRUE(controller_->paused.load());
    EXPECT_EQ(statuses_.back(), agent::kPausedStatus);
    EXPECT_EQ(fake_.open_session(member_)["status"], "idle");
    auto record = agent::load_progress(controller_->progress_file);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->on_break);
}

// A member's pause that comes while the tracker's sync is still out lets the sync land first: applied after the
// pause, the sync's older counters would take back the time the pause credited.
TEST_F(TrackerLoopTest, AMembersActionLetsTheTrackersSyncInFlightLandFirst) {
    fake_.start_web_session(member_, "T", "P");
    tick();  // adopted and synced
    env_.answer_wait = 0ms;
    state_.poll_counter = UINT32_MAX;
    state_.next_sync = clock_.now;
    agent::tracker_tick(*controller_, state_, env_);  // the poll, which the service answers at once
    ASSERT_TRUE(state_.poll_out);
    ASSERT_TRUE(agent::lane_call_done(*state_.poll_out, 10s));
    fake_.hold_session_action("sync", 30s);
    agent::tracker_tick(*controller_, state_, env_);  // takes the poll's answer up and syncs
    ASSERT_TRUE(fake_.wait_for_held_session_action(10s));
    clock_.now += 5s;
    auto pause = pause_taking_the_session();
    fake_.release_session_action();
    ASSERT_TRUE(pause.get());
    auto sent = syncs();
    ASSERT_FALSE(sent.empty());
    json paused;
    for (const auto& r : fake_.requests("POST", kSession))
        if (r.json().value("action", "") == "idle") paused = r.json();
    ASSERT_TRUE(paused.is_object());
    auto total = [](const json& counters) {
        return counters["activeSeconds"].get<std::uint64_t>() + counters["idleSeconds"].get<std::uint64_t>();
    };
    EXPECT_EQ(total(paused), total(sent.back()) + 5);
    // The pause's counters are the service's last word.
    auto open = fake_.open_session(member_);
    EXPECT_EQ(open["status"], "idle");
    EXPECT_EQ(open["activeSeconds"], paused["activeSeconds"]);
    EXPECT_EQ(open["idleSeconds"], paused["idleSeconds"]);
}

// A member's pause whose answer the service holds: the ticks meanwhile wait neither for it nor for the session's owner
// it holds, and send and credit nothing on the session it is changing; the pause counts from its click, the break from
// there on.
TEST_F(TrackerLoopTest, TicksDuringAMembersActionOutOnTheNetworkLeaveTheSessionToIt) {
    fake_.start_web_session(member_, "T", "P");
    tick();  // adopted and synced
    auto total = [&] {
        auto snapshot = agent::session_snapshot(*controller_);
        return snapshot.active_seconds + snapshot.idle_seconds + snapshot.open_run_seconds;
    };
    std::uint64_t before = total();
    env_.answer_wait = 0ms;
    fake_.hold_session_action("idle", 30s);
    auto pause = pause_taking_the_session();
    ASSERT_TRUE(fake_.wait_for_held_session_action(10s));
    auto requests = fake_.requests().size();
    for (int i = 0; i < 3; ++i) {
        auto ticked = std::async(std::launch::async, [&] { agent::tracker_tick(*controller_, state_, env_); });
        // Not a measure of speed: the bound only ends a case whose tick waits for the pause.
        ASSERT_EQ(ticked.wait_for(10s), std::future_status::ready) << "the tick waited for the pause";
        clock_.now += 5s;
    }
    EXPECT_EQ(fake_.requests().size(), requests);  // not even the poll due at the third tick
    fake_.release_session_action();
    ASSERT_TRUE(pause.get());
    tick();
    EXPECT_TRUE(controller_->paused.load());
    // 5 s up to the click, then the 15 s the service took to answer, the break's.
    EXPECT_EQ(total(), before + 20);
}

}  // namespace
}  // namespace ov
