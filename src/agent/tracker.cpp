#include "agent/tracker.h"

#include <cerrno>
#include <cmath>
#include <random>
#include <sys/random.h>

#include "agent/idle_detection.h"
#include "agent/session_ops.h"
#include "agent/session_record.h"
#include "agent/tracker_lanes.h"
#include "agent/tracking_settings.h"
#include "client/api/task_time.h"
#include "client/api/session.h"
#include "log.h"
#include "queue.h"

namespace ov::agent {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::agent::tracker";

std::optional<std::string> none_if_empty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

Instant steady_now() { return std::chrono::steady_clock::now(); }

void sleep_until_next_tick(AgentController& controller) { wait_for_stop(controller.stop_requested, kTickInterval); }

void run_tracker_loop(std::shared_ptr<AgentController> controller, TrackerEnv env) {
    queue::remove_stale_siblings(controller->queue_file);
    TrackerState state = make_tracker_state(env.clock(), env.boot_clock());  // every schedule due: the first tick flushes
    while (!controller->stop_requested.requested.load(std::memory_order_acquire)) {
        try {
            tracker_tick(*controller, state, env);
        } catch (...) {
            // A fixed marker only: a failure's own text may carry captured titles or addresses.
            OV_WARN(kTarget, "Tracker tick failed: {}", "unexpected failure");
        }
        env.sleep(*controller);
    }
}

Instant later_by(Instant now, std::uint64_t seconds) {
    auto room = std::chrono::duration_cast<std::chrono::seconds>(Instant::max() - now).count();
    if (room <= 0 || seconds >= static_cast<std::uint64_t>(room)) return Instant::max();
    return now + std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

namespace {

using namespace std::chrono_literals;

constexpr const char* kOfflineStatus = "Offline — still counting, not yet synced";
constexpr const char* kReconnectedStatus = "Reconnected — your time is confirmed";
constexpr const char* kIdleStatus = "Timer idle — capture paused";
constexpr const char* kTimerCappedStatus = "Timer stopped — task's daily hour limit reached";
constexpr const char* kBudgetCappedStatus = "Timer stopped — project's budget limit reached";

Instant after(Instant now, std::chrono::seconds interval) {
    return later_by(now, static_cast<std::uint64_t>(interval.count()));
}

capture::WindowInfo front_window(const TrackerEnv& env) {
    if (env.capture_window) return env.capture_window();
    return capture::unknown_window();
}

// The session's id under the camel-case key when it is there (whatever its type), else the snake-case one;
// a value that isn't a string gives the empty text.
std::string session_text(const nlohmann::json& session, const char* key, const char* fallback_key) {
    auto it = session.find(key);
    if (it == session.end()) it = session.find(fallback_key);
    if (it == session.end() || !it->is_string()) return "";
    return it->get<std::string>();
}

void set_current_session(AgentController& controller, std::optional<std::string> id) {
    std::lock_guard lock(controller.session_id_mutex);
    controller.current_session_id = std::move(id);
}

void forget_session(AgentController& controller, TrackerState& state, const TrackerEnv& env, bool with_status) {
    if (with_status && state.tracking) set_tracker_status(controller, kSignedInWaiting);
    controller.late_action.reset();
    reset_session_state(controller, state, env.clock);
    state.tracking = false;
    state.session_id.clear();
    set_current_session(controller, std::nullopt);
}

// The member was away longer than the allowance: the stop goes out at once (and on the next ticks until the
// service has it), and local counting ends. The progress file keeps the stopped totals until the delivery, so
// a kill before it leaves the idle time counted; the stage stays for the page.
void stop_for_idleness(AgentController& controller, TrackerState& state, const TrackerEnv& env) {
    store_idle_stop(controller, state);
    if (state.tracking) set_tracker_status(controller, kSignedInWaiting);
    clear_session_counting(controller, state, env.clock);
    state.tracking = false;
    state.session_id.clear();
    set_current_session(controller, std::nullopt);
    deliver_pending_idle_stop(controller);
}

// Credits the counted session's time; false when its member has been away too long and it stopped.
bool credit_session(AgentController& controller, TrackerState& state, const TrackerEnv& env) {
    if (credit_counted_time(controller, state, env) == IdleVerdict::Counted) return true;
    stop_for_idleness(controller, state, env);
    return false;
}

// The captures the tick decided on, once the session's owner is let go: a click never waits for a screenshot,
// an address read or an upload. Each lets a member's action that waits go first and looks again that the session
// is still counted, so nothing is read while a pause or stop is on its way, nor captured after one. The screenshot and the app slice go out when they are due; an
// excluded window captures nothing and leaves both due, so they go out at the first poll after the exclusion
// ends.
void run_due_captures(AgentController& controller, TrackerState& state, const TrackerEnv& env) {
    std::string id = std::exchange(state.capture_session, std::string());
    bool slice_now = std::exchange(state.capture_slice_now, false);
    // Nothing decided on: no look at the session, which would wait for a member's action on its way.
    if (id.empty() || !capture_wanted(controller, id)) return;
    capture::WindowInfo window = front_window(env);
    bool excluded = is_capture_excluded(controller, window);
    if (slice_now) {
        if (!excluded && env.log_app_slice && capture_wanted(controller, id))
            env.log_app_slice(id, window, kAppSliceInterval);
        state.last_app_slice = env.clock();
    }
    // The slice a break cut goes out once work is back, with the seconds worked up to the break only.
    if (auto cut = take_cut_app_slice(state, id); cut && !excluded && env.log_app_slice && capture_wanted(controller, id))
        env.log_app_slice(id, window, *cut);
    if (excluded) return;
    Instant now = env.clock();
    if (now >= state.next_screenshot) {
        if (env.capture_screenshot && capture_wanted(controller, id)) env.capture_screenshot(id, window);
        state.next_screenshot = later_by(now, next_screenshot_delay(controller, env.random));
    }
    now = env.clock();
    if (now - state.last_app_slice >= kAppSliceInterval) {
        if (env.log_app_slice && capture_wanted(controller, id)) env.log_app_slice(id, window, kAppSliceInterval);
        state.last_app_slice = now;
    }
}

// The totals are read with the session's owner held, after taking up what an action credited: an action holds
// the owner from its credit to its answer, so a sync that waited for it never sends less than it did.
std::variant<client::SessionStatus, std::string> send_session_update(AgentController& controller,
                                                                     const std::string& action,
                                                                     TrackerState& state,
                                                                     const std::string& project) {
    {
        std::lock_guard snapshot(controller.snapshot_mutex);
        take_up_action_credit(controller, state);
    }
    client::SessionUpdate update{action, none_if_empty(state.task_id), none_if_empty(project), state.active_total(),
                                 state.idle_total(), std::nullopt};
    return client::update_session(*controller.api_client, update);
}

// Sends the tracker's session request on its lane (the poll's, or the sync's) and waits a prompt answer's time for
// it: true with the answer in `request`; false when the tick goes on without it, the request staying out for a later
// tick to take up. It is sent with the session's owner held, so no member's action is out on the session meanwhile.
bool exchange_on_lane(AgentController& controller, TrackerState& state, const TrackerEnv& env,
                      const std::shared_ptr<TrackerRequest>& request, std::function<void(TrackerRequest&)> exchange) {
    request->action_turns = controller.action_turns.load(std::memory_order_acquire);
    request->session_id = state.session_id;
    bool poll = request->kind == TrackerRequest::Kind::Poll;
    start_on_lane(request, poll ? "ov-tracker-lane" : "ov-tracker-sync",
                  [request, exchange = std::move(exchange)] { exchange(*request); });
    if (lane_call_done(*request, env.answer_wait)) return true;
    (poll ? state.poll_out : state.sync_out) = request;
    OV_DEBUG(kTarget, "The service has not answered the tracker's {} yet: counting goes on, a later tick takes it up",
             request->kind == TrackerRequest::Kind::Poll ? "poll" : "sync");
    return false;
}

// The sync of the counted totals on the tracker's lane. An action credits under the session's owner, which the tick
// holds from the totals' reading to the sending, so a sync never sends less than an action before it did.
std::shared_ptr<TrackerRequest> sync_on_lane(AgentController& controller, TrackerState& state, const TrackerEnv& env,
                                             const std::string& project) {
    {
        std::lock_guard snapshot(controller.snapshot_mutex);
        take_up_action_credit(controller, state);
    }
    client::SessionUpdate update{"sync", none_if_empty(state.task_id), none_if_empty(project), state.active_total(),
                                 state.idle_total(), std::nullopt};
    auto request = std::make_shared<TrackerRequest>();
    request->kind = TrackerRequest::Kind::Sync;
    auto exchange = [client = controller.api_client, update](TrackerRequest& sent) {
        sent.update = client::update_session(*client, update);
    };
    {
        std::lock_guard lock(controller.tracker_sync_mutex);
        controller.tracker_sync_out = request;
    }
    return exchange_on_lane(controller, state, env, request, exchange) ? request : nullptr;
}

// A new task or a new session: the bases come from the task's view on the service, which already holds the
// time synced before, else from the session's own counters.
void read_session_bases(AgentController& controller, TrackerState& state, const TrackerEnv& env,
                        const nlohmann::json& session, const std::string& task) {
    std::optional<client::TaskTimeTracking> record;
    if (!task.empty()) record = client::fetch_task_time_tracking(*controller.api_client, task);
    std::uint64_t counted_active = state.active_total(), counted_idle = state.idle_total();
    bool counting_on = task == state.task_id && (state.active_delta > 0 || state.idle_delta > 0);
    if (task != state.task_id) {
        state.task_id = task;
        state.active_delta = 0;
        state.idle_delta = 0;
        state.run_seconds = 0;
    }
    std::uint64_t allowance;
    if (record) {
        state.active_base = record->active_seconds;
        state.idle_base = record->idle_seconds;
        state.disable_idle = record->disable_idle_time;
        allowance = record->idle_time_seconds;
    } else {
        state.active_base = session_active_seconds(session);
        state.idle_base = session_idle_seconds(session);
        auto disable = session.find("disableIdleTime");
        state.disable_idle = disable != session.end() && disable->is_boolean() && disable->get<bool>();
        allowance = session_idle_allowance(session, controller);
    }
    if (allowance == 0) {
        std::uint64_t org = controller.org_idle_threshold.load();
        OV_WARN(kTarget, "Project reported an unusable idle allowance ({}s) - falling back to the org-wide {}s", 0,
                org);
        allowance = org;
    }
    if (counting_on) {
        // The deltas were counted here on top of the old bases (a session taken up from the record or re-opened),
        // and a member's action may have carried them into the service's figures already: those figures raise
        // the count, never add to it.
        state.active_base = std::max(counted_active, state.active_base) - state.active_delta;
        state.idle_base = std::max(counted_idle, state.idle_base) - state.idle_delta;
    }
    state.idle_allowance = allowance;
    state.idle_settings_guessed = false;
    state.session_changed = false;
    merge_progress(state, load_progress(controller.progress_file));
    // A count the service never received, of an earlier session on this task, goes on with this one.
    if (auto carried = carry_owed_count(controller, task))
        merge_progress(state, PersistedProgress{state.session_id, carried->task_id, carried->active_seconds,
                                                carried->idle_seconds});
    state.next_sync = env.clock();
}

// The session's id becomes the tracker's. Counting starts here when nothing was being counted (the time
// since the last empty poll was nobody's work), or where the agent's own start was accepted.
void adopt_session_id(AgentController& controller, TrackerState& state, const TrackerEnv& env, const std::string& id,
                      std::optional<Moment> started = std::nullopt) {
    {
        // A member's action credited the session counted so far up to its click (a start's sync carried it there): the
        // time up to the click is that session's, and this one counts from there at the earliest, never over it again.
        std::lock_guard lock(controller.snapshot_mutex);
        take_up_action_credit(controller, state);
    }
    Instant now = env.clock();
    if (started) {
        state.last_active_mark = std::min(started->at, now);
        restart_idle_run(state, std::min(started->boot, env.boot_clock()));
    } else {
        if (!state.tracking) state.last_active_mark = now;
        restart_idle_run(state, env.boot_clock());
    }
    state.session_id = id;
    state.session_changed = true;
    // The service already holds what was counted under another id (or in a break without one): carried
    // deltas would be counted twice.
    state.active_delta = 0;
    state.idle_delta = 0;
    set_current_session(controller, id);
    state.next_screenshot = after(now, kFirstScreenshotDelay);
    OV_INFO(kTarget, "Tracking session {}", id);
}

// A session the tracker takes up without the window of a poll: adopted, its bases read, counted from now on.
void take_up_session(AgentController& controller, TrackerState& state, const TrackerEnv& env,
                     const nlohmann::json& session, const std::string& id,
                     std::optional<Moment> started = std::nullopt) {
    if (id != state.session_id) adopt_session_id(controller, state, env, id, started);
    read_session_bases(controller, state, env, session, session_text(session, "taskId", "task_id"));
    state.tracking = true;
    std::string project = session_text(session, "projectId", "project_id");
    if (!project.empty()) state.project_id = project;
    save_progress(controller, state, controller.paused.load(std::memory_order_acquire));
}

// The session taken up from the record is gone at the first answer, or the counted one at the first answer after
// an outage, and another one is open: the count stays owed beside it (never overwritten by the open session's
// saves) until no session is open to book it on, or goes on with the open session when that one is on its task.
void keep_unsent_count(AgentController& controller, TrackerState& state) {
    {
        std::lock_guard snapshot(controller.snapshot_mutex);
        take_up_action_credit(controller, state);
    }
    owe_unsent_count(controller, OwedCount{state.session_id, none_if_empty(state.task_id),
                                           none_if_empty(state.project_id), state.active_total(), state.idle_total()});
}

// The session a start or an action found open other than the one counted. Whatever it was, the next poll
// confirms it.
void take_up_handover(AgentController& controller, TrackerState& state, const TrackerEnv& env) {
    std::optional<Handover> handover;
    {
        std::lock_guard lock(controller.handover_mutex);
        handover.swap(controller.handover);
    }
    if (!handover) return;
    state.poll_counter = UINT32_MAX;
    // The member at the machine started this session: the record's question (was anybody here to start what
    // would be counted?) is answered, and one the service abandons before its first answer is re-opened with
    // its count, not booked as the record's.
    if (handover->started) state.record_unconfirmed = false;
    std::string id = session_text(handover->session, "id", "id");
    if (id.empty() || id == state.session_id) return;
    // The counted session closed before its count reached the service (taken up from the record, or counted
    // offline), and the member's action found another open: the count stays owed as at a poll.
    if (!handover->started && (state.record_unconfirmed || state.poll_failures > 0) && state.tracking &&
        !state.session_id.empty())
        keep_unsent_count(controller, state);
    // A member's action handed it over: somebody at the machine holds this session, and one the service abandons
    // before the first answer is re-opened with its count, not booked as the record's was.
    state.record_unconfirmed = false;
    std::optional<Moment> from = handover->started ? handover->started : handover->acted;
    // Counted from a click: the whole time since is the member's, however late this tick comes.
    if (from) state.credit_uncapped = true;
    take_up_session(controller, state, env, handover->session, id, from);
}

// The session the progress file names is counted on as the tracker that wrote it would have, and the first
// answer of the service confirms, recovers or drops it.
void take_up_stored_session(AgentController& controller, TrackerState& state, const TrackerEnv& env,
                            const PersistedProgress& stored) {
    // The start-up counted the record's session on from its reading, and an action since credited it up to its
    // click: the tracker goes on from there, so the time before its first tick is not lost.
    std::optional<Moment> counted_up_to;
    {
        std::lock_guard lock(controller.snapshot_mutex);
        const SessionSnapshot& snapshot = controller.session_snapshot;
        if (snapshot.session_id == stored.session_id && snapshot.counting != CountingMode::NotCounted)
            counted_up_to = Moment{snapshot.mark, snapshot.presence};
    }
    adopt_session_id(controller, state, env, stored.session_id, counted_up_to);
    // All of the time since is real: an action that held the session up to now (a resume the service answered late)
    // credited up to its click, and no tick could count past it meanwhile.
    if (counted_up_to) state.credit_uncapped = true;
    state.task_id = stored.task_id.value_or("");
    state.project_id = stored.project_id.value_or("");
    state.active_base = stored.active_seconds;
    state.idle_base = stored.idle_seconds;
    // Time away is judged by what the service last said of the task; a record from before that was kept
    // holds the run without stopping anybody until the service answers.
    if (stored.idle_settings) {
        state.idle_allowance = stored.idle_settings->allowance;
        state.disable_idle = stored.idle_settings->disable_idle;
    } else {
        state.idle_settings_guessed = true;
    }
    state.tracking = true;
    // Killed during a break: none of the time until the member resumes is work. The flag is the record's, or
    // the outcome of a pause or resume the member clicked since the start-up.
    if (controller.paused.load(std::memory_order_acquire)) {
        save_progress(controller, state, true);
        set_tracker_status(controller, kPausedStatus);
        return;
    }
    set_tracker_status(controller, kSessionActiveStatus);
}

// The counted session the controller found in the progress file at its start, unless an action closed it since:
// the first answer of the service confirms it or books it.
void take_up_recorded_session(AgentController& controller, TrackerState& state, const TrackerEnv& env) {
    std::optional<PersistedProgress> stored = std::exchange(controller.record_to_take_up, std::nullopt);
    if (!stored) return;
    {
        std::lock_guard lock(controller.session_id_mutex);
        if (controller.current_session_id != stored->session_id) return;
    }
    take_up_stored_session(controller, state, env, *stored);
    state.record_unconfirmed = true;
}

// The tracker counts the session no more, and leaves the progress file to whoever owns its record now (an
// owed stop, or nobody when it is gone already).
void end_counting_keeping_record(AgentController& controller, TrackerState& state, const TrackerEnv& env) {
    clear_session_counting(controller, state, env.clock);
    state.progress_written.clear();
    state.tracking = false;
    state.session_id.clear();
    set_current_session(controller, std::nullopt);
}

// A stop that went through, or is owed, ends the tracker's counting of that session at once, whatever its next
// poll answers: nothing is counted, captured or stopped for a session the member closed.
void drop_stopped_session(AgentController& controller, TrackerState& state, const TrackerEnv& env) {
    if (state.session_id.empty()) return;
    if (controller.stopped_session != state.session_id) {
        // A stop that went to another session (one the web app opened over this one) closes this one for the
        // agent too: only a stop or an owed stop takes the counted session from the controller.
        std::lock_guard lock(controller.session_id_mutex);
        if (controller.current_session_id == state.session_id) return;
    }
    // Its record is gone already, or kept as the owed stop's.
    end_counting_keeping_record(controller, state, env);
}

// The answer to a sync of the counted session: a task's daily limit or a project's budget reached stops it.
void stop_at_limit(AgentController& controller, TrackerState& state, const TrackerEnv& env,
                   const std::variant<client::SessionStatus, std::string>& result, const std::string& project) {
    const auto* answer = std::get_if<client::SessionStatus>(&result);
    if (!answer) return;
    const char* cap = answer->timer_capped ? kTimerCappedStatus : answer->budget_capped ? kBudgetCappedStatus : nullptr;
    if (!cap) return;
    OV_INFO(kTarget, "{} - stopping timer", cap);
    // The settled totals: an open run is neither worked nor idle time yet, and the limit ends the session
    // before the member is back to make it either.
    send_session_update(controller, "stop", state, project);
    set_idle_stage(controller, 0);
    controller.stopped_session = state.session_id;
    state.tracking = false;
    state.session_id.clear();
    set_current_session(controller, std::nullopt);
    reset_session_state(controller, state, env.clock);
    set_tracker_status(controller, cap);
}

// The member's pause or resume, judged not applied, has landed after all: the service shows its session on the
// action's side with the counters it carried. It counts from the click: the totals go back to what it sent, and
// the time since is the break's or the work's as the action says, so nothing sent from here carries the time
// counted the other way meanwhile.
void settle_late_action(AgentController& controller, TrackerState& state, const UnsettledAction& late) {
    bool pause = late.action == "idle";
    OV_INFO(kTarget, "The {} of session {} the service did not show has landed late: it counts from the click",
            pause ? "pause" : "resume", late.session_id);
    {
        std::lock_guard lock(controller.snapshot_mutex);
        state.active_base = late.active_seconds;
        state.idle_base = late.idle_seconds;
        state.active_delta = state.idle_delta = state.run_seconds = 0;
        state.last_active_mark = late.click.at;
        state.presence = std::max(state.presence, late.click.boot);
        state.credit_uncapped = true;
        SessionSnapshot& snapshot = controller.session_snapshot;
        snapshot.active_seconds = late.active_seconds;
        snapshot.idle_seconds = late.idle_seconds;
        snapshot.open_run_seconds = 0;
        snapshot.mark = late.click.at;
        snapshot.counting = pause ? CountingMode::Break : CountingMode::Work;
        snapshot.actions = state.actions_seen;
        // The service holds the click's counters again, below what the syncs since carried the other way: the time
        // counted from the click reaches it at this tick's sync, not one a whole interval later that a session
        // replaced or closed meanwhile would never get.
        state.next_sync = std::min(state.next_sync, late.click.at);
    }
    controller.paused.store(pause, std::memory_order_release);
    set_tracker_status(controller, pause ? kPausedStatus : kSessionActiveStatus);
}

// An active session with its id: adopted when it is new, then counted, captured and synced. `late`: the poll's
// answer came after the tick that sent it, so the next one comes a poll's round trip later, not a poll interval.
void count_active_session(AgentController& controller, TrackerState& state, const TrackerEnv& env,
                          const nlohmann::json& session, const std::string& id, bool late) {
    if (id != state.session_id) {
        bool was_counting = state.tracking;
        adopt_session_id(controller, state, env, id);
        state.capture_slice_now = true;
        state.last_app_slice = env.clock();
        // Started elsewhere (the web app, or before a restart): the member sees that time is being counted.
        if (!was_counting) set_tracker_status(controller, kSessionActiveStatus);
    }

    std::string task = session_text(session, "taskId", "task_id");
    if (task != state.task_id || state.session_changed) read_session_bases(controller, state, env, session, task);
    // The member's resume of this session, judged not applied while the tracker held none, has landed since: the
    // work counts from its click, as for the session the tracker counts.
    if (const auto& late = controller.late_action;
        late && late->session_id == id && late_action_landed(*late, client::parse_session_status(&session)))
        settle_late_action(controller, state, *std::exchange(controller.late_action, std::nullopt));

    state.tracking = true;
    // Before the credit, so the progress record names the project a restart may have to re-open.
    std::string project = session_text(session, "projectId", "project_id");
    if (!project.empty()) state.project_id = project;
    if (!credit_session(controller, state, env)) return;
    check_synthetic_input(controller, env.clock);
    state.capture_session = id;

    if (state.task_id.empty() && project.empty()) return;
    Instant now = env.clock();
    // A sync goes out right after a poll's answer that shows the session, never on trust. Against a slow service
    // those answers come a round trip apart, each taken up a tick or two after it came: a sync due before the next
    // one can be taken up goes with this one, or the syncs would thin out to every other answer.
    std::chrono::seconds early = late ? kTickInterval : std::chrono::seconds(0);
    if (now + early < state.next_sync) return;
    if (client::action_waiting(*controller.api_client)) {
        // A member's action waits for the owner: the sync goes with the next tick's poll, after it.
        state.poll_counter = UINT32_MAX;
        return;
    }
    // The sync's lane carries one at a time: the next goes with the first poll's answer once this one's came.
    if (state.sync_out) return;
    auto request = sync_on_lane(controller, state, env, project);
    state.next_sync = after(now, kSyncInterval);
    if (request && request->update) stop_at_limit(controller, state, env, *request->update, project);
}

// The service's session, asked for on the tracker's lane; nullopt when its answer is not there within a prompt
// answer's wait (a later tick takes it up), or when the lane still carries an earlier request: counting doesn't wait.
std::optional<client::SessionRead> read_polled_session(AgentController& controller, TrackerState& state,
                                                       const TrackerEnv& env) {
    // A member's action waiting for the owner goes first: its outcome would make this answer old at once.
    if (client::action_waiting(*controller.api_client)) return std::nullopt;
    if (state.poll_out) return std::nullopt;
    state.poll_counter = 0;
    auto request = std::make_shared<TrackerRequest>();
    auto exchange = [client = controller.api_client](TrackerRequest& sent) {
        sent.read = client::fetch_current_session(*client);
    };
    if (!exchange_on_lane(controller, state, env, request, exchange)) return std::nullopt;
    return std::move(request->read);
}

// The tracker's requests a tick went on without, once their answers have come. A poll's answer is this tick's to
// decide on, unless a member's action took the session's owner since the poll left, or the tracker counts another
// session (or none) than when it left (its own idle stop, a recovery or a booking went out meanwhile): what they did
// may not be in the answer, so it is dropped and the tick asks again. A sync's answer stops the session at a limit it
// reports while that session is still counted as work and no action came since. Nothing while they are still out.
std::optional<client::SessionRead> take_up_late_answer(AgentController& controller, TrackerState& state,
                                                       const TrackerEnv& env) {
    auto answered = [](const std::shared_ptr<TrackerRequest>& out) {
        return out && lane_call_done(*out, std::chrono::milliseconds(0));
    };
    auto old = [&](const TrackerRequest& request) {
        return request.action_turns != controller.action_turns.load(std::memory_order_acquire) ||
               request.session_id != state.session_id;
    };
    if (answered(state.sync_out)) {
        std::shared_ptr<TrackerRequest> sync = std::exchange(state.sync_out, nullptr);
        bool counted = state.tracking && state.session_id == sync->session_id &&
                       !controller.paused.load(std::memory_order_acquire);
        if (!old(*sync) && counted && sync->update) stop_at_limit(controller, state, env, *sync->update, state.project_id);
    }
    if (!answered(state.poll_out)) return std::nullopt;
    std::shared_ptr<TrackerRequest> poll = std::exchange(state.poll_out, nullptr);
    if (old(*poll)) {
        OV_DEBUG(kTarget, "A member's action came while the tracker's poll was out: the tracker asks again");
        state.poll_counter = UINT32_MAX;
        return std::nullopt;
    }
    return std::move(poll->read);
}

// The break's sync, every kSyncInterval while it lasts, right after the poll that showed the session still on
// its break (the tick polls when one is due): the service's actions name no session, so a sync sent on trust
// would land on whatever session is open, one the web app opened meanwhile included, with this one's task and
// totals. Without a session adopted there is nothing of the agent's to sync. It is the tick's second request.
void sync_break(AgentController& controller, TrackerState& state, const TrackerEnv& env) {
    Instant now = env.clock();
    if (now < state.next_sync || state.session_id.empty()) return;
    if (state.sync_out) return;
    sync_on_lane(controller, state, env, state.project_id);
    state.next_sync = after(now, kSyncInterval);
}

// The session on a break, by the service's word: the break is taken up (the session it names is adopted when
// it isn't the counted one, and its bases read when the service has not confirmed it yet, before a sync of the
// break carries the time counted meanwhile into the service's figures) and goes on.
void hold_break(AgentController& controller, TrackerState& state, const TrackerEnv& env, const nlohmann::json& session,
                const std::string& id, std::optional<Moment> since = std::nullopt) {
    bool was_paused = controller.paused.exchange(true, std::memory_order_acq_rel);
    if (id != state.session_id || state.session_changed) take_up_session(controller, state, env, session, id, since);
    else if (!was_paused) save_progress(controller, state, true);
    if (!was_paused) set_tracker_status(controller, kPausedStatus);
}

// The session taken up from the record is closed on the service at its first answer: abandoned while no agent
// counted it, or stopped in the web app. Nobody started what would be counted from here, so its count is booked
// and nothing is tracked until the member starts a session or the service shows one open.
void book_recorded_session(AgentController& controller, TrackerState& state, const TrackerEnv& env) {
    {
        std::lock_guard snapshot(controller.snapshot_mutex);
        take_up_action_credit(controller, state);
    }
    std::string id = state.session_id;
    client::SessionUpdate stop{"stop", none_if_empty(state.task_id), none_if_empty(state.project_id),
                               state.active_total(), state.idle_total(), std::nullopt};
    end_counting_keeping_record(controller, state, env);
    set_tracker_status(controller, kSignedInWaiting);
    book_gone_session(controller, id, stop);
}

// A pause whose answer never came, and no session open: the member's break holds, and the session closed on it is
// forgotten, not re-opened. The pause carried the count up to its click, which may have come after the service
// closed the session: a task that holds less than it carried has it booked, as for a stop whose answer was lost.
void forget_paused_session(AgentController& controller, TrackerState& state, const TrackerEnv& env,
                           const UnsettledAction& pause) {
    std::string id = state.session_id;
    client::SessionUpdate stop{"stop", none_if_empty(state.task_id), none_if_empty(state.project_id),
                               pause.active_seconds, pause.idle_seconds, std::nullopt};
    forget_session(controller, state, env, true);
    owe_stop(controller, id, stop, true);
    settle_owed_stop(controller, nullptr);
}

void poll_session(AgentController& controller, TrackerState& state, const TrackerEnv& env) {
    std::optional<client::SessionRead> read = take_up_late_answer(controller, state, env);
    bool late = read.has_value();
    bool on_break = controller.paused.load(std::memory_order_acquire);
    // A pause or resume whose answer never came, a stop still owed, or a session taken up from the record that no
    // answer has confirmed yet, is settled by the service's answers: this tick asks for one, and the time since the
    // click (or the start-up) waits to be counted the way they say.
    std::optional<UnsettledAction> unsettled = controller.unsettled_action;
    // A break's sync due goes right after a poll that shows the break still held: this tick asks.
    bool break_sync_due = on_break && !state.session_id.empty() && env.clock() >= state.next_sync;
    if (unsettled || controller.owed_stop || break_sync_due || state.record_unconfirmed)
        state.poll_counter = UINT32_MAX;
    // A break's time up to now is the break's, whatever the poll finds.
    if (on_break && !unsettled) credit_break(controller, state, env);
    bool counting = !on_break && state.tracking && !state.session_id.empty();
    if (state.poll_counter != UINT32_MAX) ++state.poll_counter;
    bool poll_due = !read && state.poll_counter >= kPollEveryTicks;
    if (poll_due) read = read_polled_session(controller, state, env);
    if (!read) {
        if (unsettled) return;
        if (counting && credit_session(controller, state, env) && poll_due && state.poll_out) {
            // The service has not answered yet: the session counted goes on being captured as a poll would have
            // it, and the answer is decided on when it comes.
            check_synthetic_input(controller, env.clock);
            state.capture_session = state.session_id;
        }
        return;
    }

    // An action that came while the poll was out waits for the owner, and what it does makes this answer old. It
    // goes first, and credits the time up to its click; the next tick asks the service again and decides then.
    bool overtaken = client::action_waiting(*controller.api_client);
    if (std::holds_alternative<client::SessionReadFailed>(*read)) {
        if (state.poll_failures != UINT32_MAX) ++state.poll_failures;
        if (state.poll_failures == kOfflineAfterFailures) set_tracker_status(controller, kOfflineStatus);
        if (overtaken) {
            state.poll_counter = UINT32_MAX;
            return;
        }
        if (unsettled && state.tracking && !state.session_id.empty()) {
            // The service can't say: the member's click decides, from the click on, and a later answer of the
            // service corrects it.
            controller.unsettled_action.reset();
            state.credit_uncapped = true;
            bool pause = unsettled->action == "idle";
            controller.paused.store(pause, std::memory_order_release);
            set_tracker_status(controller, pause ? kPausedStatus : kSessionActiveStatus);
        }
        if (controller.paused.load(std::memory_order_acquire)) {
            if (!on_break || unsettled) credit_break(controller, state, env);
            return;
        }
        if (state.tracking && !state.session_id.empty()) {
            if (!credit_session(controller, state, env)) return;
            state.capture_session = state.session_id;
        }
        return;
    }

    if (state.poll_failures >= kOfflineAfterFailures) set_tracker_status(controller, kReconnectedStatus);
    // Counted while the service could not be reached: no sync has carried that time to it.
    bool counted_offline = state.poll_failures > 0 && state.tracking;
    state.poll_failures = 0;
    if (overtaken) {
        state.poll_counter = UINT32_MAX;
        return;
    }

    // "No session" comes as a body without "data" or, as most services send it, a null "data".
    const auto* value = std::get_if<nlohmann::json>(&*read);
    std::string text, id;
    if (value && value->is_object()) {
        auto status = value->find("status");
        if (status != value->end() && status->is_string()) text = status->get<std::string>();
        id = session_text(*value, "id", "id");
    }
    std::optional<Moment> break_since;
    if (unsettled) {
        // An answer that shows what the member asked for (a break for a pause, work for a resume) settles the
        // action; one that still shows the session it went to as before may have been read while the action was
        // being applied, so only a later one says it did not land, and even then it may land late. Either way the
        // time since the click counts the way the settling answer says.
        bool asked = text == (unsettled->action == "idle" ? "idle" : "active");
        bool its_session = !id.empty() && (id == state.session_id || id == unsettled->session_id);
        if (!asked && its_session && unsettled->answers == 0) {
            controller.unsettled_action->answers = 1;
            return;
        }
        controller.unsettled_action.reset();
        state.credit_uncapped = true;
        if (!asked && its_session) controller.late_action = unsettled;
        // Another session open in place of both (the web app's): the time since the click, which no tick
        // credited, was nobody's on it. It counts from this answer.
        if (!id.empty() && !its_session) {
            state.credit_uncapped = false;
            state.last_active_mark = env.clock();
        }
        // No session at all can't say whether the action landed before the session was closed: the member's click
        // decides, as when the service can't be reached. After a resume the session closed under the member's work
        // is re-opened with its count; after a pause the break holds, and the session closed on it is forgotten.
        if (id.empty()) {
            on_break = unsettled->action == "idle";
            controller.paused.store(on_break, std::memory_order_release);
        }
        // A pause that landed on a session the web app had opened is the member's break there too, from the click.
        if (asked && unsettled->action == "idle" && id == unsettled->session_id && id != state.session_id) {
            on_break = true;
            break_since = unsettled->click;
        }
    } else if (const auto& late = controller.late_action;
               late && id == state.session_id && late_action_landed(*late, client::parse_session_status(value))) {
        UnsettledAction landed = *std::exchange(controller.late_action, std::nullopt);
        settle_late_action(controller, state, landed);
        on_break = landed.action == "idle";
        if (on_break) credit_break(controller, state, env);
    }
    if (controller.owed_stop && !settle_owed_stop(controller, value)) return;
    bool unconfirmed = std::exchange(state.record_unconfirmed, false);
    bool holds_open = !id.empty() && (text == "active" || text == "idle");
    if (unconfirmed && !holds_open && !state.session_id.empty()) {
        // The work counted since the last credit (offline, all of it since the service last answered) was the
        // record's session's while nothing said otherwise: it is booked with it, not dropped. A break's time is
        // credited already.
        if (!on_break && state.tracking) credit_counted_time(controller, state, env);
        book_recorded_session(controller, state, env);
        return;
    }
    // The same for the counted session, closed while the service was out of reach (stopped in the web app, which
    // opened this one): the time counted offline would go with it.
    if ((unconfirmed || counted_offline) && holds_open && id != state.session_id && !state.session_id.empty())
        keep_unsent_count(controller, state);
    // Once the tracker counts nothing: a session of its own gone from the service is recovered or forgotten first,
    // and its saves never meet the booking's record.
    // Every count owed goes out at this answer, oldest first, each once the one before is delivered: none waits a
    // poll behind another.
    if (!holds_open && state.session_id.empty() && !controller.owed_counts.empty()) {
        bool answer_holds = true;
        while (!controller.owed_counts.empty() && !controller.owed_stop)
            answer_holds = book_owed_count(controller) && answer_holds;
        if (!answer_holds) return;
    }
    // The counted session on a break is this agent's break, whether its own pause or one whose answer it never
    // had; on a break, so is the one session the service holds on a break.
    if (text == "idle" && !id.empty() && (id == state.session_id || on_break)) {
        hold_break(controller, state, env, *value, id, break_since);
        sync_break(controller, state, env);
        return;
    }
    if (on_break) {
        // The break ended elsewhere, or by an action of the member's whose answer was lost: a session at work
        // again counts from this answer, one closed or gone is forgotten as a stop made elsewhere.
        controller.paused.store(false, std::memory_order_release);
        if (text == "active" && !id.empty()) set_tracker_status(controller, kSessionActiveStatus);
    }

    if (!value || value->is_null()) {
        std::optional<std::string> stopped;
        stopped.swap(controller.stopped_session);
        if (on_break && unsettled && unsettled->action == "idle" && state.tracking &&
            unsettled->session_id == state.session_id) {
            forget_paused_session(controller, state, env, *unsettled);
            return;
        }
        // Closed by the member or the agent: nothing to recover. Any other session gone while this agent
        // counted it was closed as abandoned.
        if (!on_break && !(stopped && *stopped == state.session_id)) {
            // The work up to this answer was the gone session's: credited before the re-opening carries the count,
            // the progress record holds it too, and a kill before the next tick loses none of it.
            if (state.tracking && !state.session_id.empty()) credit_counted_time(controller, state, env);
            switch (recover_abandoned_session(controller, state, env.clock)) {
            case RecoveryOutcome::Recovered:
                set_tracker_status(controller, kSessionActiveStatus);
                return;
            case RecoveryOutcome::Failed:
                return;
            case RecoveryOutcome::NothingToRecover:
                break;
            }
        }
        forget_session(controller, state, env, true);
        return;
    }

    const auto& session = *value;
    if (text.empty()) {
        forget_session(controller, state, env, true);
        return;
    }
    if (text == "idle") {
        set_tracker_status(controller, kIdleStatus);
        // The member's resume of this session, judged not applied, may land yet: it is kept to count from its click.
        std::optional<UnsettledAction> late;
        if (controller.late_action && controller.late_action->session_id == id) late = controller.late_action;
        forget_session(controller, state, env, false);
        controller.late_action = std::move(late);
        return;
    }
    if (text != "active") {
        forget_session(controller, state, env, true);
        return;
    }
    if (id.empty() || id == controller.given_up_session) return;
    count_active_session(controller, state, env, session, id, late);
}

// Every decision on the session, taken with the member's actions held off, on the state it acts on. A member's action
// that holds the session past a prompt answer's wait is out on the network: the tick decides and credits nothing this
// time (the action credits up to its click, the next tick from there) and captures nothing, since a pause or stop may
// be on its way.
void decide_on_session(AgentController& controller, TrackerState& state, const TrackerEnv& env) {
    std::unique_lock owner(controller.session_mutex, std::defer_lock);
    if (!owner.try_lock_for(env.answer_wait)) {
        OV_DEBUG(kTarget, "A member's action holds the session: this tick leaves it to the action");
        return;
    }
    // A close that came first ended the run: what it closed stays closed.
    if (controller.stop_requested.requested.load(std::memory_order_acquire)) return;
    if (!state.record_read) {
        state.record_read = true;
        take_up_recorded_session(controller, state, env);
    }
    // The member's action found the recorded session open since: the service has answered for it.
    if (std::exchange(controller.record_confirmed, false)) state.record_unconfirmed = false;
    drop_stopped_session(controller, state, env);

    bool stop_pending;
    {
        std::lock_guard lock(controller.pending_idle_stop_mutex);
        stop_pending = controller.pending_idle_stop.has_value();
    }
    if (stop_pending) {
        deliver_pending_idle_stop(controller);
        return;
    }

    take_up_handover(controller, state, env);
    poll_session(controller, state, env);
}

// The queue's flush and the settings refreshes that are due, on a lane of their own, one run at a time (what comes due
// while one runs waits for the next tick): each gives way to the member's actions and the page's reads before its
// requests. The tick waits for them a prompt answer's time, then goes on.
void run_background_work(AgentController& controller, TrackerState& state, const TrackerEnv& env) {
    Instant now = env.clock();
    if (state.background_out && !lane_call_done(*state.background_out, std::chrono::milliseconds(0))) return;
    state.background_out.reset();
    bool flush = now >= state.next_queue_flush;
    if (flush) state.next_queue_flush = after(now, kQueueFlushInterval);
    now = env.clock();
    bool classifications = now >= state.next_classifications_refresh;
    if (classifications) state.next_classifications_refresh = after(now, kSettingsRefreshInterval);
    now = env.clock();
    bool scoring = now >= state.next_scoring_refresh;
    if (scoring) state.next_scoring_refresh = after(now, kSettingsRefreshInterval);
    if (!flush && !classifications && !scoring) return;

    auto work = [flush, classifications, scoring](AgentController& controller) {
        if (flush) queue::flush_offline_queue(controller);
        if (classifications) {
            refresh_classifications(controller);
            refresh_capture_exclusions(controller);
        }
        if (scoring) refresh_scoring_settings(controller);
    };
    // The lane's thread keeps the controller for as long as the work runs; one nobody shares works here.
    std::shared_ptr<AgentController> shared = controller.weak_from_this().lock();
    if (!shared) {
        work(controller);
        return;
    }
    state.background_out = std::make_shared<LaneCall>();
    start_on_lane(state.background_out, "ov-tracker-work", [shared, work] { work(*shared); });
    lane_call_done(*state.background_out, env.answer_wait);
}

}  // namespace

void tracker_tick(AgentController& controller, TrackerState& state, const TrackerEnv& env) {
    run_background_work(controller, state, env);
    decide_on_session(controller, state, env);
    run_due_captures(controller, state, env);
}

bool deliver_pending_idle_stop(AgentController& controller) {
    // Called with the session's owner held, from the look at the pending stop to its removal: a start and the
    // tracker may both deliver, and a copy the other already delivered would stop the session the start opens next.
    PendingIdleStop stop;
    {
        std::lock_guard lock(controller.pending_idle_stop_mutex);
        if (!controller.pending_idle_stop) return true;
        stop = *controller.pending_idle_stop;
    }
    bool unanswered = false, refused = false;
    auto outcome = client::update_session(*controller.api_client, idle_stop_update(stop), &unanswered, &refused);
    bool delivered = std::holds_alternative<client::SessionStatus>(outcome);
    if (!delivered && !refused && !unanswered) {
        OV_WARN(kTarget, "Idle-stop still undelivered, retrying next tick");
        return false;
    }
    {
        std::lock_guard lock(controller.pending_idle_stop_mutex);
        controller.pending_idle_stop.reset();
    }
    if (unanswered && !stop.session_id.empty()) {
        // It may have landed, or be landing still: the service's answers settle it as a member's stop whose answer
        // was lost, and it is not sent again onto whatever session is open meanwhile.
        OV_WARN(kTarget, "Idle-stop of session {} went out unanswered: the service's next answers settle it",
                stop.session_id);
        owe_stop(controller, stop.session_id, idle_stop_update(stop), true);
        return true;
    }
    if (!delivered) {
        // Refused outright (the task deleted, no such session): sent again it would be refused every 5 s for ever,
        // holding the tracker and the member's start.
        OV_WARN(kTarget, "The service refused the idle-stop of session {} (task {}, project {}, {}s active / {}s idle): {}",
                stop.session_id, stop.task_id.empty() ? "none" : stop.task_id,
                stop.project_id.empty() ? "none" : stop.project_id, stop.active_seconds, stop.idle_seconds,
                std::get<std::string>(outcome));
    }
    // The session is closed: a break the member took on it meanwhile is over, and no record may re-open it.
    controller.paused.store(false, std::memory_order_release);
    forget_closed_session(controller);
    if (delivered) OV_INFO(kTarget, "Pending idle-stop delivered");
    return true;
}

RecoveryOutcome recover_abandoned_session(AgentController& controller, TrackerState& state, const MonotonicClock& clock) {
    if (!state.tracking || state.session_id.empty() || (state.task_id.empty() && state.project_id.empty()))
        return RecoveryOutcome::NothingToRecover;

    {
        std::lock_guard snapshot(controller.snapshot_mutex);
        take_up_action_credit(controller, state);
    }
    std::uint64_t active = state.active_total();
    std::uint64_t idle = state.idle_total();
    // An open idle run is time the member may yet come back to as work: a session whose count is all in it
    // still has something to carry.
    if (active == 0 && idle == 0 && state.run_seconds == 0) return RecoveryOutcome::NothingToRecover;
    // Never below the task's recorded time, which may have grown since the tracker read it: the re-opened session
    // carries it as its last known counters. A read that fails is tried again at the next tick with the re-opening.
    if (!state.task_id.empty()) {
        bool refused = false;
        auto recorded = client::fetch_task_time_tracking(*controller.api_client, state.task_id, &refused);
        if (!recorded && !refused) {
            OV_WARN(kTarget, "Could not read the recorded time of task {} to recover its session (will retry next tick)",
                    state.task_id);
            return RecoveryOutcome::Failed;
        }
        if (recorded) {
            active = std::max(active, recorded->active_seconds);
            idle = std::max(idle, recorded->idle_seconds);
        }
    }
    client::SessionUpdate update{"start", none_if_empty(state.task_id), none_if_empty(state.project_id), active, idle,
                                 std::nullopt};
    auto result = client::update_session(*controller.api_client, update);
    if (auto* error = std::get_if<std::string>(&result)) {
        OV_WARN(kTarget, "Could not recover abandoned session (will retry next tick): {}", *error);
        return RecoveryOutcome::Failed;
    }
    const auto& session = std::get<client::SessionStatus>(result);
    OV_INFO(kTarget,
            "Recovered a session the server closed as abandoned - resumed with {}s active / {}s idle carried forward",
            active, idle);
    state.session_id = session.id.value_or("");
    state.session_changed = true;
    {
        std::lock_guard lock(controller.session_id_mutex);
        controller.current_session_id = state.session_id;
    }
    state.active_base = active;
    state.active_delta = 0;
    state.idle_base = idle;
    state.idle_delta = 0;
    // The mark stays at the last credit: the member worked on until the poll that found the session gone, and the
    // next tick credits that time to the new session as any tick would.
    state.next_sync = clock() + std::chrono::seconds(20);
    // A member's action before the next tick, or a kill, must find the new session with the carried count: with
    // the old id in the snapshot an action takes the service's figures of the new session, its start's, and the
    // time counted since is lost.
    save_progress(controller, state, false);
    return RecoveryOutcome::Recovered;
}

void check_synthetic_input(AgentController& controller, const MonotonicClock& clock) {
    auto& meter = *controller.activity_meter;
    std::uint32_t score = capture::activity_score(meter);
    if (score < 80) return;
    capture::roll_activity_window(meter);
    std::uint64_t total = meter.keystrokes.load() + meter.events_a.load() + meter.events_b.load();
    if (total == 0) return;
    double share = static_cast<double>(meter.injected_events.load()) / static_cast<double>(total);
    if (share < 0.85) return;
    std::lock_guard lock(controller.synthetic_warning_mutex);
    Instant now = clock();
    auto& last = controller.last_synthetic_warning;
    if (last && (now < *last || now - *last < kSyntheticWarningInterval)) return;
    last = now;
    OV_WARN(kTarget, "Possible synthetic input: activity score {}% with {}% of input OS-flagged as injected", score,
            std::llround(share * 100));
}

bool is_capture_excluded(AgentController& controller, const capture::WindowInfo& window) {
    {
        std::lock_guard lock(controller.exclusions_mutex);
        if (controller.capture_exclusions.empty()) return false;
    }
    // The label is looked up before the set is locked: the classification map has a lock of its own.
    std::string candidates[] = {capture::classified_app_name(controller, window), window.app_name, window.process_name};
    for (auto& candidate : candidates) candidate = capture_exclusion_key(candidate);
    std::lock_guard lock(controller.exclusions_mutex);
    for (const auto& key : candidates)
        if (!key.empty() && controller.capture_exclusions.count(key)) return true;
    return false;
}

std::uint64_t os_random_u64() {
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t got = 0;
    while (got < sizeof value) {
        ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // Without getrandom (an old kernel or a sandbox refusing it) the library's device still serves.
            std::random_device device;
            return (static_cast<std::uint64_t>(device()) << 32) ^ device();
        }
    }
    return value;
}

std::uint64_t next_screenshot_delay(AgentController& controller, const RandomSource& random) {
    std::uint64_t min = controller.screenshot_min_delay.load();
    std::uint64_t max = controller.screenshot_max_delay.load();
    if (max <= min) return min;
    std::uint64_t span = max - min + 1;  // 0: the whole 64-bit range
    if (span == 0) return random();
    // The draws from `limit` up would favour the low values of the span: they are drawn again.
    std::uint64_t excess = (UINT64_MAX % span + 1) % span;
    std::uint64_t limit = 0 - excess;
    for (;;) {
        std::uint64_t draw = random();
        if (excess == 0 || draw < limit) return min + draw % span;
    }
}

}  // namespace ov::agent
