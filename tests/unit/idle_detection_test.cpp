// Idle detection on a stepped clock: the stage of a run at the edges of each threshold, and what one credit
// does with the time after the member's last input, with the lock read only when there is input to judge.
#include <gtest/gtest.h>

#include "agent/controller.h"
#include "agent/idle_detection.h"
#include "support/controller_fixture.h"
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
        capture::set_last_input(meter(), clock_.now);
    }
    capture::ActivityMeterState& meter() { return *controller_->activity_meter; }
    agent::IdleVerdict credit() {
        auto verdict = agent::credit_counted_time(*controller_, state_, clock_.fn(), locked_);
        clock_.now += 5s;
        return verdict;
    }

    test::TempDir dir_;
    std::shared_ptr<agent::AgentController> controller_ = test::controller_for(dir_);
    test::SteppedClock clock_;
    agent::TrackerState state_ = agent::make_tracker_state(clock_.now);
    int lock_reads_ = 0;
    bool screen_locked_ = false;
    agent::LockReader locked_ = [this] {
        ++lock_reads_;
        return screen_locked_;
    };
};

TEST_F(IdleCreditTest, TheTimeAfterTheLastInputIsHeldAndInputTurnsItIntoWork) {
    capture::set_last_input(meter(), clock_.now + 2300ms);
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

    capture::set_last_input(meter(), clock_.now);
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
        capture::set_last_input(meter(), clock_.now);
        if (credit() == agent::IdleVerdict::AwayTooLong) break;
    }
    EXPECT_EQ(lock_reads_, 41) << "one read a tick with input, from 100 s to 300 s after the start";
    EXPECT_EQ(state_.idle_delta, 300u) << "the run from the agent's start, the lock screen's input left out";
    EXPECT_EQ(controller_->idle_stage, agent::kIdleStopStage);
}

}  // namespace
}  // namespace ov
