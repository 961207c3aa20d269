// Work sessions through dispatch_command and the fake service: the bodies sent, the gates of a start, the
// operations on the controller's flags and the answers the page receives.
#include <gtest/gtest.h>

#include <thread>

#include <cstdlib>
#include <future>
#include <utility>

#include "agent/controller.h"
#include "agent/idle_detection.h"
#include "agent/session_ops.h"
#include "agent/tracker.h"
#include "client/api/session.h"
#include "client/api/task_time.h"
#include "commands.h"
#include "platform/time_zone.h"
#include "state.h"
#include "support/api_fixture.h"
#include "support/controller_fixture.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using nlohmann::json;

constexpr const char* kSession = "/api/activity/session";
constexpr const char* kZone = R"("timeZone":"Europe/Paris")";

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", ":Europe/Paris", 1);
        member_ = fake_.add_member({.email = "ada@orvane.test", .password = "pw"}).id;
        AgentConfig config;
        config.api_url = config.auth_url = config.identity_url = fake_.url();
        config.classifications_file = dir_.file("classifications.json");
        config.queue_file = dir_.file("pending-events.jsonl");
        auto http = std::get<std::shared_ptr<client::HttpClient>>(client::make_http_client(15s));
        state_ = make_app_state(config, http, nullptr, 0);
        state_->activity_meter->feed = nullptr;  // no desktop input in these tests
        state_->status_listeners->append([this](std::string t) {
            std::lock_guard lock(statuses_mutex_);
            statuses_.push_back(t);
        });
        state_->controller->landed_actions->append([this](std::string t) {
            std::lock_guard lock(statuses_mutex_);
            landed_.push_back(t);
        });
        dispatcher_.state = state_;
        dispatcher_.bodies = agent_command_bodies();
    }

    void TearDown() override {
        std::lock_guard lock(state_->controller->mutex);
        if (state_->controller->controller) agent::stop_tracker_threads(*state_->controller->controller);
    }

    void sign_in() {
        auto exp = static_cast<std::int64_t>(unix_millis_now() / 1000) + 3600;
        state_->api_client->id_token = fake_.mint_id_token(member_, exp);
        state_->api_client->refresh_token = "rt-1";
    }

    std::shared_ptr<agent::AgentController> track(std::optional<std::string> task = std::nullopt,
                                                  std::uint64_t active = 0, std::uint64_t idle = 0) {
        agent::start_tracking(state_);
        auto controller = state_->controller->controller;
        // These tests set the counted time themselves: the tracker thread, which would count, adopt or forget
        // sessions of its own, is told to end, and gone once only the slot and this handle hold the controller.
        agent::request_stop(controller->stop_requested);
        for (int i = 0; i < 2000 && controller.use_count() > 2; ++i) std::this_thread::sleep_for(5ms);
        EXPECT_EQ(controller.use_count(), 2) << "the tracker thread did not end";
        std::lock_guard lock(controller->snapshot_mutex);
        controller->session_snapshot = {std::move(task), active, idle};
        return controller;
    }

    // What the tracker has counted for the session it adopted.
    static void counted(agent::AgentController& controller, const std::string& session_id, std::string task,
                        std::uint64_t active, std::uint64_t idle) {
        std::lock_guard lock(controller.snapshot_mutex);
        controller.session_snapshot = {std::move(task), active, idle, session_id};
    }

    Outcome call(const std::string& name, json args = json::object()) {
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto answered = promise->get_future();
        bool known = dispatch_command(dispatcher_, {name, shell::Json(args), "main",
                                                    [promise](Outcome o) { promise->set_value(std::move(o)); }});
        EXPECT_TRUE(known) << name;
        EXPECT_EQ(answered.wait_for(20s), std::future_status::ready) << name;
        return answered.get();
    }

    std::string answer(const std::string& name, json args = json::object()) {
        Outcome o = call(name, std::move(args));
        EXPECT_TRUE(o.ok) << name << ": bodies of these commands never reject: " << o.value.dump();
        return o.value.dump();
    }

    std::vector<std::string> session_bodies() {
        std::vector<std::string> out;
        for (const auto& r : fake_.requests("POST", kSession)) out.push_back(r.body);
        return out;
    }

    std::vector<std::string> statuses() {
        std::lock_guard lock(statuses_mutex_);
        return statuses_;
    }

    // What the page was told of each landed action since the last call.
    std::vector<std::string> landed() {
        std::lock_guard lock(statuses_mutex_);
        return std::exchange(landed_, {});
    }

    test::FakeService fake_;
    test::TempDir dir_;
    std::string member_;
    AppStateHandle state_;
    Dispatcher dispatcher_;
    std::mutex statuses_mutex_;
    std::vector<std::string> statuses_;
    std::vector<std::string> landed_;
};

const std::string kStopped = R"({"id":null,"status":"stopped","taskId":null,"taskTitle":null,"projectId":null,)"
                             R"("idleStage":0,"activeSeconds":0,"idleSeconds":0,"timerCapped":false,"budgetCapped":false})";

TEST_F(SessionTest, TaskStartReadsTheTasksTimeThenStartsWithTrimmedId) {
    sign_in();
    fake_.set_task_time_tracking("task-1", {{"activeSeconds", 5400}, {"idleSeconds", 300}});

    EXPECT_EQ(answer("start_task_session", {{"taskId", "  task-1 "}}),
              R"({"success":true,"session":{"id":"session-1","status":"active","taskId":"task-1","taskTitle":null,)"
              R"("projectId":null,"idleStage":0,"activeSeconds":5400,"idleSeconds":300,"timerCapped":false,)"
              R"("budgetCapped":false}})");
    auto log = fake_.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].path, "/api/compliance/notice");
    EXPECT_EQ(log[1].path, "/api/tasks/task-1/time-tracking");
    EXPECT_EQ(log[2].body, std::string(R"({"action":"start","activeSeconds":5400,"idleSeconds":300,"taskId":"task-1",)") +
                               kZone + "}");
    EXPECT_EQ(log[2].header("Content-Type"), "application/json");
    EXPECT_EQ(status_text(*state_), "Task session active");
}

TEST_F(SessionTest, TaskWhoseTimeCantBeReadStartsFromZeroAndProjectsNeverReadOne) {
    sign_in();
    EXPECT_NE(answer("start_task_session", {{"taskId", "a/b c"}}).find(R"("success":true)"), std::string::npos);
    EXPECT_EQ(fake_.count("GET", "/api/tasks/a%2Fb%20c/time-tracking"), 1u) << "404 from the fake";

    EXPECT_NE(answer("start_project_session", {{"projectId", " p-1 "}}).find(R"("projectId":"p-1")"), std::string::npos);
    EXPECT_EQ(session_bodies(),
              (std::vector<std::string>{
                  std::string(R"({"action":"start","activeSeconds":0,"idleSeconds":0,"taskId":"a/b c",)") + kZone + "}",
                  std::string(R"({"action":"start","activeSeconds":0,"idleSeconds":0,"projectId":"p-1",)") + kZone + "}"}));
    EXPECT_EQ(fake_.requests("GET", "/api/tasks/a%2Fb%20c/time-tracking").size() +
                  fake_.requests("GET", "/api/compliance/notice").size(),
              3u)
        << "the project start reads the notice only";
}

// A start never opens its session below the task's recorded time: a read that fails is sent again while the start
// may still go out, every figure the agent holds of the task is a floor, and with none at all the start does not go
// out, since a start of 0/0 would wipe the task's time.
TEST_F(SessionTest, AStartNeverCarriesLessThanTheTasksRecordedTime) {
    const std::string read = "/api/tasks/task-1/time-tracking";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> carried;  // nullopt: refused, nothing sent
    };
    const std::vector<Case> cases = {
        {"the read fails once: it is sent again, and the start carries its answer",
         [&] { fake_.fail_times("GET", read, 1, Answer::json(500, {})); }, std::pair{5400, 300}},
        {"every read fails and the agent knows nothing of the task: refused in words",
         [&] { fake_.fail_times("GET", read, 1000, Answer::json(500, {})); }, std::nullopt},
        {"every read fails after the page read the task's time: that answer is the least the start carries",
         [&] {
             answer("get_task_time_tracking", {{"taskId", "task-1"}});
             fake_.fail_times("GET", read, 1000, Answer::json(500, {}));
         },
         std::pair{5400, 300}},
        {"every read fails with a count on the task still owed: that count is the least the start carries",
         [&] {
             auto controller = track();
             controller->owed_counts.push_back({"session-old", "task-1", std::nullopt, 6000, 400});
             fake_.fail_times("GET", read, 1000, Answer::json(500, {}));
         },
         std::pair{6000, 400}},
        {"the read answers less than the session counted on the task: the start carries the count",
         [&] {
             auto controller = track();
             counted(*controller, "session-old", "task-1", 5500, 310);
             std::lock_guard lock(controller->session_id_mutex);
             controller->current_session_id = "session-old";
         },
         std::pair{5500, 310}},
    };
    for (const auto& c : cases) {
        SetUp();
        sign_in();
        state_->api_client->turns.action_send_limit = 2s;  // how long a failing read is tried again
        fake_.set_task_time_tracking("task-1", {{"activeSeconds", 5400}, {"idleSeconds", 300}});
        c.arrange();
        fake_.clear_log();
        std::string got = answer("start_task_session", {{"taskId", "task-1"}});
        std::vector<json> starts;
        for (const auto& r : fake_.requests("POST", kSession))
            if (r.json().value("action", "") == "start") starts.push_back(r.json());
        if (c.carried) {
            EXPECT_NE(got.find(R"("success":true)"), std::string::npos) << c.name << ": " << got;
            ASSERT_EQ(starts.size(), 1u) << c.name;
            EXPECT_EQ(starts[0]["activeSeconds"], c.carried->first) << c.name;
            EXPECT_EQ(starts[0]["idleSeconds"], c.carried->second) << c.name;
        } else {
            EXPECT_EQ(got, R"({"success":false,"error":"Could not read the task's recorded time — try again"})")
                << c.name;
            EXPECT_TRUE(starts.empty()) << c.name;
            EXPECT_GE(fake_.count("GET", read), 2u) << c.name << ": the read is sent again while the start may go out";
        }
        TearDown();
        fake_.clear_scripts();
    }
}

TEST_F(SessionTest, StartIsRefusedByEachGateInOrderWithoutASessionRequest) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        json args;
        const char* command;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"blank task", [] {}, {{"taskId", " \t "}}, "start_task_session", "Select a task first"},
        {"blank project", [] {}, {{"projectId", ""}}, "start_project_session", "Select a project first"},
        {"not signed in: the notice can't be verified", [this] { state_->api_client->id_token.reset(); },
         {{"taskId", "t"}}, "start_task_session",
         "Could not verify the monitoring notice — check your connection and try again."},
        {"notice answered 500", [this] { fake_.script("GET", "/api/compliance/notice", Answer::json(500, {})); },
         {{"projectId", "p"}}, "start_project_session",
         "Could not verify the monitoring notice — check your connection and try again."},
        {"notice {data: null}", [this] { fake_.script("GET", "/api/compliance/notice", Answer{200, R"({"data":null})"}); },
         {{"taskId", "t"}}, "start_task_session", "Review the monitoring notice before starting the timer."},
        {"idle stop not delivered",
         [this] {
             auto c = track();
             c->pending_idle_stop = agent::PendingIdleStop{"t-old", "", 60, 5};
             fake_.script("POST", kSession, Answer::json(503, {{"error", "down"}}));
         },
         {{"taskId", "t"}}, "start_task_session",
         "Still finishing the previous idle stop — try starting again in a moment."},
        // Last: the fake keeps the notice from here on.
        {"notice awaiting acknowledgement", [this] { fake_.set_notice("7", "We record."); }, {{"taskId", "t"}},
         "start_task_session", "Review the monitoring notice before starting the timer."},
    };
    for (const auto& c : cases) {
        SetUp();
        sign_in();
        c.arrange();
        fake_.clear_log();
        EXPECT_EQ(answer(c.command, c.args), nlohmann::ordered_json({{"success", false}, {"error", c.error}}).dump()) << c.name;
        for (const auto& r : fake_.requests()) {
            EXPECT_EQ(r.path.find("/time-tracking"), std::string::npos) << c.name;
            EXPECT_EQ(r.body.find(R"("action":"start")"), std::string::npos) << c.name;
        }
        EXPECT_EQ(status_text(*state_), "Not signed in") << c.name << ": the status text stays";
        TearDown();
        fake_.clear_scripts();
    }
}

TEST_F(SessionTest, AcknowledgedNoticeAndDeliveredIdleStopLetTheStartThrough) {
    sign_in();
    fake_.set_notice("7", "We record.");
    EXPECT_EQ(answer("get_monitoring_notice"), R"({"version":"7","text":"We record.","requiresAcknowledgement":true})");
    EXPECT_EQ(answer("acknowledge_monitoring_notice", {{"noticeVersion", "7"}}), "true");
    EXPECT_EQ(answer("get_monitoring_notice"), R"({"version":"7","text":"We record.","requiresAcknowledgement":false})");

    auto controller = track();
    controller->pending_idle_stop = agent::PendingIdleStop{"", "", 60, 5};
    test::LogCapture log;
    EXPECT_NE(answer("start_project_session", {{"projectId", "p"}}).find(R"("success":true)"), std::string::npos);
    auto bodies = session_bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], std::string(R"({"action":"stop","activeSeconds":60,"idleSeconds":5,)") + kZone + "}")
        << "an idle stop with neither task nor project sends neither";
    EXPECT_FALSE(controller->pending_idle_stop);
    EXPECT_TRUE(log.contains("INFO  orvane_agent_lib::agent::tracker] Pending idle-stop delivered")) << log.text();
}

TEST_F(SessionTest, NoticeCommandsAnswerNullOrFalseOnFailure) {
    EXPECT_EQ(answer("get_monitoring_notice"), "null") << "not signed in";
    EXPECT_EQ(answer("acknowledge_monitoring_notice", {{"noticeVersion", "1"}}), "false");
    EXPECT_EQ(fake_.requests().size(), 0u) << "nothing is sent without a sign-in";

    sign_in();
    fake_.script("GET", "/api/compliance/notice", Answer{200, R"({"ok":true})"});
    EXPECT_EQ(answer("get_monitoring_notice"), "null") << "no data: no notice";
    fake_.script("GET", "/api/compliance/notice",
                 Answer{200, R"({"data":{"version":3,"requiresAcknowledgement":"false"}})"});
    EXPECT_EQ(answer("get_monitoring_notice"), R"({"version":"","text":"","requiresAcknowledgement":true})");

    fake_.script_once("POST", "/api/compliance/consent/disclose", Answer::json(500, {}));
    EXPECT_EQ(answer("acknowledge_monitoring_notice", {{"noticeVersion", ""}}), "false");
    EXPECT_EQ(fake_.requests("POST", "/api/compliance/consent/disclose").at(0).body, R"({"noticeVersion":""})");
    EXPECT_EQ(fake_.requests("POST", "/api/compliance/consent/accept").at(0).body, R"({"noticeVersion":""})")
        << "accept is posted whatever became of disclose";
}

TEST_F(SessionTest, PauseAndResumeSetTheFlagAndTheStatusText) {
    EXPECT_EQ(answer("pause_session"), R"({"success":false,"error":"No active session"})");
    EXPECT_EQ(answer("resume_session"), R"({"success":false,"error":"No active session"})");
    EXPECT_EQ(answer("is_session_paused"), "false");
    EXPECT_EQ(fake_.requests().size(), 0u);

    auto controller = track("task-9", 120, 30);
    EXPECT_EQ(answer("pause_session"), R"({"success":false,"error":"No active session"})")
        << "no session in hand, none open";
    EXPECT_FALSE(controller->paused);

    sign_in();
    answer("start_task_session", {{"taskId", "task-9"}});
    counted(*controller, "session-1", "task-9", 120, 30);
    fake_.clear_log();
    EXPECT_EQ(answer("pause_session"), R"({"success":true})");
    EXPECT_EQ(answer("is_session_paused"), "true");
    EXPECT_EQ(status_text(*state_), "Timer paused — on a break");
    EXPECT_EQ(answer("resume_session"), R"({"success":true})");
    EXPECT_EQ(answer("is_session_paused"), "false");
    EXPECT_EQ(status_text(*state_), "Task session active");
    EXPECT_EQ(session_bodies(),
              (std::vector<std::string>{
                  std::string(R"({"action":"idle","activeSeconds":120,"idleSeconds":30,"taskId":"task-9",)") + kZone + "}",
                  std::string(R"({"action":"resume","activeSeconds":120,"idleSeconds":30,"taskId":"task-9",)") + kZone + "}"}));

    fake_.script("POST", kSession, Answer::json(409, {{"error", "No open session"}}));
    EXPECT_EQ(answer("pause_session"), R"({"success":false,"error":"No open session"})");
    EXPECT_FALSE(controller->paused) << "a refused pause leaves the flag";
    EXPECT_EQ(status_text(*state_), "Task session active");
}

// The page learns what the member's action did from the action: whichever way it was asked for (the page's
// command, the tray's or a shortcut's call), a landed action tells the session's new state once, and one that
// failed tells nothing.
TEST_F(SessionTest, ALandedActionTellsTheSessionsNewStateAndAFailedOneNothing) {
    auto controller = track("task-9", 120, 30);
    EXPECT_EQ(answer("pause_session"), R"({"success":false,"error":"No active session"})");
    EXPECT_EQ(landed(), std::vector<std::string>{}) << "nothing sent, nothing told";

    sign_in();
    answer("start_task_session", {{"taskId", "task-9"}});
    EXPECT_EQ(landed(), std::vector<std::string>{
                            R"({"open":true,"paused":false,"status":"Task session active","session":{"id":"session-1",)"
                            R"("status":"active","taskId":"task-9","taskTitle":null,"projectId":null,"idleStage":0,)"
                            R"("activeSeconds":0,"idleSeconds":0,"timerCapped":false,"budgetCapped":false}})"});
    counted(*controller, "session-1", "task-9", 120, 30);

    // The fields the page takes: open, paused, status text, and the session's id, status and idle stage.
    auto told = [&]() -> std::vector<json> {
        std::vector<json> out;
        for (const auto& text : landed()) {
            json j = json::parse(text);
            json session = j.value("session", json());
            out.push_back({j["open"], j["paused"], j["status"], session.value("id", json()),
                           session.value("status", json()), session.value("idleStage", json())});
        }
        return out;
    };
    struct Step {
        const char* name;
        std::function<bool()> act;  // whether the action succeeded
        std::optional<Answer> service;  // the service's answer to the action, when not the fake's own
        std::vector<json> expected;
    };
    auto page = [&](const char* command) {
        return [&, command] { return call(command).value.value("success", false); };
    };
    const std::vector<Step> steps = {
        // The service's answer says nothing of the agent's idle stage: the page hears the agent's, as get_session
        // answers it.
        {"paused on the page, in the second idle stage",
         [&] {
             agent::set_idle_stage(*controller, 2);
             return page("pause_session")();
         },
         std::nullopt,
         {{true, true, "Timer paused — on a break", "session-1", "idle", 2}}},
        {"a resume the service refuses", page("resume_session"), Answer::json(409, {{"error", "No open session"}}), {}},
        {"a resume whose answer is lost", page("resume_session"), Answer::json(504, {}), {}},
        {"resumed from the tray", [&] { return agent::resume_active_session(*state_->controller).success; },
         std::nullopt, {{true, false, "Task session active", "session-1", "active", 0}}},
        {"paused by the shortcut", [&] { return agent::pause_active_session(*state_->controller).success; },
         std::nullopt, {{true, true, "Timer paused — on a break", "session-1", "idle", 0}}},
        {"a stop the service refuses", page("stop_session"), Answer::json(500, {{"error", "Session is locked"}}), {}},
        {"stopped on the page", page("stop_session"), std::nullopt,
         {{false, false, "Signed in — waiting for timer", "session-1", "stopped", 0}}},
        {"a start the service refuses",
         [&] { return call("start_project_session", {{"projectId", "p-1"}}).value.value("success", false); },
         Answer::json(403, {{"error", "Project closed"}}), {}},
    };
    for (const auto& step : steps) {
        if (step.service) fake_.script("POST", kSession, *step.service);
        EXPECT_EQ(step.act(), !step.expected.empty()) << step.name;
        EXPECT_EQ(told(), step.expected) << step.name;
        fake_.clear_scripts();
    }
}

TEST_F(SessionTest, StopSendsTheSnapshotAndTheTrimmedNote) {
    sign_in();
    // Without a controller and with no session open, nothing is sent: a stop of no task and zero seconds would
    // land on whatever session opens meanwhile.
    EXPECT_EQ(answer("stop_session", {{"stopNote", "   "}}), R"({"success":false,"error":"No active session"})");
    EXPECT_EQ(session_bodies().size(), 0u);
    // A session the web app opened goes out with its own counters; a note of blanks is left out.
    fake_.start_web_session(member_, "");
    EXPECT_EQ(answer("stop_session", {{"stopNote", "   "}}).rfind(R"({"success":true,)", 0), 0u);
    EXPECT_EQ(status_text(*state_), "Signed in — waiting for timer");

    auto controller = track();
    answer("start_task_session", {{"taskId", "task-2"}});
    counted(*controller, "session-2", "task-2", 3600, 60);
    auto adopted = [&](std::optional<std::string> id) {
        std::lock_guard lock(controller->session_id_mutex);
        controller->current_session_id = std::move(id);
    };
    adopted("session-2");
    EXPECT_EQ(answer("stop_session", {{"stopNote", "  done for today \n"}}),
              R"({"success":true,"session":{"id":"session-2","status":"stopped","taskId":"task-2","taskTitle":null,)"
              R"("projectId":null,"idleStage":0,"activeSeconds":3600,"idleSeconds":60,"timerCapped":false,)"
              R"("budgetCapped":false}})");
    EXPECT_EQ(controller->stopped_session, "session-2") << "no poll re-opens what the member closed";
    EXPECT_EQ(answer("stop_session"), R"({"success":false,"error":"No active session"})")
        << "a second stop has nothing in hand";
    fake_.start_web_session(member_, "");
    answer("stop_session", {{"stopNote", nullptr}});
    fake_.start_web_session(member_, "");
    answer("stop_session");
    auto bodies = session_bodies();
    ASSERT_EQ(bodies.size(), 5u);
    EXPECT_EQ(bodies[0], std::string(R"({"action":"stop","activeSeconds":0,"idleSeconds":0,)") + kZone + "}");
    EXPECT_EQ(bodies[2], std::string(R"({"action":"stop","activeSeconds":3600,"idleSeconds":60,)"
                                     R"("stopNote":"done for today","taskId":"task-2",)") + kZone + "}");
    EXPECT_EQ(bodies[3], bodies[4]) << "a null and a missing note send none";
    EXPECT_EQ(bodies[3].find("stopNote"), std::string::npos);

    // A stop that fails changes nothing: the session stays counted, and unmarked, so the tracker may still
    // recover it should the service close it as abandoned.
    controller->stopped_session.reset();
    adopted("session-9");
    fake_.script("POST", kSession, Answer::json(500, {{"error", "Session is locked"}}));
    EXPECT_EQ(answer("stop_session"), R"({"success":false,"error":"Session is locked"})");
    EXPECT_EQ(controller->stopped_session, std::nullopt);
    EXPECT_EQ(test::current_session_id(*controller), "session-9");
}

TEST_F(SessionTest, GetSessionAnswersTheStoppedRecordWhenThereIsNone) {
    EXPECT_EQ(answer("get_session"), kStopped) << "not signed in";
    sign_in();
    EXPECT_EQ(answer("get_session"), kStopped) << "no open session";

    auto controller = track();
    controller->idle_stage = 3;
    fake_.script("GET", kSession, Answer::json(500, {}));
    std::string expected = kStopped;
    expected.replace(expected.find(R"("idleStage":0)"), 13, R"("idleStage":3)");
    EXPECT_EQ(answer("get_session"), expected) << "a failed read; the stage comes from the controller";

    // A start ends the note of the idle stop before it.
    fake_.clear_scripts();
    answer("start_project_session", {{"projectId", "p-3"}});
    EXPECT_EQ(answer("get_session"), R"({"id":"session-1","status":"active","taskId":null,"taskTitle":null,)"
                                     R"("projectId":"p-3","idleStage":0,"activeSeconds":0,"idleSeconds":0,)"
                                     R"("timerCapped":false,"budgetCapped":false})");
    controller->idle_stage = 2;
    EXPECT_NE(answer("get_session").find(R"("idleStage":2)"), std::string::npos) << "the tracker's stage of it";
}

// The service can't answer while the agent counts a session (one adopted, or one taken up from the progress
// file after a restart): the member sees that session, never "stopped", and never less than the service said.
TEST_F(SessionTest, GetSessionAnswersTheCountedSessionWhileTheServiceCantAnswer) {
    sign_in();
    auto controller = track();
    fake_.start_web_session(member_, "task-2");
    std::string first = answer("get_session");  // the service's own answer, 0 s counted on it
    ASSERT_NE(first.find(R"("id":"session-1")"), std::string::npos) << first;
    {
        std::lock_guard lock(controller->session_id_mutex);
        controller->current_session_id = "session-1";
    }
    auto counting = [&](std::uint64_t active, std::uint64_t idle, std::uint64_t run) {
        std::lock_guard lock(controller->snapshot_mutex);
        controller->session_snapshot = {"task-2", active, idle, "session-1", run, agent::CountingMode::Work};
        controller->session_snapshot.project_id = "p-1";
    };
    auto expected = [](const char* status, int active, int idle) {
        return std::string(R"({"id":"session-1","status":")") + status +
               R"(","taskId":"task-2","taskTitle":null,"projectId":"p-1","idleStage":0,"activeSeconds":)" +
               std::to_string(active) + R"(,"idleSeconds":)" + std::to_string(idle) +
               R"(,"timerCapped":false,"budgetCapped":false})";
    };
    counting(300, 20, 7);
    struct Case {
        const char* name;
        Answer failure;
    } failures[] = {{"a 503", Answer::json(503, {{"error", "down"}})}, {"a 404", Answer::json(404, {})},
                    {"a body that isn't JSON", Answer{200, "<html>", "text/html"}}};
    for (const auto& c : failures) {
        fake_.script("GET", kSession, c.failure);
        EXPECT_EQ(answer("get_session"), expected("active", 307, 20)) << c.name << ": an open run is worked time";
    }
    controller->paused = true;
    EXPECT_EQ(answer("get_session"), expected("idle", 307, 20)) << "on a break";
    controller->paused = false;
    // The service last said "idle", then this agent's resume went through: its own break state decides.
    fake_.clear_scripts();
    ASSERT_EQ(answer("pause_session"), R"({"success":true})");
    ASSERT_NE(answer("get_session").find(R"("status":"idle")"), std::string::npos);
    ASSERT_EQ(answer("resume_session"), R"({"success":true})");
    fake_.script("GET", kSession, Answer::json(503, {}));
    EXPECT_NE(answer("get_session").find(R"("status":"active")"), std::string::npos) << "resumed";

    // The service had said more than the agent counts (another device synced): its figures stand.
    fake_.clear_scripts();
    fake_.script_once("GET", kSession,
                      Answer::json(200, {{"data",
                                          {{"id", "session-1"}, {"status", "active"}, {"taskId", "task-2"},
                                           {"activeSeconds", 900}, {"idleSeconds", 45}}}}));
    EXPECT_NE(answer("get_session").find(R"("activeSeconds":900)"), std::string::npos);
    fake_.script("GET", kSession, Answer::json(503, {}));
    EXPECT_EQ(answer("get_session"), expected("active", 900, 45));

    // A 2xx answer without a session is the service's word: stopped.
    fake_.script("GET", kSession, Answer::json(200, {{"data", nullptr}}));
    EXPECT_EQ(answer("get_session"), kStopped);
    // Neither a session the member stopped nor one of a member signed out is shown.
    fake_.script("GET", kSession, Answer::json(503, {}));
    agent::forget_closed_session(*controller);
    EXPECT_EQ(answer("get_session"), kStopped);
    {
        std::lock_guard lock(controller->session_id_mutex);
        controller->current_session_id = "session-1";
    }
    state_->api_client->id_token.reset();
    EXPECT_EQ(answer("get_session"), kStopped);
}

TEST_F(SessionTest, AnUpdateWaitsForAReadThatSaysNoSessionIsOpen) {
    EXPECT_FALSE(agent::session_open_for_update(state_)) << "signed out";
    sign_in();
    EXPECT_FALSE(agent::session_open_for_update(state_)) << "no session";
    fake_.script_once("GET", kSession, Answer::json(500, {}));
    EXPECT_TRUE(agent::session_open_for_update(state_)) << "a failed read may hide an open session";
    answer("start_project_session", {{"projectId", "p-3"}});
    EXPECT_TRUE(agent::session_open_for_update(state_)) << "open";
    answer("pause_session");
    EXPECT_TRUE(agent::session_open_for_update(state_)) << "on a break";
    answer("stop_session");
    EXPECT_FALSE(agent::session_open_for_update(state_)) << "stopped";
}

TEST_F(SessionTest, CloseSessionSendsOneStopThenNothing) {
    sign_in();
    auto controller = track("task-4", 90, 10);
    {
        std::lock_guard lock(controller->session_id_mutex);
        controller->current_session_id = "s-77";
    }
    test::LogCapture log;
    agent::close_session(state_, "sign-out");
    agent::close_session(state_, "quit");
    EXPECT_EQ(session_bodies(),
              (std::vector<std::string>{std::string(R"({"action":"stop","activeSeconds":90,"idleSeconds":10,"taskId":"task-4",)") +
                                        kZone + "}"}));
    EXPECT_TRUE(log.contains("INFO  orvane_agent_lib::agent::controller] Closed session s-77 on sign-out (90s active)\n"))
        << log.text();
    EXPECT_FALSE(log.contains(" on quit "));
    EXPECT_TRUE(controller->stop_requested.requested);
    EXPECT_EQ(state_->controller->controller, controller) << "the stopped controller stays in its slot";
    EXPECT_EQ(agent::session_snapshot(*controller).active_seconds, 90u) << "stopping keeps the snapshot";

    // A refused stop says that the stop is still owed, and stops the threads.
    auto second = track();
    {
        std::lock_guard lock(second->session_id_mutex);
        second->current_session_id = "";
    }
    fake_.script("POST", kSession, Answer::json(500, {}));
    agent::close_session(state_, "re-link");
    EXPECT_TRUE(log.contains("Could not close session  on re-link (0s active): the stop goes out at the next start"))
        << log.text();
    EXPECT_FALSE(log.contains("Closed session  on re-link")) << log.text();
    EXPECT_TRUE(second->stop_requested.requested);
}

// A break belongs to its session: whichever road ends the session also ends the break, so the next session
// does not start "on a break" and the page does not offer to resume a session that is gone.
TEST_F(SessionTest, EndingASessionEndsItsBreak) {
    sign_in();
    auto controller = track("task-5", 30, 0);
    answer("start_task_session", {{"taskId", "task-5"}});
    EXPECT_EQ(answer("pause_session"), R"({"success":true})");
    fake_.script_once("POST", kSession, Answer::json(500, {{"error", "Session is locked"}}));
    EXPECT_EQ(answer("stop_session"), R"({"success":false,"error":"Session is locked"})");
    EXPECT_EQ(answer("is_session_paused"), "true") << "a refused stop leaves the break";
    EXPECT_NE(answer("stop_session").find(R"("success":true)"), std::string::npos);
    EXPECT_EQ(answer("is_session_paused"), "false") << "stop";
    answer("start_task_session", {{"taskId", "task-5"}});
    EXPECT_EQ(answer("is_session_paused"), "false") << "the next session starts working";

    EXPECT_EQ(answer("pause_session"), R"({"success":true})");
    {
        std::lock_guard lock(controller->session_id_mutex);
        controller->current_session_id = "session-2";
    }
    agent::close_session(state_, "sign-out");
    EXPECT_FALSE(controller->paused) << "close_session";
}

TEST_F(SessionTest, TaskTimeTrackingCommandAnswersThePageForm) {
    sign_in();
    EXPECT_EQ(answer("get_task_time_tracking", {{"taskId", "  "}}), "null");
    EXPECT_EQ(fake_.requests().size(), 0u);
    EXPECT_EQ(answer("get_task_time_tracking", {{"taskId", "missing"}}), "null") << "404";

    fake_.set_task_time_tracking("t-1", {{"activeSeconds", 10}, {"hoursPerDay", 8}, {"estimatedSeconds", 3600.0},
                                         {"idleTimeSeconds", 0},
                                         {"timerAllowance", {{"allowedRemainingSeconds", -120}, {"message", "Near"}}}});
    EXPECT_EQ(answer("get_task_time_tracking", {{"taskId", " t-1 "}}),
              R"({"activeSeconds":10,"idleSeconds":0,"taskStatus":"","estimatedSeconds":null,"overtimeSeconds":null,)"
              R"("workingDays":null,"hoursPerDay":8.0,"overtimeHoursPerDay":null,"progressPercent":null,)"
              R"("workedTodaySeconds":null,"workedTodayOnTaskSeconds":null,"allowedRemainingSeconds":-120,)"
              R"("limitReached":false,"allowanceMessage":"Near","disableIdleTime":false,"idleTimeSeconds":0,)"
              R"("sharedBudget":false})");
}

TEST(TaskTimeTrackingTest, MembersOfAnotherTypeTakeTheirDefaults) {
    auto defaults = client::task_time_tracking_json(client::task_time_tracking_from(json(nullptr)));
    EXPECT_EQ(defaults["idleTimeSeconds"], 450);
    EXPECT_EQ(defaults["activeSeconds"], 0);
    EXPECT_TRUE(defaults["allowedRemainingSeconds"].is_null());

    struct Case {
        json data;
        const char* key;
        json expected;
    };
    const std::vector<Case> cases = {
        {{{"idleTimeSeconds", 300.5}}, "idleTimeSeconds", 450},
        {{{"idleTimeSeconds", "300"}}, "idleTimeSeconds", 450},
        {{{"activeSeconds", -5}}, "activeSeconds", 0},
        {{{"timerAllowance", {{"allowedRemainingSeconds", 1.5}}}}, "allowedRemainingSeconds", nullptr},
        {{{"timerAllowance", nullptr}, {"limitReached", true}}, "limitReached", false},
        {{{"progressPercent", 12.5}}, "progressPercent", 12.5},
        {{{"sharedBudget", 1}}, "sharedBudget", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json(client::task_time_tracking_json(client::task_time_tracking_from(c.data))[c.key]), c.expected)
            << c.data;
}

TEST(SessionStatusTest, ServiceObjectsAreReadMemberByMember) {
    struct Case {
        const char* text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"null", kStopped},
        {"[1]", kStopped},
        {R"({"id":5,"status":null,"activeSeconds":1.5,"idleSeconds":-3})", kStopped},
        {R"({"taskId":null,"task_id":"t","project_id":"p","timerCapped":true,"budgetCapped":"yes"})",
         R"({"id":null,"status":"stopped","taskId":null,"taskTitle":null,"projectId":"p","idleStage":0,)"
         R"("activeSeconds":0,"idleSeconds":0,"timerCapped":true,"budgetCapped":false})"},
        {R"({"id":"s","status":"idle","task_id":"t","activeSeconds":7,"idleSeconds":8,"taskTitle":"x"})",
         R"({"id":"s","status":"idle","taskId":"t","taskTitle":null,"projectId":null,"idleStage":0,)"
         R"("activeSeconds":7,"idleSeconds":8,"timerCapped":false,"budgetCapped":false})"},
    };
    for (const auto& c : cases) {
        json value = json::parse(c.text);
        EXPECT_EQ(client::session_status_json(client::parse_session_status(&value)).dump(), c.expected) << c.text;
    }
    EXPECT_EQ(client::session_status_json(client::parse_session_status(nullptr)).dump(), kStopped);
}

TEST(UpdateSessionTest, BodiesAndAnswersOfTheService) {
    test::FakeService fake;
    auto api = test::api_client_for(fake);
    ::setenv("TZ", "  Asia/Tokyo ", 1);
    EXPECT_EQ(std::get<std::string>(client::update_session(*api, {"sync"})), "Not signed in");
    EXPECT_EQ(fake.requests().size(), 0u);

    auto member = fake.add_member({.email = "m@orvane.test"}).id;
    api->id_token = fake.mint_id_token(member, static_cast<std::int64_t>(unix_millis_now() / 1000) + 3600);
    client::update_session(*api, {"start", "", std::nullopt, 0, 0, std::nullopt});
    client::update_session(*api, {"sync", "task-1", "proj-1", 40, 2, std::nullopt});
    ::unsetenv("TZ");
    auto zone = platform::system_time_zone();
    ::setenv("TZ", ":", 1);
    client::update_session(*api, {"stop", std::nullopt, std::nullopt, 0, 0, " note "});
    auto bodies = fake.requests("POST", "/api/activity/session");
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0].body, R"({"action":"start","activeSeconds":0,"idleSeconds":0,"taskId":"","timeZone":"Asia/Tokyo"})")
        << "an empty id given is sent";
    EXPECT_EQ(bodies[1].body, R"({"action":"sync","activeSeconds":40,"idleSeconds":2,"projectId":"proj-1",)"
                              R"("taskId":"task-1","timeZone":"Asia/Tokyo"})");
    EXPECT_EQ(bodies[2].body, R"({"action":"stop","activeSeconds":0,"idleSeconds":0,"stopNote":"note"})")
        << "a zone that can't be read is left out";
    (void)zone;

    // What a failure says of the request: a gateway's time-out may have been applied behind it (unanswered);
    // a 4xx other than sign-in trouble, a time-out or a rate limit is over (refused); the rest is worth again.
    struct Case {
        Answer answer;
        std::string expected;  // the error, or "" for success
        bool unanswered = false;
        bool refused = false;
    };
    const std::vector<Case> cases = {
        {Answer::json(500, {{"error", "boom"}}), "boom"},
        {Answer::json(403, {{"error", ""}}), ""},
        {Answer::json(400, {{"error", 5}}), "The server refused the request.", false, true},
        {Answer::json(404, {{"error", "No such task"}}), "No such task", false, true},
        {Answer::json(409, {{"error", "No open session"}}), "No open session", false, true},
        {Answer::json(401, {{"error", "expired"}}), "expired"},
        {Answer::json(429, {{"error", "slow down"}}), "slow down"},
        // A gateway's own page speaks for the service behind it.
        {Answer{502, "<html>", "text/html"}, "The connection to the server broke before it answered.", true},
        {Answer{503, "<html>", "text/html"}, "Could not reach the server. Check your connection and try again."},
        {Answer{504, "<html>", "text/html"}, "The server did not answer in time.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.status);
        fake.script("POST", "/api/activity/session", c.answer);
        bool unanswered = !c.unanswered, refused = !c.refused;
        auto result = client::update_session(*api, {"sync"}, &unanswered, &refused);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.expected;
        EXPECT_EQ(std::get<std::string>(result), c.expected);
        EXPECT_EQ(unanswered, c.unanswered);
        EXPECT_EQ(refused, c.refused);
    }
    for (const char* ok : {"<html>", "{}", R"({"data":null})"}) {
        fake.script("POST", "/api/activity/session", Answer{200, ok});
        auto result = client::update_session(*api, {"sync"});
        ASSERT_TRUE(std::holds_alternative<client::SessionStatus>(result)) << ok;
        EXPECT_EQ(client::session_status_json(std::get<client::SessionStatus>(result)).dump(), kStopped) << ok;
    }

    // No answer at all: the member reads the words of its kind, the transport's text goes to the log.
    test::LogCapture log;
    auto unreachable = test::api_client_for(format("http://127.0.0.1:{}", test::unused_port()), fake.url(), fake.url());
    unreachable->id_token = api->id_token;
    auto failed = client::update_session(*unreachable, {"sync"});
    ASSERT_TRUE(std::holds_alternative<std::string>(failed));
    EXPECT_EQ(std::get<std::string>(failed), "Could not reach the server. Check your connection and try again.");
    Answer dropped;
    dropped.dropped = true;
    fake.script("POST", "/api/activity/session", dropped);
    bool unanswered = false;
    auto broke = client::update_session(*api, {"idle"}, &unanswered);
    ASSERT_TRUE(std::holds_alternative<std::string>(broke));
    EXPECT_EQ(std::get<std::string>(broke), "The connection to the server broke before it answered.");
    EXPECT_TRUE(unanswered);
    EXPECT_TRUE(log.contains("POST /api/activity/session (sync) got no answer: ")) << log.text();
    EXPECT_TRUE(log.contains("POST /api/activity/session (idle) got no answer: ")) << log.text();
    ::unsetenv("TZ");
}

}  // namespace
}  // namespace ov
