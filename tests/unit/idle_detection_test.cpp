// Idle detection on a stepped clock: the stage of a run at the edges of each threshold, what one credit does
// with the time after the member's last input, with the lock read only when there is input to judge, a break's
// time up to the resume's click and the app slice it cuts, and where that input comes from on the desktop: a
// compositor missing at the start is looked for again.
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "agent/controller.h"
#include "agent/idle_detection.h"
#include "agent/idle_source.h"
#include "support/controller_fixture.h"
#include "support/log_capture.h"
#include "support/session_world.h"
#include "support/temp_dir.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

TEST(IdleStageTest, EachThresholdAtItsEdges) {
    struct Case {
        std::uint64_t allowance;
        std::chrono::milliseconds run;
        int stage;
    } cases[] = {
        // A minute to look away, half the allowance, the whole allowance.
        {300, 59999ms, 0}, {300, 60s, 1}, {300, 149999ms, 1}, {300, 150s, 2}, {300, 299999ms, 2}, {300, 300s, 3},
        // Half of it comes before the minute: from the minute on it is already stage 2.
        {100, 59999ms, 0}, {100, 60s, 2}, {100, 99999ms, 2}, {100, 100s, 3},
        // Shorter than a minute: nothing until the allowance runs out.
        {60, 59999ms, 0}, {60, 60s, 3}, {20, 19999ms, 0}, {20, 20s, 3},
        {1, 0ms, 0}, {1, 1s, 3},
        // No usable allowance stops nothing; one beyond the clock's range is never reached.
        {0, 0ms, 0}, {0, 100h, 0}, {UINT64_MAX, 100h * 24 * 365, 1},
        {300, -5s, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(agent::idle_stage_of(c.run, c.allowance), c.stage) << c.allowance << " s, " << c.run.count() << " ms";
}

class IdleCreditTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_.idle_allowance = 300;
        capture::set_last_input(meter(), clock_.boot());
        env_.clock = clock_.fn();
        env_.boot_clock = clock_.boot_fn();
        env_.session_locked = [this] {
            ++lock_reads_;
            return screen_locked_;
        };
    }
    capture::ActivityMeterState& meter() { return *controller_->activity_meter; }
    agent::IdleVerdict credit() {
        auto verdict = agent::credit_counted_time(*controller_, state_, env_);
        clock_.now += 5s;
        return verdict;
    }

    test::TempDir dir_;
    std::shared_ptr<agent::AgentController> controller_ = test::controller_for(dir_);
    test::SteppedClock clock_;
    agent::TrackerState state_ = agent::make_tracker_state(clock_.now, clock_.boot());
    agent::TrackerEnv env_;
    int lock_reads_ = 0;
    bool screen_locked_ = false;
};

TEST_F(IdleCreditTest, TheTimeAfterTheLastInputIsHeldAndInputTurnsItIntoWork) {
    capture::set_last_input(meter(), clock_.boot() + 2300ms);
    clock_.now += 5s;
    EXPECT_EQ(credit(), agent::IdleVerdict::Counted);
    // 5 s credited, 2.7 s of them after the input: 2 whole seconds held, 3 active.
    EXPECT_EQ(state_.active_delta, 3u);
    EXPECT_EQ(state_.run_seconds, 2u);
    EXPECT_EQ(agent::session_snapshot(*controller_).open_run_seconds, 2u) << "an action sends it as work";
    for (int i = 0; i < 11; ++i) credit();
    EXPECT_EQ(state_.active_delta, 3u);
    EXPECT_EQ(state_.run_seconds, 57u);
    EXPECT_EQ(controller_->idle_stage, 0);
    credit();
    EXPECT_EQ(controller_->idle_stage, 1) << "a minute after the input";

    capture::set_last_input(meter(), clock_.boot());
    credit();
    EXPECT_EQ(state_.active_delta, 3u + 62u + 5u);
    EXPECT_EQ(state_.run_seconds, 0u);
    EXPECT_EQ(state_.idle_delta, 0u);
    EXPECT_EQ(controller_->idle_stage, 0);
}

TEST_F(IdleCreditTest, TheLockIsReadOnlyForNewInputAndInputBehindItDoesNotCount) {
    for (int i = 0; i < 20; ++i) credit();
    EXPECT_EQ(lock_reads_, 0) << "nobody at the keyboard: nothing to judge";

    screen_locked_ = true;
    for (int i = 0; i < 60; ++i) {
        capture::set_last_input(meter(), clock_.boot());
        if (credit() == agent::IdleVerdict::AwayTooLong) break;
    }
    EXPECT_EQ(lock_reads_, 41) << "one read a tick with input, from 100 s to 300 s after the start";
    EXPECT_EQ(state_.idle_delta, 300u) << "the run from the agent's start, the lock screen's input left out";
    EXPECT_EQ(controller_->idle_stage, agent::kIdleStopStage);
}

TEST_F(IdleCreditTest, ASourceThatCantTellCountsEverythingAsWork) {
    int reads = 0;
    env_.last_input = [&] {
        ++reads;
        return agent::InputReading{};
    };
    for (int i = 0; i < 120; ++i) ASSERT_EQ(credit(), agent::IdleVerdict::Counted) << i;
    EXPECT_EQ(reads, 120) << "one read a credit";
    EXPECT_EQ(state_.active_delta, 595u);
    EXPECT_EQ(state_.run_seconds + state_.idle_delta, 0u);
    EXPECT_EQ(controller_->idle_stage, 0);
    EXPECT_EQ(lock_reads_, 0);

    // A source that tells (a compositor's count) is judged as the feed is.
    BootInstant told = clock_.boot();
    env_.last_input = [&] { return agent::InputReading{agent::InputReading::Kind::Told, told}; };
    for (int i = 0; i < 13; ++i) credit();
    EXPECT_EQ(controller_->idle_stage, 1);
    EXPECT_EQ(state_.run_seconds, 60u);
}

// A source that stops answering: its last instant stands and the run goes on; once it has been quiet for a
// minute it counts as none (all work, one line) until it answers again (one line).
TEST_F(IdleCreditTest, ASourceThatStopsAnsweringHoldsTheRunThenCountsAsNoneUntilItAnswers) {
    test::LogCapture log;
    const BootInstant away_since = clock_.boot();
    bool answering = true;
    env_.last_input = [&] {
        return answering ? agent::InputReading{agent::InputReading::Kind::Told, away_since}
                         : agent::InputReading{agent::InputReading::Kind::NoAnswer, {}};
    };
    for (int i = 0; i < 4; ++i) credit();
    answering = false;
    for (int i = 0; i < 12; ++i) credit();  // quiet from 20 s to 75 s: under a minute
    EXPECT_EQ(state_.active_delta, 0u) << "no failed read makes the time away work";
    EXPECT_EQ(state_.run_seconds, 75u);
    EXPECT_EQ(controller_->idle_stage, 1);
    for (int i = 0; i < 3; ++i) credit();  // a minute quiet
    EXPECT_EQ(state_.run_seconds, 0u);
    EXPECT_EQ(state_.active_delta, 90u);
    EXPECT_EQ(controller_->idle_stage, 0);
    answering = true;
    for (int i = 0; i < 13; ++i) credit();
    EXPECT_EQ(controller_->idle_stage, 1) << "time away counts again from the source's return";
    std::string text = log.text();
    auto count = [&](std::string_view needle) {
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("has not answered for 60s"), 1u) << text;
    EXPECT_EQ(count("answers again"), 1u) << text;
}

// The member acts 3 s after the tracker's last credit, with 58 s of time away held; then the tracker credits
// again 2 s after the action. Nothing is counted twice and nothing is lost: the action sends up to its
// instant, and the tracker goes on from there.
TEST_F(IdleCreditTest, AnActionCreditsUpToItsOwnInstantAndTheTrackerGoesOnFromThere) {
    struct Case {
        const char* name;
        std::uint64_t allowance;
        bool on_break;
        bool disable_idle;
        std::uint64_t action_active, action_idle;  // what the action sends
    } cases[] = {
        {"within the allowance: the run and the 3 s are work", 300, false, false, 61, 0},
        {"the allowance ran out before the action: the run is idle", 60, false, false, 0, 61},
        {"on a break: the 3 s are idle", 300, true, false, 0, 8},
        {"on a break of a project that counts no idle time: nothing", 300, true, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto controller = test::controller_for(dir);
        {
            std::lock_guard lock(controller->session_id_mutex);
            controller->current_session_id = "s-1";
        }
        controller->clock = clock_.fn();
        controller->boot_clock = clock_.boot_fn();
        capture::set_last_input(*controller->activity_meter, clock_.boot() - 58s);
        auto state = agent::make_tracker_state(clock_.now - 5s, clock_.boot() - 58s);
        state.session_id = "s-1";
        state.idle_allowance = c.allowance;
        state.disable_idle = c.disable_idle;
        state.run_seconds = 53;  // the 58 s away but the last tick's 5
        if (c.on_break) {
            state.run_seconds = 0;
            agent::credit_break(*controller, state, env_);
        } else {
            ASSERT_EQ(agent::credit_counted_time(*controller, state, env_), agent::IdleVerdict::Counted);
            ASSERT_EQ(state.run_seconds, 58u);
        }

        clock_.now += 3s;
        agent::SessionSnapshot sent = agent::credit_to_action(*controller, agent::click_moment(*controller));
        EXPECT_EQ(sent.active_seconds, c.action_active);
        EXPECT_EQ(sent.idle_seconds, c.action_idle);
        EXPECT_EQ(sent.open_run_seconds, 0u);

        clock_.now += 2s;
        if (c.on_break) {
            agent::credit_break(*controller, state, env_);
            EXPECT_EQ(state.idle_total(), c.disable_idle ? 0u : 10u);
        } else {
            ASSERT_EQ(agent::credit_counted_time(*controller, state, env_), agent::IdleVerdict::Counted);
            EXPECT_EQ(state.active_total(), c.action_active);
            EXPECT_EQ(state.idle_total(), c.action_idle);
            EXPECT_EQ(state.run_seconds, 2u) << "a new run from the action's instant";
        }
        EXPECT_EQ(state.last_active_mark, clock_.now);
    }
}

// The member pauses 1.3 s after a tick and resumes 17.1 s or more later: the resume carries the break's time to
// its click as idle time, whatever the tracker's ticks did meanwhile (none; ticks at odd instants; ticks held up
// for tens of seconds by slow answers; a pause whose answer took 30 s), and nothing counts it again: the stop 3 s
// after the resume, with a tick between, carries the resume's idle time and 3 s more work. A project that counts
// no idle time gets none.
TEST(BreakCreditTest, TheResumeCarriesTheBreakToItsClickAndNothingCountsItAgain) {
    struct Case {
        const char* name;
        const char* task;
        std::vector<std::string> steps;  // the pause and the break, up to the resume
        std::vector<std::string> posts;  // the pause, the resume and the stop
    } cases[] = {
        {"17.1 s, no tick", "T", {"pause", "wait 17.1"}, {"idle T 131/10", "resume T 131/27", "stop T 134/27"}},
        {"17.1 s, ticks at odd instants",
         "T",
         {"pause", "wait 2.3", "credit", "wait 4.9", "credit", "wait 6.2", "credit", "wait 3.7"},
         {"idle T 131/10", "resume T 131/27", "stop T 134/27"}},
        {"65.1 s, ticks held up by slow answers",
         "T",
         {"pause", "wait 5", "credit", "wait 35", "credit", "wait 25.1"},
         {"idle T 131/10", "resume T 131/75", "stop T 134/75"}},
        {"49.8 s, the pause answered after 30 s", "T", {"held pause 6", "wait 14.8"},
         {"idle T 131/10", "resume T 131/60", "stop T 134/60"}},
        {"17.1 s of a project that counts no idle time", "OFF", {"pause", "wait 2.3", "credit", "wait 14.8"},
         {"idle OFF 131/10", "resume OFF 131/10", "stop OFF 134/10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::World world;
        std::vector<std::string> steps = {std::string("web ") + c.task, "ticks 6", "wait 1.3"};
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        for (const char* step : {"resume", "wait 1", "credit", "wait 2", "stop"}) steps.push_back(step);
        for (const auto& step : steps) world.run(step);
        std::vector<std::string> actions;
        for (const auto& post : world.posts())
            if (post.rfind("sync", 0) != 0) actions.push_back(post);
        EXPECT_EQ(actions, c.posts);
    }
}

// An app slice goes out at the tick's poll (every third tick) once 15 s have passed since the last one. The one a
// pause cuts covers the work up to the pause's click alone and goes out at the first poll once work is back; the
// next one counts from the resume, so no slice covers the break.
TEST(BreakCreditTest, APauseEndsTheAppSliceRunningAtItsClick) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;   // after the slice at 30 s
        std::vector<std::string> slices;  // "at s: duration s" from 30 s on
    } cases[] = {
        {"paused 8.6 s into the slice, resumed after four ticks",
         {"wait 8.6", "pause", "ticks 4", "wait 1.2", "resume", "ticks 6"},
         {"30.0: 15", "69.8: 8", "84.8: 15"}},
        {"paused and resumed between two ticks", {"wait 8.6", "pause", "wait 10", "resume", "ticks 6"},
         {"30.0: 15", "58.6: 8", "73.6: 15"}},
        {"paused right after a slice: no slice holds the break", {"wait 0.6", "pause", "ticks 3", "resume", "ticks 6"},
         {"30.0: 15", "70.6: 15"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::World world;
        std::vector<std::string> slices;
        world.env().log_app_slice = [&](const std::string&, const capture::WindowInfo&, std::chrono::seconds duration) {
            std::ostringstream slice;
            slice << std::fixed << std::setprecision(1) << world.seconds() << ": " << duration.count();
            if (world.seconds() >= 30) slices.push_back(slice.str());
        };
        for (const char* step : {"web T", "ticks 6", "credit"}) world.run(step);
        for (const auto& step : c.steps) world.run(step);
        EXPECT_EQ(slices, c.slices);
    }
}

// A desktop for last_input_reader that answers what the test says and counts the looks for a source.
struct Desktop {
    platform::IdleTimeSource source = platform::IdleTimeSource::NoSource;
    bool input_feed = true;
    std::optional<std::uint64_t> idle_millis = 2500;
    int looks = 0;

    agent::IdleSourceProbe probe() {
        agent::IdleSourceProbe probe;
        probe.choose = [this](std::string* why) {
            ++looks;
            *why = source == platform::IdleTimeSource::NoSource ? "Wayland session and no idle time source"
                                                                : "Wayland session: idle time from the compositor";
            return source;
        };
        probe.reader = [this](platform::IdleTimeSource chosen) -> platform::CompositorIdleReader {
            EXPECT_EQ(chosen, source);
            return [this] { return idle_millis; };
        };
        probe.input_feed_available = [this] { return input_feed; };
        return probe;
    }
};

// A compositor that isn't up when the tracker starts: looked for once a minute of reads (the tracker reads on
// the ticks that count a session), never in between, and read from the look that finds it, with one line.
TEST(IdleSourceTest, AMissingCompositorIsLookedForOnceAMinuteUntilFound) {
    test::LogCapture log;
    test::SteppedClock clock;
    Desktop desktop;
    auto read = agent::last_input_reader(desktop.probe(), clock.fn(), clock.boot_fn());
    ASSERT_TRUE(read);
    EXPECT_EQ(desktop.looks, 1) << "the choice at the start";
    for (int i = 0; i < 26; ++i, clock.now += 5s) EXPECT_EQ(read().kind, agent::InputReading::Kind::NoSource) << i;
    EXPECT_EQ(desktop.looks, 3) << "at 60 s and 120 s";

    desktop.source = platform::IdleTimeSource::GnomeIdleMonitor;  // up at 130 s
    int found_after = 0;
    for (; found_after < 120 && read().kind == agent::InputReading::Kind::NoSource; clock.now += 5s) found_after += 5;
    EXPECT_EQ(found_after, 50) << "the next look, at 180 s";
    EXPECT_EQ(desktop.looks, 4);

    // From then on the compositor's count is read: the instant of the last input on the boot clock.
    clock.now += 5s;
    agent::InputReading reading = read();
    EXPECT_EQ(reading.kind, agent::InputReading::Kind::Told);
    EXPECT_EQ(reading.at, clock.boot() - 2500ms);
    desktop.idle_millis.reset();
    EXPECT_EQ(read().kind, agent::InputReading::Kind::NoAnswer) << "a failed read is no answer, not a lost source";
    clock.now += 10min;
    read();
    EXPECT_EQ(desktop.looks, 4) << "found once, never looked for again";
    EXPECT_NE(log.text().find("Wayland session: idle time from the compositor (found after the start)"),
              std::string::npos)
        << log.text();
}

// Only a Wayland session without a source looks again: the X11 feed, there or not, is the display's for good.
TEST(IdleSourceTest, TheInputFeedIsChosenOnce) {
    test::SteppedClock clock;
    for (bool feed : {true, false}) {
        SCOPED_TRACE(feed ? "the X11 feed" : "an X11 display without XInput 2.2");
        Desktop desktop{platform::IdleTimeSource::InputFeed, feed};
        auto read = agent::last_input_reader(desktop.probe(), clock.fn(), clock.boot_fn());
        EXPECT_EQ(static_cast<bool>(read), !feed) << "the feed's instant is the activity meter's";
        for (int i = 0; read && i < 60; ++i, clock.now += 5s)
            EXPECT_EQ(read().kind, agent::InputReading::Kind::NoSource);
        EXPECT_EQ(desktop.looks, 1);
    }
}

}  // namespace
}  // namespace ov
