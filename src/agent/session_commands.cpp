#include "agent/session_commands.h"

#include <future>
#include <thread>

#include "agent/idle_detection.h"
#include "agent/landed_action.h"
#include "agent/session_ops.h"
#include "agent/session_record.h"
#include "agent/tracker.h"
#include "client/api/notice.h"
#include "client/api/session.h"
#include "client/api/task_time.h"
#include "client/prompt_read.h"
#include "client/turns.h"
#include "log.h"
#include "state.h"
#include "util.h"

namespace ov::agent {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::agent::session_commands";

Outcome answer(const SessionActionResult& result) { return Outcome::resolve(session_action_json(result)); }

Outcome refused(std::string error) { return answer({false, std::move(error), std::nullopt}); }

std::string trimmed_arg(const CommandContext& c, const char* key) {
    return std::string(trim_unicode_whitespace(c.args[key].get<std::string>()));
}

// Whether the agent still counts `session_id`: no stop of the member's or the agent's has closed it.
bool counts_session(AgentController& controller, const std::string& session_id) {
    std::lock_guard lock(controller.session_id_mutex);
    return controller.current_session_id == session_id;
}

// A start replaces the session open on the service, which keeps the counters it last received: the counted
// session's time since its last sync (all of it after an outage) goes to it first, and to it only. Found closed
// (abandoned, or stopped in the web app), the session never had that time: it stays owed beside the session the start
// opens, as a poll would keep it beside the web app's, and is booked once none is open (or goes on with a session on
// its task). A break closed elsewhere is over as a stop made elsewhere, and the web app's session carries the count
// only when it is one the service never had.
void sync_before_start(AgentController& controller, const Moment& click, const client::ActionTurn& turn) {
    SessionSnapshot snapshot = credit_to_action(controller, click);
    if (snapshot.counting == CountingMode::NotCounted || !snapshot.session_id) return;
    ActionCounters counters = counters_for_open_session(controller.api_client, snapshot, &controller, &click);
    if (counters.seen_open) {
        if (!turn.in_time()) return;
        client::update_session(*controller.api_client, {"sync", counters.task_id, counters.project_id,
                                                        counters.active_seconds, counters.idle_seconds, std::nullopt});
        // The service may hold what the sync carried whatever became of the start: a kill before the tracker's next
        // write must not take the session up from the older record, whose count a later stop would send below it.
        record_sent_counters(controller, *snapshot.session_id, counters.active_seconds, counters.idle_seconds);
        return;
    }
    if (!counts_session(controller, *snapshot.session_id)) return;
    if (counters.other_session) {
        carry_unsent_count(controller, snapshot, counters);
    } else if (counters.none_open && snapshot.counting == CountingMode::Work) {
        owe_unsent_count(controller, OwedCount{*snapshot.session_id, counters.task_id, counters.project_id,
                                               counters.active_seconds, counters.idle_seconds});
    }
    // The start carries the count credited to the click, which the service holds should its answer be lost: a kill
    // before the tracker's next write must not take the session up from the older record and stop it below.
    record_adopted_session(controller);
}

// A task's recorded time, as a start carries it.
struct TaskTime {
    std::uint64_t active = 0;
    std::uint64_t idle = 0;
};

void raise_to(std::optional<TaskTime>& time, std::uint64_t active, std::uint64_t idle) {
    if (!time) time = TaskTime{};
    time->active = std::max(time->active, active);
    time->idle = std::max(time->idle, idle);
}

// Every figure the agent holds for the task's recorded time, the larger of each: what it last learned the service
// holds (a read's answer or its own write's counters, however old), the session counted on the task (its record, as
// credited to the click), and time counted on it that the service does not hold yet (a stop still owed, a count owed
// beside the last session), since a task's counters are its running totals. nullopt when the agent knows none.
std::optional<TaskTime> known_task_time(client::ApiClient& api, AgentController* controller,
                                        const std::string& task_id) {
    std::optional<TaskTime> known;
    if (auto last = client::latest_known_task_time(api, task_id))
        raise_to(known, last->active_seconds, last->idle_seconds);
    if (!controller) return known;
    // Only a session the agent still counts: a stopped one's snapshot may still credit time past its stop.
    if (SessionSnapshot counted = session_snapshot(*controller);
        counted.session_id && counted.task_id == task_id && counts_session(*controller, *counted.session_id))
        raise_to(known, saturating_add(counted.active_seconds, counted.open_run_seconds), counted.idle_seconds);
    {
        std::lock_guard lock(controller->last_session_mutex);
        if (const auto& last = controller->last_session_answer; last && last->task_id == task_id)
            raise_to(known, last->active_seconds, last->idle_seconds);
    }
    OwedCounts owed = controller->owed_counts;
    if (const auto& stop = controller->owed_stop)
        owe_count(owed, OwedCount{stop->record.session_id, stop->record.task_id, stop->record.project_id,
                                  stop->record.active_seconds, stop->record.idle_seconds});
    if (auto on_task = owed_on_task(owed, task_id)) raise_to(known, on_task->active_seconds, on_task->idle_seconds);
    return known;
}

// Room left before the start's send limit once its task read gives up: for the start itself to go out.
constexpr std::chrono::milliseconds kStartSendRoom{1000};
// Between a read of the task's time that failed and the next.
constexpr std::chrono::milliseconds kTaskReadRetryPause{500};

// The task's recorded time as the service answers it for a start. The start waits for the read only a moment, then
// goes on the service's last answer while that is young; without one it waits for the read, sent again after each
// failure, while the start may still be sent. A task the service refuses outright (deleted) has nothing recorded.
// nullopt: no answer in that time.
std::optional<TaskTime> read_task_time_for_start(const std::shared_ptr<client::ApiClient>& api,
                                                 const std::string& task_id, std::chrono::milliseconds wait,
                                                 const client::ActionTurn& turn) {
    struct Answer {
        std::optional<client::TaskTimeTracking> tracking;
        bool refused = false;
    };
    auto launch = [&api, &task_id] {
        auto answer = std::make_shared<std::promise<Answer>>();
        auto future = answer->get_future();
        auto read = [api, task_id, answer] {
            Answer got;
            try {
                got.tracking = client::fetch_task_time_tracking(*api, task_id, &got.refused);
            } catch (...) {
                // A read that threw told nothing: it is tried again like one that failed.
            }
            answer->set_value(std::move(got));
        };
        if (!spawn_named_thread("ov-prompt-read", read)) read();
        return future;
    };
    auto told = [](const Answer& answer) -> std::optional<TaskTime> {
        if (answer.tracking) return TaskTime{answer.tracking->active_seconds, answer.tracking->idle_seconds};
        if (answer.refused) return TaskTime{};
        return std::nullopt;
    };
    auto read = launch();
    if (read.wait_for(wait) == std::future_status::ready)
        if (auto time = told(read.get())) return time;
    if (auto last = client::remembered_task_time_tracking(*api, task_id))
        return TaskTime{last->active_seconds, last->idle_seconds};
    auto give_up = std::min(turn.send_by(), client::page_action_deadline(*api)) - kStartSendRoom;
    for (;;) {
        if (!read.valid()) {
            auto pause = std::min<client::TurnClock::duration>(kTaskReadRetryPause, give_up - client::TurnClock::now());
            if (pause.count() <= 0) return std::nullopt;
            std::this_thread::sleep_for(pause);
            if (client::TurnClock::now() >= give_up) return std::nullopt;
            read = launch();
        }
        if (read.wait_until(give_up) != std::future_status::ready) return std::nullopt;
        if (auto time = told(read.get())) return time;
    }
}

// How long a start waits for each of its reads before it goes on the service's last answer: the controller's
// setting; without a controller (nothing is tracked yet) it waits for the answers.
std::chrono::milliseconds controller_read_wait(AppState& state) {
    auto controller = running_controller(*state.controller);
    return controller ? controller->action_read_wait : std::chrono::milliseconds(std::chrono::hours(1));
}

// Both start commands: the gates in their order, then "start" with the status text set on success. From the idle
// stop's gate to the hand-over the session's owner is held and the tracker decides nothing: a stop it delivered
// late would land on the session opened here. Nothing goes out once the page has given up on the start.
Outcome start_session(CommandContext& c, std::optional<std::string> task_id, std::optional<std::string> project_id) {
    std::optional<Moment> click;
    if (auto running = running_controller(*c.state->controller)) click = click_moment(*running);
    client::ActionTurn turn(*c.state->api_client, client::page_action_deadline(*c.state->api_client));
    if (!turn.in_time()) return refused(kActionNotSent);
    AppState& state = *c.state;
    auto wait = controller_read_wait(state);
    if (auto refusal = require_notice_acknowledged(state.api_client, wait)) return refused(*refusal);
    auto controller = running_controller(*state.controller);
    std::unique_lock<std::timed_mutex> owner;
    client::TurnEndsFirst ends(turn);
    if (controller) {
        owner = own_session_for_action(*controller);
        if (!deliver_pending_idle_stop(*controller)) return refused(kIdleStopPending);
        // The member's stop still owed came first: the service has it before the start replaces its session.
        settle_owed_stop_before_action(*controller, false);
        sync_before_start(*controller, click.value_or(click_moment(*controller)), turn);
    }

    // Never below the task's recorded time: the session opened carries it as its last known counters, and with no
    // figure of it at all the start does not go out (a start of 0/0 would wipe the task's time).
    std::uint64_t active = 0, idle = 0;
    if (task_id) {
        std::optional<TaskTime> time = read_task_time_for_start(state.api_client, *task_id, wait, turn);
        if (auto known = known_task_time(*state.api_client, controller.get(), *task_id))
            raise_to(time, known->active, known->idle);
        if (!time) {
            OV_WARN(kTarget, "The start of task {} did not go out: its recorded time could not be read", *task_id);
            return refused(kTaskTimeUnknown);
        }
        active = time->active;
        idle = time->idle;
    }
    if (!turn.in_time()) return refused(kActionNotSent);
    auto outcome = client::update_session(*state.api_client, {"start", task_id, project_id, active, idle, std::nullopt});
    if (auto* error = std::get_if<std::string>(&outcome)) return refused(*error);
    set_status_text(state, kSessionActiveStatus);
    client::SessionStatus started = std::get<client::SessionStatus>(std::move(outcome));
    if (controller) {
        // The previous session and its break are over: the next action and the tracker's next tick describe
        // the session just opened.
        controller->paused.store(false, std::memory_order_release);
        end_unsettled_actions(*controller);
        set_idle_stage(*controller, 0);  // an idle stop's note is over
        nlohmann::json opened = nlohmann::json::parse(client::session_status_json(started).dump());
        // The session counts from the member's click, however late the service's answer came.
        hand_over_session(*controller, opened, click.value_or(click_moment(*controller)));
        // The start replaced whatever was open, a booking whose answer was lost too: a stop still owed is settled
        // beside this session as the tracker's next look would, so that a kill before that look finds this session
        // in the record, never taken for the booking.
        if (controller->owed_stop) settle_owed_stop(*controller, &opened);
        // A kill before the tracker's next tick must find the session just opened, not the one it replaced: a
        // start-up would count on that one and book what it counted there beside this one's time.
        if (started.id)
            record_handed_over(*controller, *started.id, started.task_id, started.project_id, started.active_seconds,
                               started.idle_seconds, false);
    }
    announce_landed_action(*state.controller, controller.get(), {true, false, kSessionActiveStatus, started});
    return answer({true, std::nullopt, std::move(started)});
}

}  // namespace

std::optional<std::string> require_notice_acknowledged(const std::shared_ptr<client::ApiClient>& api,
                                                       std::chrono::milliseconds wait) {
    client::NoticeRead read = client::read_promptly([api] { return client::fetch_monitoring_notice(*api); }, wait,
                                                    [&api] { return client::remembered_notice(*api); });
    if (std::holds_alternative<client::NoticeReadFailed>(read)) return std::string(kNoticeUnverified);
    if (auto* notice = std::get_if<client::MonitoringNotice>(&read); notice && notice->requires_acknowledgement)
        return std::string(kNoticePending);
    return std::nullopt;
}

Outcome start_task_session_command(CommandContext& c) {
    std::string task_id = trimmed_arg(c, "taskId");
    if (task_id.empty()) return refused("Select a task first");
    return start_session(c, task_id, std::nullopt);
}

Outcome start_project_session_command(CommandContext& c) {
    std::string project_id = trimmed_arg(c, "projectId");
    if (project_id.empty()) return refused("Select a project first");
    return start_session(c, std::nullopt, project_id);
}

Outcome pause_session_command(CommandContext& c) { return answer(pause_active_session(*c.state->controller)); }

Outcome resume_session_command(CommandContext& c) { return answer(resume_active_session(*c.state->controller)); }

Outcome stop_session_command(CommandContext& c) {
    const Json& note = c.args["stopNote"];
    return answer(stop_active_session(c.state, note.is_string() ? std::optional(note.get<std::string>()) : std::nullopt));
}

Outcome get_session_command(CommandContext& c) {
    AppState& state = *c.state;
    bool signed_in = state.api_client->id_token.copy().has_value();
    client::SessionRead read = client::fetch_current_session(*state.api_client);
    auto* value = std::get_if<nlohmann::json>(&read);
    client::SessionStatus status = client::parse_session_status(value);
    {
        std::lock_guard lock(state.controller->mutex);
        if (auto& controller = state.controller->controller) {
            // A read that failed says nothing of the session: while the agent counts one, the member sees it.
            if (value) note_service_session(*controller, status);
            else if (signed_in && std::holds_alternative<client::SessionReadFailed>(read))
                if (auto counted = counted_session_status(*controller)) status = *counted;
            std::lock_guard stage(controller->idle_stage_mutex);
            status.idle_stage = controller->idle_stage;
        }
    }
    return Outcome::resolve(client::session_status_json(status));
}

Outcome is_session_paused_command(CommandContext& c) {
    std::lock_guard lock(c.state->controller->mutex);
    auto& controller = c.state->controller->controller;
    return Outcome::resolve(controller && controller->paused.load(std::memory_order_acquire));
}

Outcome get_monitoring_notice_command(CommandContext& c) {
    client::NoticeRead read = client::fetch_monitoring_notice(*c.state->api_client);
    if (auto* notice = std::get_if<client::MonitoringNotice>(&read)) return Outcome::resolve(client::notice_json(*notice));
    return Outcome::resolve(nullptr);
}

Outcome acknowledge_monitoring_notice_command(CommandContext& c) {
    auto& api = *c.state->api_client;
    std::string version = c.args["noticeVersion"].get<std::string>();
    bool disclosed = client::post_notice_consent(api, "disclose", version);
    bool accepted = client::post_notice_consent(api, "accept", version);
    return Outcome::resolve(disclosed && accepted);
}

Outcome get_task_time_tracking_command(CommandContext& c) {
    std::string task_id = trimmed_arg(c, "taskId");
    if (task_id.empty()) return Outcome::resolve(nullptr);
    auto tracking = client::fetch_task_time_tracking(*c.state->api_client, task_id);
    if (!tracking) return Outcome::resolve(nullptr);
    return Outcome::resolve(client::task_time_tracking_json(*tracking));
}

}  // namespace ov::agent
