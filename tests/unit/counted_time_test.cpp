// Counted time: the credit rule on a stepped clock, the progress file's bytes, its readers and the merge of
// a stored record into freshly read bases, and forgetting the local session.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

#include "agent/controller.h"
#include "agent/counted_time.h"
#include "agent/idle_detection.h"
#include "support/controller_fixture.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using agent::PersistedProgress;
using nlohmann::json;

class CountedTimeTest : public ::testing::Test {
protected:
    void adopt(const std::string& session_id) {
        std::lock_guard lock(controller_->session_id_mutex);
        controller_->current_session_id = session_id;
    }

    // Saves the tracker's totals for a task: `active` and `idle` as bases, nothing counted on top.
    static void save(agent::AgentController& controller, const std::string& task, std::uint64_t active,
                     std::uint64_t idle) {
        agent::TrackerState state;
        state.task_id = task;
        state.active_base = active;
        state.idle_base = idle;
        agent::save_progress(controller, state);
    }

    test::TempDir dir_;
    std::shared_ptr<agent::AgentController> controller_ = test::controller_for(dir_);
    test::SteppedClock clock_;
};

TEST(CreditRule, CreditsWholeSecondsUpToTwentyAndKeepsTheRestOnlyWithinThem) {
    struct Case {
        std::chrono::milliseconds elapsed;
        std::uint64_t credit;
        std::chrono::milliseconds rest_kept;  // now - mark afterwards
    } cases[] = {
        {12300ms, 12, 300ms}, {20000ms, 20, 0ms}, {20400ms, 20, 0ms}, {95000ms, 20, 0ms},
        {-3000ms, 0, 0ms},  // the mark lies after now
        {999ms, 0, 999ms},
    };
    for (const auto& c : cases) {
        agent::Instant now{1h};
        agent::Instant mark = now - c.elapsed;
        EXPECT_EQ(agent::apply_credit_rule(mark, now), c.credit) << c.elapsed.count();
        EXPECT_EQ(now - mark, c.rest_kept) << c.elapsed.count();
    }
}

TEST(TrackerStateStart, EverythingIsDueAtOnceAndTheAppSliceIntervalHasPassed) {
    agent::Instant start{1h};
    auto state = agent::make_tracker_state(start);
    EXPECT_EQ(state.last_app_slice, start - 15s);
    for (auto instant : {state.next_screenshot, state.next_queue_flush, state.next_sync, state.last_active_mark,
                         state.next_classifications_refresh, state.next_scoring_refresh})
        EXPECT_EQ(instant, start);
    EXPECT_EQ(state.poll_counter, 4294967295u);
    EXPECT_TRUE(state.session_changed);
    EXPECT_EQ(state.idle_allowance, 60u);
    // Right after the clock's zero the slice can't lie 15 s back.
    EXPECT_EQ(agent::make_tracker_state(agent::Instant{4s}).last_app_slice, agent::Instant{});
}

TEST_F(CountedTimeTest, ActiveCreditsAddUpAcrossTicksAndReachTheFile) {
    adopt("s-1");
    auto state = agent::make_tracker_state(clock_.now);
    state.task_id = "T";
    state.project_id = "P";
    state.idle_allowance = 450;
    state.active_base = 100;
    state.idle_base = 7;
    // Three ticks of 5.4 s: the sub-second rests add up to a further second on the third.
    for (int i = 0; i < 3; ++i) {
        clock_.now += 5400ms;
        agent::credit_active_time(*controller_, state, clock_.fn());
    }
    EXPECT_EQ(state.active_delta, 16u);
    EXPECT_EQ(test::read_file(controller_->progress_file),
              R"({"session_id":"s-1","task_id":"T","active_seconds":116,"idle_seconds":7,"project_id":"P",)"
              R"("idle_time_seconds":450,"disable_idle_time":false})");
    auto snapshot = agent::session_snapshot(*controller_);
    EXPECT_EQ(snapshot.task_id, "T");
    EXPECT_EQ(snapshot.active_seconds, 116u);
}

TEST_F(CountedTimeTest, ABreakCreditsIdleTimeUnlessTheProjectCountsNone) {
    adopt("s-1");
    for (bool disable_idle : {false, true}) {
        auto state = agent::make_tracker_state(clock_.now);
        state.idle_base = 10;
        state.disable_idle = disable_idle;
        clock_.now += 8s;
        agent::credit_break(*controller_, state, agent::TrackerEnv{.clock = clock_.fn()});
        EXPECT_EQ(state.idle_delta, disable_idle ? 0u : 8u);
        EXPECT_EQ(state.active_delta, 0u);
        EXPECT_EQ(state.last_active_mark, clock_.now) << "the break's time is used up either way";
        EXPECT_EQ(test::read_file(controller_->progress_file),
                  format(R"({"session_id":"s-1","task_id":null,"active_seconds":0,"idle_seconds":{},)"
                         R"("idle_time_seconds":60,"disable_idle_time":{},"on_break":true})",
                         disable_idle ? 10 : 18, disable_idle))
            << "the record says the session is on a break";
    }
}

TEST_F(CountedTimeTest, SaveWritesTheExactRecordOwnerOnlyAndNothingWithoutASession) {
    save(*controller_, "T", 5, 1);
    EXPECT_FALSE(path_exists(controller_->progress_file));
    EXPECT_EQ(agent::session_snapshot(*controller_).active_seconds, 5u) << "the snapshot follows all the same";

    adopt("s-\"1\"");
    save(*controller_, "", 18446744073709551615u, 0);
    EXPECT_EQ(test::read_file(controller_->progress_file),
              R"({"session_id":"s-\"1\"","task_id":null,"active_seconds":18446744073709551615,"idle_seconds":0,)"
              R"("idle_time_seconds":60,"disable_idle_time":false})");
    EXPECT_EQ(agent::session_snapshot(*controller_).task_id, std::nullopt);
    struct stat st{};
    ASSERT_EQ(::stat(controller_->progress_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A member away keeps the totals where they are: the record isn't written again until they move, and a
// record removed by a reset is written afresh.
TEST_F(CountedTimeTest, TheSameRecordIsWrittenOnceUntilTheTotalsMove) {
    adopt("s-1");
    auto state = agent::make_tracker_state(clock_.now);
    auto written = [&] {
        struct stat st{};
        return ::stat(controller_->progress_file.c_str(), &st) == 0 ? std::optional<ino_t>(st.st_ino) : std::nullopt;
    };
    agent::save_progress(*controller_, state);
    auto first = written();
    ASSERT_TRUE(first);
    state.run_seconds = 30;  // time away, in neither total
    agent::save_progress(*controller_, state);
    EXPECT_EQ(written(), first) << "the same record again";
    EXPECT_EQ(agent::session_snapshot(*controller_).open_run_seconds, 30u) << "the snapshot follows all the same";
    state.active_delta = 5;
    agent::save_progress(*controller_, state);
    EXPECT_NE(written(), first);
    EXPECT_EQ(agent::load_progress(controller_->progress_file)->active_seconds, 5u);

    agent::reset_session_state(*controller_, state, clock_.fn());
    EXPECT_FALSE(written());
    state.active_delta = 5;
    agent::save_progress(*controller_, state);
    EXPECT_EQ(agent::load_progress(controller_->progress_file)->active_seconds, 5u) << "written again after a reset";
}

TEST_F(CountedTimeTest, TwoControllersSavingToOneFileNeverLeaveATornRecord) {
    // An old controller's last tick and the new controller's first write the same file under different locks.
    auto other = test::controller_for(dir_);
    adopt("session-of-the-old-controller");
    {
        std::lock_guard lock(other->session_id_mutex);
        other->current_session_id = "new";
    }
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, seen{0};
    std::thread reader([&] {
        while (!done) {
            int error = 0;
            auto text = read_whole_file(controller_->progress_file, &error);
            if (!text) continue;
            ++seen;
            if (!agent::parse_progress(*text)) ++torn;
        }
    });
    auto writer = [](agent::AgentController& c, std::string task) {
        for (std::uint64_t i = 0; i < 1000; ++i) save(c, task, i * 1000003, i);
    };
    std::thread a(writer, std::ref(*controller_), std::string(300, 'a'));
    std::thread b(writer, std::ref(*other), "");
    a.join();
    b.join();
    done = true;
    reader.join();
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) files.push_back(entry.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"tracker-progress.json"}) << "no temporary file is left behind";
}

TEST(LoadProgress, AcceptsOnlyWholeWellTypedRecords) {
    PersistedProgress full{"s-1", "T", 500, 20};
    PersistedProgress no_task{"s-1", std::nullopt, 500, 20};
    auto with_owed = [](PersistedProgress record, agent::OwedCounts owed) {
        record.owed_counts = std::move(owed);
        return record;
    };
    auto with_actions = [](PersistedProgress record, std::optional<agent::RecordedAction> unsettled,
                           std::optional<agent::RecordedAction> late) {
        record.unsettled_action = std::move(unsettled);
        record.late_action = std::move(late);
        return record;
    };
    struct Case {
        std::string text;
        std::optional<PersistedProgress> expected;
    } cases[] = {
        {R"({"session_id":"s-1","task_id":"T","active_seconds":500,"idle_seconds":20})", full},
        {R"( {"idle_seconds":20,"active_seconds":500,"task_id":null,"session_id":"s-1"} )" "\n", no_task},
        {R"({"session_id":"s-1","active_seconds":500,"idle_seconds":20})", no_task},
        {R"({"session_id":"s-1","task_id":"T","active_seconds":500,"idle_seconds":20,"extra":[1]})", full},
        // The project and the task's idle settings a restart needs; mistyped or half there, they are left out.
        {R"({"session_id":"s-1","task_id":null,"active_seconds":500,"idle_seconds":20,"project_id":"P",)"
         R"("idle_time_seconds":450,"disable_idle_time":true})",
         PersistedProgress{"s-1", std::nullopt, 500, 20, "P", agent::StoredIdleSettings{450, true}}},
        {R"({"session_id":"s-1","task_id":"T","active_seconds":500,"idle_seconds":20,"project_id":7,)"
         R"("idle_time_seconds":-1,"disable_idle_time":false})",
         full},
        {R"({"session_id":"s-1","task_id":"T","active_seconds":500,"idle_seconds":20,"project_id":"",)"
         R"("idle_time_seconds":450})",
         full},
        // A session on a break says so; anything but true is no break.
        {R"({"session_id":"s-1","task_id":"T","active_seconds":500,"idle_seconds":20,"on_break":true})",
         PersistedProgress{"s-1", "T", 500, 20, std::nullopt, std::nullopt, true}},
        {R"({"session_id":"s-1","task_id":"T","active_seconds":500,"idle_seconds":20,"on_break":"true"})", full},
        // Whose time it is, and a stop still owed (and whether it went out unanswered, which only an owed stop
        // can have).
        {R"({"session_id":"s-1","task_id":"T","active_seconds":500,"idle_seconds":20,"account_id":"u-1",)"
         R"("stop_owed":true,"stop_unanswered":true})",
         PersistedProgress{"s-1", "T", 500, 20, std::nullopt, std::nullopt, false, "u-1", true, true}},
        {R"({"session_id":"s-1","task_id":"T","active_seconds":500,"idle_seconds":20,"account_id":"",)"
         R"("stop_owed":1,"stop_unanswered":true,"booking_unanswered":true})",
         full},
        // A booking of the owed stop's time whose answer never came.
        {R"({"session_id":"s-1","task_id":"T","active_seconds":500,"idle_seconds":20,"stop_owed":true,)"
         R"("booking_unanswered":true})",
         PersistedProgress{"s-1", "T", 500, 20, std::nullopt, std::nullopt, false, std::nullopt, true, false, true}},
        // An earlier session's count still to be booked, kept beside the record (the single one older records
        // kept, or each of the list); one that names nothing to book it on, or no count, is left out and the
        // record stands.
        {R"({"session_id":"s-1","task_id":"T","active_seconds":500,"idle_seconds":20,"owed_booking":)"
         R"({"session_id":"s-0","task_id":"U","project_id":null,"active_seconds":155,"idle_seconds":10}})",
         with_owed(full, {{"s-0", "U", std::nullopt, 155, 10}})},
        {R"({"session_id":"s-1","task_id":"T","active_seconds":500,"idle_seconds":20,"owed_booking":)"
         R"({"session_id":"s-0","project_id":"P","active_seconds":80,"idle_seconds":0}})",
         with_owed(full, {{"s-0", std::nullopt, "P", 80, 0}})},
        {R"({"session_id":"s-1","task_id":"T","active_seconds":500,"idle_seconds":20,"owed_counts":[)"
         R"({"session_id":"s-0","task_id":"U","project_id":null,"active_seconds":155,"idle_seconds":10,"why":"stop"},)"
         R"({"session_id":"s-9","task_id":null,"active_seconds":1,"idle_seconds":0},)"
         R"({"session_id":"s-2","project_id":"P","active_seconds":80,"idle_seconds":0,"why":7}]})",
         with_owed(full, {{"s-0", "U", std::nullopt, 155, 10, agent::OwedWhy::StopUndelivered},
                          {"s-2", std::nullopt, "P", 80, 0}})},
        {R"({"session_id":"s-1","task_id":"T","active_seconds":500,"idle_seconds":20,"owed_counts":{}})", full},
        // The member's pause or resume still to be settled, with its counters and its click on both clocks; one
        // that is no pause or resume, or lacks a member, is left out and the record stands.
        {R"({"session_id":"s-1","task_id":"T","active_seconds":500,"idle_seconds":20,"unsettled_action":)"
         R"({"action":"idle","session_id":"s-1","active_seconds":490,"idle_seconds":20,"answers":1,)"
         R"("click_ns":7000000000,"click_boot_ns":9000000000},"late_action":)"
         R"({"action":"resume","session_id":"","active_seconds":480,"idle_seconds":20,"answers":0,)"
         R"("click_ns":6000000000,"click_boot_ns":8000000000}})",
         with_actions(full, agent::RecordedAction{"idle", "s-1", 490, 20, 1, 7000000000, 9000000000},
                      agent::RecordedAction{"resume", "", 480, 20, 0, 6000000000, 8000000000})},
        {R"({"session_id":"s-1","task_id":"T","active_seconds":500,"idle_seconds":20,"unsettled_action":)"
         R"({"action":"stop","session_id":"s-1","active_seconds":490,"idle_seconds":20,"answers":1,)"
         R"("click_ns":7,"click_boot_ns":9},"late_action":)"
         R"({"action":"idle","session_id":"s-1","active_seconds":490,"idle_seconds":20,"answers":0,"click_ns":7}})",
         full},
        {R"({"session_id":"s-1","task_id":"T","active_seconds":500,"idle_seconds":20,"owed_booking":)"
         R"({"session_id":"s-0","task_id":null,"active_seconds":155,"idle_seconds":10}})",
         full},
        {R"({"session_id":"s-1","task_id":"T","active_seconds":500,"idle_seconds":20,"owed_booking":)"
         R"({"session_id":"s-0","task_id":"U","active_seconds":-1,"idle_seconds":10}})",
         full},
        {R"({"session_id":"s-1","task_id":"T","active_seconds":500,"idle_seconds":20,"owed_booking":"s-0"})", full},
        {R"(["s-1","T",500,20])", full},
        {R"(["s-1",null,500,20])", no_task},
        {R"(["s-1","T",500])", std::nullopt},
        {R"(["s-1","T",500,20,0])", std::nullopt},
        {R"({"session_id":"s-1","session_id":"s-2","active_seconds":500,"idle_seconds":20})", std::nullopt},
        {R"({"session_id":"s-1","active_seconds":500,"idle_seconds":-1})", std::nullopt},
        {R"({"session_id":"s-1","active_seconds":5.0,"idle_seconds":20})", std::nullopt},
        {R"({"session_id":"s-1","active_seconds":1e3,"idle_seconds":20})", std::nullopt},
        {R"({"session_id":"s-1","active_seconds":"5","idle_seconds":20})", std::nullopt},
        {R"({"session_id":"s-1","active_seconds":18446744073709551616,"idle_seconds":20})", std::nullopt},
        {R"({"session_id":"s-1","task_id":5,"active_seconds":500,"idle_seconds":20})", std::nullopt},
        {R"({"session_id":1,"active_seconds":500,"idle_seconds":20})", std::nullopt},
        {R"({"session_id":"s-1","active_seconds":500})", std::nullopt},
        {R"({"session_id":"s-1","active_seconds":500,"idle_seconds":20} x)", std::nullopt},
        {R"({"session_id":"s-1","active_seconds":500,"idle_seconds":20}{})", std::nullopt},
        {std::string(R"({"session_id":"s-1","active_seconds":500,"idle_seconds":20})") + '\0' + " {}", std::nullopt},
        {"", std::nullopt},
        {"\"s-1\"", std::nullopt},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        test::write_file(dir.file("p.json"), c.text);
        EXPECT_EQ(agent::load_progress(dir.file("p.json")), c.expected) << c.text;
    }
    EXPECT_EQ(agent::load_progress(dir.file("missing.json")), std::nullopt);
    // Written and read back whole, the member's actions with it.
    auto acted = with_actions(full, agent::RecordedAction{"idle", "s-1", 490, 20, 1, 7, 9},
                              agent::RecordedAction{"resume", "s-1", 480, 20, 0, 6, 8});
    EXPECT_EQ(agent::parse_progress(agent::progress_json(acted)), acted);
}

TEST(OwedCounts, EachCountIsItsOwnEntryAndASessionsEntryOnlyRises) {
    using agent::OwedCount;
    agent::OwedCounts owed;
    // A count equal to what the service holds takes no place of another: both stay, in the order owed.
    EXPECT_TRUE(agent::owe_count(owed, {"s-u", "U", std::nullopt, 700, 70}));
    EXPECT_TRUE(agent::owe_count(owed, {"s-t", "T", std::nullopt, 115, 10, agent::OwedWhy::StopUndelivered}));
    // Nothing counted, or nothing to book it on, is not owed.
    EXPECT_FALSE(agent::owe_count(owed, {"s-0", "T", std::nullopt, 0, 0}));
    EXPECT_FALSE(agent::owe_count(owed, {"s-0", std::nullopt, std::nullopt, 5, 0}));
    // The same session's count again rises to the larger of each, never lower.
    EXPECT_FALSE(agent::owe_count(owed, {"s-t", "T", std::nullopt, 110, 10}));
    EXPECT_TRUE(agent::owe_count(owed, {"s-t", "T", std::nullopt, 112, 12}));
    EXPECT_TRUE(agent::owe_count(owed, {"s-t2", "T", std::nullopt, 90, 30}));
    ASSERT_EQ(owed.size(), 3u);
    EXPECT_EQ(owed[1], (OwedCount{"s-t", "T", std::nullopt, 115, 12, agent::OwedWhy::StopUndelivered}));

    // Written and read back whole, beside the record.
    PersistedProgress record{"s-1", "T", 500, 20};
    record.owed_counts = owed;
    EXPECT_EQ(agent::parse_progress(agent::progress_json(record)), record);

    // A task's counts go on as one, the larger of each, and leave the list; others stay.
    EXPECT_EQ(agent::owed_on_task(owed, std::string("T")), (OwedCount{"s-t", "T", std::nullopt, 115, 30,
                                                                      agent::OwedWhy::StopUndelivered}));
    EXPECT_EQ(agent::take_owed_on_task(owed, std::nullopt), std::nullopt);
    EXPECT_TRUE(agent::take_owed_on_task(owed, std::string("T")));
    EXPECT_EQ(owed, (agent::OwedCounts{{"s-u", "U", std::nullopt, 700, 70}}));
}

TEST(MergeProgress, RaisesTheBasesOnlyForTheSameSessionAndTaskAndCountsOwnDeltasOnce) {
    struct Case {
        const char* name;
        std::string task;                 // of the adopted session
        std::uint64_t base, delta;        // active; idle uses base / 2 and delta / 3
        std::optional<PersistedProgress> stored;
        std::uint64_t active_total, idle_total;
    } cases[] = {
        {"nothing stored", "T", 480, 0, std::nullopt, 480, 240},
        {"file ahead", "T", 480, 0, PersistedProgress{"s-1", "T", 500, 250}, 500, 250},
        {"server ahead", "T", 480, 0, PersistedProgress{"s-1", "T", 400, 100}, 480, 240},
        {"other session", "T", 480, 0, PersistedProgress{"s-2", "T", 500, 250}, 480, 240},
        {"other task", "T", 480, 0, PersistedProgress{"s-1", "U", 500, 250}, 480, 240},
        {"null task, no task", "", 480, 0, PersistedProgress{"s-1", std::nullopt, 500, 250}, 500, 250},
        {"null task, a task", "T", 480, 0, PersistedProgress{"s-1", std::nullopt, 500, 250}, 480, 240},
        {"empty task text, no task", "", 480, 0, PersistedProgress{"s-1", "", 500, 250}, 500, 250},
        // After a recovery carried 1000 s the tick keeps its 15 s delta while it reads the bases again, and
        // the file already holds that delta: the total stays carried + 15.
        {"after recovery", "T", 1000, 15, PersistedProgress{"s-1", "T", 1015, 505}, 1015, 505},
        {"after recovery, file ahead", "T", 1000, 15, PersistedProgress{"s-1", "T", 1100, 600}, 1100, 600},
    };
    for (const auto& c : cases) {
        agent::TrackerState state;
        state.session_id = "s-1";
        state.task_id = c.task;
        state.active_base = c.base;
        state.active_delta = c.delta;
        state.idle_base = c.base / 2;
        state.idle_delta = c.delta / 3;
        agent::merge_progress(state, c.stored);
        EXPECT_EQ(state.active_total(), c.active_total) << c.name;
        EXPECT_EQ(state.idle_total(), c.idle_total) << c.name;
        EXPECT_EQ(state.active_delta, c.delta) << c.name;
    }
}

TEST_F(CountedTimeTest, ResetForgetsTheCountingTheSnapshotTheIdleStageAndTheFile) {
    adopt("s-1");
    auto state = agent::make_tracker_state(clock_.now);
    state.session_id = "s-1";
    state.project_id = "P";
    state.tracking = true;
    state.task_id = "T";
    state.active_base = state.active_delta = state.idle_base = state.idle_delta = 9;
    state.disable_idle = true;
    state.idle_allowance = 300;
    save(*controller_, "T", 18, 18);
    {
        std::lock_guard lock(controller_->idle_stage_mutex);
        controller_->idle_stage = 2;
    }
    clock_.now += 42s;
    agent::reset_session_state(*controller_, state, clock_.fn());
    EXPECT_EQ(state.task_id, "");
    EXPECT_EQ(state.active_total() + state.idle_total() + state.active_delta + state.idle_delta, 0u);
    EXPECT_FALSE(state.disable_idle);
    EXPECT_EQ(state.idle_allowance, 60u);
    EXPECT_EQ(state.last_active_mark, clock_.now);
    EXPECT_EQ(state.session_id, "s-1") << "the caller's to change";
    EXPECT_EQ(state.project_id, "P");
    EXPECT_TRUE(state.tracking);
    auto snapshot = agent::session_snapshot(*controller_);
    EXPECT_EQ(snapshot.task_id, std::nullopt);
    EXPECT_EQ(snapshot.active_seconds + snapshot.idle_seconds, 0u);
    EXPECT_EQ(controller_->idle_stage, 0);
    EXPECT_FALSE(path_exists(controller_->progress_file));
    agent::reset_session_state(*controller_, state, clock_.fn());  // no file: nothing to complain about
}

TEST_F(CountedTimeTest, SessionCounterReadersTakeOnlyNonNegativeIntegers) {
    controller_->org_idle_threshold = 75;
    struct Case {
        const char* session;
        std::uint64_t active, idle, allowance;
    } cases[] = {
        {R"({"activeSeconds":120,"idleSeconds":30,"idleTimeSeconds":300})", 120, 30, 300},
        {R"({"activeSeconds":-5,"idleSeconds":2.5,"idleTimeSeconds":0})", 0, 0, 0},
        {R"({"activeSeconds":"120","idleSeconds":null,"idleTimeSeconds":"300"})", 0, 0, 75},
        {R"({"activeSeconds":1e2,"idleTimeSeconds":-1})", 0, 0, 75},
        {R"([120])", 0, 0, 75},
        {"null", 0, 0, 75},
    };
    for (const auto& c : cases) {
        auto session = json::parse(c.session);
        EXPECT_EQ(agent::session_active_seconds(session), c.active) << c.session;
        EXPECT_EQ(agent::session_idle_seconds(session), c.idle) << c.session;
        EXPECT_EQ(agent::session_idle_allowance(session, *controller_), c.allowance) << c.session;
    }
}

}  // namespace
}  // namespace ov
