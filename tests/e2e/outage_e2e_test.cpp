// The real program on the service's bad days, signed in from the keychain (runs under with-keyring.sh): a
// restart while the service is away still shows the session it counts, on the page and to get_session, with
// today's time on the task once the service is back; a pause the service is slow to answer counts no work
// after the member's click; a break killed while the service is away stays a break after the restart; a
// stop that could not reach the service leaves the session to be re-opened with its count once the service
// has closed it as abandoned; a stop whose connection breaks after the service applied it reaches the service
// once and is booked nowhere else; nothing is captured after a stop, however long the service is away; and a
// start-up finding the session of its record closed meanwhile (an agent killed offline, the session abandoned)
// books the record's count on a session it stops at once, then tracks nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "agent/counted_time.h"
#include "support/fake_service.h"
#include "support/keychain_sign_in.h"
#include "support/process.h"
#include "support/session_actions.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kMember = "member-demo";
constexpr const char* kSession = "/api/activity/session";

// The demo data, the demo member signed in from the keychain with a session the web app opened on one of
// the demo tasks, the session actions the service accepted, and agents of one home folder driven through
// WebKitWebDriver, started and killed in turn.
class OutageE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::demo_member_at_work(fake_));
        env_ = test::keychain_agent_environment(home_.path(), display_.name(), fake_.url());
    }

    void TearDown() override {
        agent_.reset();
        for (pid_t pid : running()) ::kill(pid, SIGKILL);
    }

    void start() {
        agent_ = std::make_unique<test::WebDriverSession>(ORVANE_AGENT_BIN, env_,
                                                          home_.file("driver-" + std::to_string(++runs_) + ".txt"));
        ASSERT_TRUE(agent_->ok()) << test::read_file(home_.file("driver-" + std::to_string(runs_) + ".txt"));
    }
    // Started, with the web app's session adopted and some work counted on it.
    void start_at_work() {
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(test::wait_until([&] { return actions_.first("sync").has_value(); }, 60s)) << log();
        std::uint64_t adopted = progress().active_seconds;
        ASSERT_TRUE(test::wait_until([&] { return progress().active_seconds >= adopted + 5; }, 30s)) << log();
    }
    void kill() {
        for (pid_t pid : running()) ::kill(pid, SIGKILL);
        ASSERT_TRUE(test::wait_until([&] { return running().empty(); }, 10s));
        agent_.reset();
    }
    std::vector<pid_t> running() { return test::processes_running(ORVANE_AGENT_BIN, "HOME=" + home_.path()); }

    std::string progress_file() { return home_.path() + "/.orvane/tracker-progress.json"; }
    agent::PersistedProgress progress() {
        return agent::load_progress(progress_file()).value_or(agent::PersistedProgress{});
    }
    // The progress record as stored, for what the counts above don't tell.
    json record() { return json::parse(test::read_file(progress_file()), nullptr, false); }
    std::string log() { return test::read_file(home_.path() + "/.orvane/agent.log"); }
    json session() { return agent_->invoke({{"cmd", "get_session"}})["value"]; }

    test::SessionActions actions_;
    test::FakeService fake_{actions_.options()};
    test::XvfbDisplay display_;
    test::TempDir home_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<test::WebDriverSession> agent_;
    int runs_ = 0;
};

TEST_F(OutageE2eTest, ARestartDuringAnOutageShowsTheSessionItCounts) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(agent_->invoke({{"cmd", "acknowledge_monitoring_notice"}, {"args", {{"noticeVersion", "2024-06"}}}})["value"],
              true);
    ASSERT_TRUE(test::wait_until([&] { return progress().active_seconds >= 5; }, 60s)) << log();

    fake_.set_outage(true);
    ASSERT_NO_FATAL_FAILURE(kill());
    agent::PersistedProgress before = progress();
    ASSERT_FALSE(before.session_id.empty());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(test::wait_until([&] { return log().find("Tracking session " + before.session_id) != std::string::npos; },
                                 30s))
        << log();

    json shown = session();
    EXPECT_EQ(shown["id"], before.session_id) << shown;
    EXPECT_EQ(shown["status"], "active") << shown;
    EXPECT_EQ(shown["taskId"], "task-demo-1") << shown;
    EXPECT_GE(shown.value("activeSeconds", 0u), before.active_seconds) << shown;

    // The page: the running clock with Pause and Stop while the lists can't load, never "No task selected".
    auto clock_running = [&] {
        return agent_->shows(".session-time") && agent_->shows(".session-pause") && agent_->shows(".session-stop") &&
               agent_->text_of(".session-label") == "Elapsed · Tracking";
    };
    EXPECT_TRUE(test::wait_until(clock_running, 30s)) << agent_->text_of(".session-label");
    EXPECT_FALSE(agent_->shows("[data-body=empty]")) << "No task selected while a session counts";
    // The task's time today can't be read: the clock shows the session's own count (its 1 h 30 min recorded
    // and what the agent counted on), never less, and offers no switch to a day it doesn't know.
    long long lowest = test::session_clock_seconds(*agent_);
    bool toggle = false;
    for (int look = 0; look < 10; ++look, std::this_thread::sleep_for(500ms)) {
        lowest = std::min(lowest, test::session_clock_seconds(*agent_));
        toggle = toggle || agent_->shows(".clock-toggle");
    }
    EXPECT_GE(lowest, static_cast<long long>(before.active_seconds)) << agent_->text_of(".session-time");
    EXPECT_FALSE(toggle);

    fake_.set_outage(false);
    auto back = std::chrono::steady_clock::now();
    EXPECT_TRUE(test::wait_until([&] { return agent_->shows(".task-row[data-task-id=task-demo-1]"); }, 40s))
        << agent_->text_of("body");
    EXPECT_TRUE(clock_running()) << agent_->text_of("body");
    EXPECT_EQ(session()["id"], before.session_id);

    // Back in reach, the clock shows the service's 30 minutes on the task today, counting on, and the toggle.
    EXPECT_TRUE(test::wait_until([&] { return agent_->shows(".clock-toggle"); }, 30s)) << agent_->text_of("body");
    long long today = test::session_clock_seconds(*agent_);
    auto since_back = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - back);
    EXPECT_GE(today, 1800) << agent_->text_of(".session-time");
    EXPECT_LE(today, 1800 + since_back.count() + 1) << agent_->text_of(".session-time");
}

TEST_F(OutageE2eTest, APauseTheServiceHoldsCountsNoWorkAfterTheClick) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(test::wait_until([&] { return progress().active_seconds >= 5; }, 60s)) << log();

    fake_.hold_session_action("idle", 8s);
    json paused = agent_->invoke({{"cmd", "pause_session"}});
    EXPECT_EQ(paused, (json{{"ok", true}, {"value", {{"success", true}}}}));
    // Two of the break's syncs after the answer.
    std::this_thread::sleep_for(45s);

    auto posts = fake_.requests("POST", kSession);
    auto pause = std::find_if(posts.begin(), posts.end(), [](const auto& r) { return r.json().value("action", "") == "idle"; });
    ASSERT_NE(pause, posts.end());
    std::uint64_t at_click = pause->json().value("activeSeconds", 0u);
    std::size_t later = 0;
    for (auto it = pause + 1; it != posts.end(); ++it, ++later)
        EXPECT_EQ(it->json().value("activeSeconds", 0u), at_click) << it->json();
    EXPECT_GE(later, 2u) << "the break's syncs";
    EXPECT_GE(posts.back().json().value("idleSeconds", 0u), pause->json().value("idleSeconds", 0u) + 30)
        << "the 8 s the pause took are the break's";
}

// Killed on a break while the service is away, started again while it still is: the progress record carries
// the break, so the restart counts none of the time as work and tells the page it is a break. Back online,
// the service still holds the break: its syncs keep the pause's active total, and so does the resume.
TEST_F(OutageE2eTest, ABreakKilledDuringAnOutageStaysABreakAfterTheRestart) {
    std::jthread member_at_work = test::member_at_work(display_.name());
    ASSERT_NO_FATAL_FAILURE(start_at_work());
    ASSERT_EQ(agent_->invoke({{"cmd", "pause_session"}}), (json{{"ok", true}, {"value", {{"success", true}}}}));
    ASSERT_TRUE(actions_.first("idle"));
    json paused = actions_.first("idle")->session;
    EXPECT_TRUE(test::wait_until([&] { return record().is_object() && record().value("on_break", false); }, 15s))
        << test::read_file(progress_file());

    fake_.set_outage(true);
    ASSERT_NO_FATAL_FAILURE(kill());
    agent::PersistedProgress before = progress();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(test::wait_until(
        [&] {
            auto now = progress();
            return now.idle_seconds >= before.idle_seconds + 10 || now.active_seconds >= before.active_seconds + 10;
        },
        45s))
        << "nothing counted after the restart\n" << log();
    agent::PersistedProgress offline = progress();
    EXPECT_EQ(offline.session_id, before.session_id);
    EXPECT_EQ(offline.active_seconds, before.active_seconds) << "the break counted as work";
    EXPECT_GE(offline.idle_seconds, before.idle_seconds + 10) << "the break not counted";
    EXPECT_EQ(agent_->invoke({{"cmd", "is_session_paused"}}), (json{{"ok", true}, {"value", true}}));
    json shown = session();
    EXPECT_EQ(shown["id"], before.session_id) << shown;
    EXPECT_EQ(shown["status"], "idle") << shown;

    std::size_t mark = actions_.size();
    fake_.set_outage(false);
    ASSERT_TRUE(test::wait_until([&] { return actions_.first("sync", mark).has_value(); }, 45s)) << log();
    json synced = actions_.first("sync", mark)->session;
    EXPECT_EQ(synced["status"], "idle") << synced;
    EXPECT_EQ(synced["activeSeconds"], paused["activeSeconds"]) << "the break's sync";
    EXPECT_GE(synced.value("idleSeconds", 0u), offline.idle_seconds) << synced;
    ASSERT_TRUE(test::wait_until([&] { return actions_.first("sync", mark + 1).has_value(); }, 30s))
        << "one sync of the break after the outage\n" << log();
    json held = fake_.open_session(kMember);
    EXPECT_EQ(held["status"], "idle") << held;
    EXPECT_EQ(held["activeSeconds"], paused["activeSeconds"]) << held;
    EXPECT_GT(held.value("idleSeconds", 0u), synced.value("idleSeconds", 0u)) << held;

    mark = actions_.size();
    ASSERT_EQ(agent_->invoke({{"cmd", "resume_session"}}), (json{{"ok", true}, {"value", {{"success", true}}}}));
    ASSERT_TRUE(actions_.first("resume", mark));
    json resumed = actions_.first("resume", mark)->session;
    EXPECT_EQ(resumed["id"], before.session_id);
    EXPECT_EQ(resumed["activeSeconds"], paused["activeSeconds"]) << "a break counts no active time";
    EXPECT_GE(resumed.value("idleSeconds", 0u), held.value("idleSeconds", 0u));
}

// The member stops while the service is away: the stop fails and the session is counted on. The service then
// closes it as abandoned, and once it is back the agent re-opens it with the time counted meanwhile.
TEST_F(OutageE2eTest, AStopThatFailedOfflineLeavesTheSessionToRecoverAfterAnAbandonment) {
    std::jthread member_at_work = test::member_at_work(display_.name());
    ASSERT_NO_FATAL_FAILURE(start_at_work());
    std::string counted = progress().session_id;

    fake_.set_outage(true);
    json stop = agent_->invoke({{"cmd", "stop_session"}});
    EXPECT_EQ(stop["value"].value("success", true), false) << stop;
    std::uint64_t at_stop = progress().active_seconds;
    ASSERT_TRUE(test::wait_until([&] { return progress().active_seconds >= at_stop + 15; }, 30s))
        << "counting ended with the failed stop\n" << log();
    EXPECT_EQ(progress().session_id, counted);

    ASSERT_TRUE(fake_.abandon_session(kMember));
    std::uint64_t offline = progress().active_seconds;
    std::size_t mark = actions_.size();
    fake_.set_outage(false);
    ASSERT_TRUE(test::wait_until([&] { return actions_.first("start", mark).has_value(); }, 40s))
        << "the abandoned session not re-opened\n" << log();
    json reopened = actions_.first("start", mark)->session;
    EXPECT_EQ(reopened["taskId"], "task-demo-1");
    EXPECT_GE(reopened.value("activeSeconds", 0u), offline);
    EXPECT_LT(reopened.value("activeSeconds", 0u), offline + 25);
    EXPECT_EQ(fake_.open_session(kMember)["id"], reopened["id"]);
    EXPECT_TRUE(test::wait_until([&] { return progress().session_id == reopened["id"]; }, 15s));
}

// The service applies the member's stop and the connection breaks before any byte of its answer: the stop reaches
// the service once, the member is told it failed in words, and the agent's next look finds the session closed, the
// stop that arrived, which it never books as another session.
TEST_F(OutageE2eTest, AStopWhoseConnectionBreaksAfterItWasAppliedReachesTheServiceOnce) {
    std::jthread member_at_work = test::member_at_work(display_.name());
    ASSERT_NO_FATAL_FAILURE(start_at_work());
    std::size_t posts_before = fake_.requests("POST", kSession).size();

    fake_.break_connection_after("POST", kSession, "stop");
    json stop = agent_->invoke({{"cmd", "stop_session"}});
    EXPECT_EQ(stop["value"].value("success", true), false) << stop;
    EXPECT_FALSE(stop["value"].value("error", "").empty()) << stop;
    EXPECT_TRUE(fake_.open_session(kMember).is_null()) << "the stop did not land";
    // The record goes once the stop is settled: the booking of a stop taken for not arrived comes before.
    EXPECT_TRUE(test::wait_until([&] { return !agent::load_progress(progress_file()).has_value(); }, 45s))
        << test::read_file(progress_file()) << log();

    auto all_posts = fake_.requests("POST", kSession);
    std::vector<std::string> after;
    std::string shown = "session POSTs from the stop on:\n";
    for (std::size_t i = posts_before; i < all_posts.size(); ++i) {
        std::string action = all_posts[i].json().value("action", "");
        if (action == "stop" || !after.empty()) after.push_back(action);
        shown += "  " + all_posts[i].body + "\n";
    }
    EXPECT_EQ(after, std::vector<std::string>{"stop"}) << shown << log();
    EXPECT_TRUE(fake_.open_session(kMember).is_null()) << fake_.open_session(kMember).dump();
}

// The member stops, then the service goes away at once: the stop went through, so no screenshot, app slice or
// address is taken for the stopped session while its polls fail, and no count of it is kept.
TEST_F(OutageE2eTest, NothingIsCapturedAfterAStopWhileTheServiceIsAway) {
    // A known application in front, so that the tracker takes an app slice every 15 s while it counts.
    std::string editor = home_.file("gedit");
    std::filesystem::copy_file(ORVANE_X_WINDOW_BIN, editor);
    ::chmod(editor.c_str(), 0755);
    test::ActiveWindow window(editor, {"--name", "notes.txt - gedit", "--class", "gedit", "Gedit"}, display_.name());
    std::jthread member_at_work = test::member_at_work(display_.name());
    ASSERT_NO_FATAL_FAILURE(start_at_work());
    ASSERT_TRUE(test::wait_until([&] { return log().find("Logged app slice: ") != std::string::npos; }, 40s)) << log();
    std::string stopped = progress().session_id;

    json stop = agent_->invoke({{"cmd", "stop_session"}});
    ASSERT_EQ(stop["value"].value("success", false), true) << stop;
    fake_.set_outage(true);
    std::size_t seen = log().size();
    // Two app slices' time and more, with every poll failing.
    std::this_thread::sleep_for(40s);
    std::string after = log().substr(seen);
    EXPECT_EQ(after.find("App/URL upload failed"), std::string::npos) << after;
    EXPECT_EQ(after.find("Logged app slice"), std::string::npos) << after;
    EXPECT_EQ(test::read_file(home_.path() + "/.orvane/pending-events.jsonl").find(stopped), std::string::npos)
        << "captures queued for the stopped session";
    EXPECT_FALSE(std::filesystem::exists(progress_file())) << test::read_file(progress_file());
}

// Killed while counting through an outage in which the service closed the session as abandoned, started again
// with the service back: the record's count is booked (a start with its totals, stopped at once with the same
// ones), and nothing more is counted, synced or captured for any session, though the member works on in front
// of a window: the record's session is over and nobody started another, so what the agent counted or captured
// now would be tracking nobody asked for.
TEST_F(OutageE2eTest, AStartUpBooksTheCountOfASessionClosedMeanwhileAndTracksNothing) {
    std::string editor = home_.file("gedit");
    std::filesystem::copy_file(ORVANE_X_WINDOW_BIN, editor);
    ::chmod(editor.c_str(), 0755);
    test::ActiveWindow window(editor, {"--name", "notes.txt - gedit", "--class", "gedit", "Gedit"}, display_.name());
    std::jthread member_at_work = test::member_at_work(display_.name());
    constexpr const char* kEvents = "/api/activity/events";
    auto uploaded = [&](const std::string& type) {
        for (const auto& upload : fake_.requests("POST", kEvents))
            for (const auto& event : upload.json().value("events", json::array()))
                if (event.value("type", "") == type) return true;
        return false;
    };
    // The captures the restart must not make are ones this agent makes on this display: without them the
    // silence after the restart would prove nothing.
    ASSERT_NO_FATAL_FAILURE(start_at_work());
    ASSERT_TRUE(test::wait_until([&] { return uploaded("app") && uploaded("screenshot"); }, 40s)) << log();
    std::string counted = progress().session_id;

    fake_.set_outage(true);
    std::uint64_t at_outage = progress().active_seconds;
    ASSERT_TRUE(test::wait_until([&] { return progress().active_seconds >= at_outage + 15; }, 30s))
        << "nothing counted offline\n" << log();
    ASSERT_NO_FATAL_FAILURE(kill());
    agent::PersistedProgress offline = progress();
    ASSERT_EQ(offline.session_id, counted);
    ASSERT_EQ(offline.task_id, "task-demo-1");
    ASSERT_TRUE(fake_.abandon_session(kMember));
    // The app slices that failed offline wait in the queue; sent again after the restart they are the first
    // run's captures, so they are the only uploads the restart may make.
    std::vector<json> queued;
    std::istringstream lines(test::read_file(home_.path() + "/.orvane/pending-events.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        json batch = json::parse(line, nullptr, false);
        if (batch.is_object() && batch.value("session_id", "") == counted)
            for (const auto& event : batch.value("events", json::array())) queued.push_back(event);
    }

    std::size_t mark = actions_.size();
    std::size_t posts_before = fake_.requests("POST", kSession).size();
    std::size_t uploads_before = fake_.requests("POST", kEvents).size();
    std::size_t log_before = log().size();
    fake_.set_outage(false);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(test::wait_until([&] { return actions_.first("start", mark).has_value(); }, 40s))
        << "the record's count never reached the service\n" << log();
    // Long enough for syncs, a screenshot and app slices, had the agent gone on tracking.
    std::this_thread::sleep_for(45s);

    auto all_posts = fake_.requests("POST", kSession);
    std::vector<json> posts;
    std::string shown = "session POSTs after the restart:\n";
    for (std::size_t i = posts_before; i < all_posts.size(); ++i) {
        posts.push_back(all_posts[i].json());
        shown += "  " + all_posts[i].body + "\n";
    }
    auto start = std::find_if(posts.begin(), posts.end(), [](const json& p) { return p.value("action", "") == "start"; });
    ASSERT_NE(start, posts.end()) << shown << log();
    EXPECT_EQ((*start)["taskId"], "task-demo-1") << shown;
    EXPECT_GE(start->value("activeSeconds", 0u), offline.active_seconds) << shown;
    EXPECT_LT(start->value("activeSeconds", 0u), offline.active_seconds + 25) << shown;
    EXPECT_GE(start->value("idleSeconds", 0u), offline.idle_seconds) << shown;
    auto stop = std::next(start);
    if (stop == posts.end() || stop->value("action", "") != "stop") {
        ADD_FAILURE() << "the booking is not stopped at once\n" << shown;
    } else {
        EXPECT_EQ((*stop)["activeSeconds"], (*start)["activeSeconds"]) << shown;
        EXPECT_EQ((*stop)["idleSeconds"], (*start)["idleSeconds"]) << shown;
        ++stop;
    }
    EXPECT_EQ(std::count_if(stop, posts.end(), [](const json& p) { return p.value("action", "") == "sync"; }), 0)
        << "synced after the booking\n" << shown;
    EXPECT_EQ(std::distance(stop, posts.end()), 0) << "session actions after the booking\n" << shown;

    json held = fake_.open_session(kMember);
    EXPECT_TRUE(held.is_null()) << "the service holds an open session: " << held.dump();
    auto booked = actions_.first("start", mark);
    auto stopped = actions_.first("stop", mark);
    if (booked && stopped) {
        EXPECT_EQ(stopped->session["id"], booked->session["id"]) << "the stop closed another session";
    }

    auto uploads = fake_.requests("POST", kEvents);
    for (std::size_t i = uploads_before; i < uploads.size(); ++i) {
        json body = uploads[i].json();
        std::string session = body.value("sessionId", "");
        for (const auto& event : body.value("events", json::array())) {
            std::string type = event.value("type", "");
            auto first_run = std::find(queued.begin(), queued.end(), event);
            EXPECT_TRUE(session == counted && type != "screenshot" && first_run != queued.end())
                << "a capture after the restart: " << type << " of session " << session << " (the first run counted "
                << counted << "; " << queued.size() << " of the events it queued not sent again yet)";
            if (first_run != queued.end()) queued.erase(first_run);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(progress_file())) << test::read_file(progress_file());
    if (HasFailure()) {
        std::string text = log();
        std::cout << "agent log after the restart:\n" << text.substr(std::min(log_before, text.size())) << std::flush;
    }
}

}  // namespace
}  // namespace ov
