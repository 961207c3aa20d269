#include "agent/controller.h"

#include <fstream>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "agent/captures.h"
#include "agent/idle_detection.h"
#include "agent/idle_source.h"
#include "agent/session_ops.h"
#include "agent/session_record.h"
#include "agent/tracker.h"
#include "agent/tracker_lanes.h"
#include "agent/upload_lane.h"
#include "auth/link_flow.h"
#include "auth/tokens.h"
#include "client/api/session.h"
#include "client/api/link.h"
#include "client/id_token.h"
#include "log.h"
#include "platform/idle_time.h"
#include "platform/input_feed.h"
#include "platform/screen_image.h"
#include "platform/session_lock.h"
#include "platform/window_source.h"
#include "state.h"
#include "util.h"

namespace ov::agent {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::agent::controller";
constexpr const char* kSaveWarning =
    "Could not save your sign-in securely on this device. You may need to sign in again after restarting.";

std::optional<std::string> none_if_empty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// Linux keeps 15 bytes of a thread's name: longer names are cut.
void name_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

// A named thread that throws logs it and ends; the process goes on.
template <typename Body>
void run_guarded(const char* name, Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        OV_ERROR(kTarget, "Thread {} failed: {}", name, e.what());
    } catch (...) {
        OV_ERROR(kTarget, "Thread {} failed", name);
    }
}

}  // namespace

void request_stop(StopSignal& signal) {
    {
        std::lock_guard lock(signal.mutex);
        signal.requested.store(true, std::memory_order_release);
    }
    signal.changed.notify_all();
}

bool wait_for_stop(StopSignal& signal, std::chrono::milliseconds limit) {
    std::unique_lock lock(signal.mutex);
    return signal.changed.wait_for(lock, limit, [&] { return signal.requested.load(std::memory_order_acquire); });
}

std::uint64_t count_queued_batches(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return 0;
    std::uint64_t count = 0;
    std::string line;
    while (std::getline(file, line))
        if (is_valid_utf8(line)) ++count;
    return count;
}

namespace {

// The tracker's captures on this desktop. The display connections are opened on the tracker thread at its
// first capture and live as long as the loop.
TrackerEnv desktop_tracker_env(AgentController& controller) {
    std::shared_ptr<platform::WindowSource> windows = platform::make_window_source();
    std::shared_ptr<platform::ScreenSource> screen = platform::make_screen_source();
    // Both on the tracker thread: one connection to the system bus for the run.
    platform::LockReader locked = platform::session_lock_reader();
    TrackerEnv env;
    env.capture_window = [windows] { return capture::capture_foreground_window(*windows); };
    // A stop that lands while an address is read, the screen grabbed or the upload waits for its turn drops what was
    // captured for it. The uploads go out on a lane of their own: the tick never waits for the service to take one.
    auto uploads = std::make_shared<UploadLane>();
    auto timing_for = [&controller, uploads](const std::string& session_id) {
        CaptureTiming timing;
        timing.still_wanted = [&controller, session_id] { return capture_wanted(controller, session_id); };
        timing.uploads = uploads;
        return timing;
    };
    env.log_app_slice = [&controller, timing_for](const std::string& session_id, const capture::WindowInfo& window,
                                                  std::chrono::seconds duration) {
        log_app_slice(controller, session_id, window, timing_for(session_id), duration);
    };
    env.capture_screenshot = [&controller, screen, locked, timing_for](const std::string& session_id,
                                                                      const capture::WindowInfo& window) {
        capture_screenshot(controller, session_id, window, *screen, locked, timing_for(session_id));
    };
    env.session_locked = locked;
    env.last_input = desktop_last_input();
    return env;
}

}  // namespace

void start_tracking(const AppStateHandle& state) {
    {
        std::lock_guard lock(state->controller->mutex);
        if (auto& previous = state->controller->controller) stop_tracker_threads(*previous);
    }

    auto controller = std::make_shared<AgentController>();
    controller->status_callback = status_sink(state);
    controller->api_client = state->api_client;
    controller->activity_meter = state->activity_meter;
    const AgentConfig& config = state->config;
    controller->url_script_windows = config.url_script_windows;
    controller->url_script = config.url_script;
    controller->icon_script = config.icon_script;
    controller->classifications_file = config.classifications_file;
    controller->queue_file = config.queue_file;
    controller->progress_file = config.progress_file;
    controller->classification_map = capture::load_classification_cache(controller->classifications_file);
    controller->queued_batches = count_queued_batches(controller->queue_file);
    {
        std::lock_guard lock(controller->api_client->mutex);
        controller->account_id = client::token_user(controller->api_client->id_token);
    }
    bool at_start_up;
    {
        std::lock_guard lock(state->controller->mutex);
        at_start_up = !state->controller->start_up_over;
    }
    // Before the slot serves it to any command: a click right after the start-up carries the record's count.
    read_record_for_controller(*controller, at_start_up);

    auto& meter = controller->activity_meter;
    bool idle = false;
    if (meter->running.compare_exchange_strong(idle, true)) {
        auto stop = std::make_shared<platform::FeedStop>();
        try {
            std::thread input([meter, stop] {
                name_thread("ov-activity-meter");
                run_guarded("ov-activity-meter", [&] { capture::run_activity_input(meter, stop); });
            });
            std::lock_guard lock(meter->hook_thread_mutex);
            if (meter->hook_thread) {
                if (meter->hook_stop) meter->hook_stop->request();
                meter->hook_thread->detach();
            }
            meter->hook_thread = std::move(input);
            meter->hook_stop = std::move(stop);
        } catch (const std::system_error&) {
            // No input thread: the meter counts nothing until the next start.
        }
    }

    try {
        std::thread([controller] {
            name_thread("ov-tracker");
            run_guarded("ov-tracker", [&] { run_tracker_loop(controller, desktop_tracker_env(*controller)); });
        }).detach();
    } catch (const std::system_error&) {
    }

    std::lock_guard lock(state->controller->mutex);
    state->controller->controller = std::move(controller);
}

void stop_tracker_threads(AgentController& controller) {
    request_stop(controller.stop_requested);
    auto& meter = *controller.activity_meter;
    meter.running.store(false, std::memory_order_release);

    std::optional<std::thread> input;
    {
        std::lock_guard lock(meter.hook_thread_mutex);
        input = std::move(meter.hook_thread);
        meter.hook_thread.reset();
        if (meter.hook_stop) meter.hook_stop->request();  // wakes the feed at once
        meter.hook_stop.reset();
    }
    if (input) {
        // The join runs on a thread of its own so that stopping never waits longer than the grace period.
        struct Rendezvous {
            std::mutex mutex;
            std::condition_variable done_changed;
            bool done = false;
        };
        auto rendezvous = std::make_shared<Rendezvous>();
        auto shared_input = std::make_shared<std::thread>(std::move(*input));
        std::optional<std::thread> joiner;
        try {
            joiner.emplace([shared_input, rendezvous] {
                name_thread("ov-activity-meter-join");
                if (shared_input->joinable()) shared_input->join();
                {
                    std::lock_guard lock(rendezvous->mutex);
                    rendezvous->done = true;
                }
                rendezvous->done_changed.notify_all();
            });
        } catch (const std::system_error&) {
            shared_input->detach();  // no joiner: stopping goes on without waiting
        }
        if (joiner) {
            joiner->detach();
            std::unique_lock lock(rendezvous->mutex);
            if (!rendezvous->done_changed.wait_for(lock, kMeterJoinGrace, [&] { return rendezvous->done; }))
                OV_WARN("orvane_agent_lib::capture::activity", "Hook thread did not exit within the shutdown grace period");
        }
    }

    std::lock_guard lock(controller.session_id_mutex);
    controller.current_session_id.reset();
}

Moment click_moment(AgentController& controller) { return {controller.clock(), controller.boot_clock()}; }

SessionSnapshot session_snapshot(AgentController& controller) {
    std::lock_guard lock(controller.snapshot_mutex);
    return controller.session_snapshot;
}

void set_tracker_status(AgentController& controller, const std::string& text) {
    if (controller.status_callback) controller.status_callback(text);
}

namespace {

// A task id as the service's session names it: an empty one is no task.
std::optional<std::string> task_named(const std::optional<std::string>& id) {
    return id && !id->empty() ? id : std::nullopt;
}

}  // namespace

void hand_over_session(AgentController& controller, const nlohmann::json& session, std::optional<Moment> started,
                       std::optional<Moment> acted, bool on_break) {
    client::SessionStatus open = client::parse_session_status(&session);
    if (!open.id || open.id->empty()) return;
    std::optional<std::string> task = task_named(open.task_id);
    Handover handover{session, started, acted};
    {
        // The adopted id stays until the tracker takes the session up: a credit it is running meanwhile saves
        // the old session's counters under the old id, which the next action then sees are not the open one's.
        // A session handed over at a click counts from it also for an action that comes before the tracker's next
        // tick (a stop, a quit, a sign-out carries the whole gap); its time away is judged once the tracker knows the
        // task's settings.
        std::lock_guard lock(controller.snapshot_mutex);
        controller.session_snapshot = {task, open.active_seconds, open.idle_seconds, open.id};
        if (auto from = started ? started : acted) {
            controller.session_snapshot.counting = on_break && !started ? CountingMode::Break : CountingMode::Work;
            controller.session_snapshot.mark = from->at;
            controller.session_snapshot.presence = from->boot;
            controller.session_snapshot.uncapped = true;
        }
    }
    std::lock_guard lock(controller.handover_mutex);
    controller.handover = std::move(handover);
}

client::SessionUpdate idle_stop_update(const PendingIdleStop& stop, std::optional<std::string> note) {
    return {"stop", none_if_empty(stop.task_id), none_if_empty(stop.project_id), stop.active_seconds,
            stop.idle_seconds, std::move(note)};
}

void note_service_session(AgentController& controller, const client::SessionStatus& answer) {
    if (!answer.id || answer.id->empty()) return;
    std::lock_guard lock(controller.last_session_mutex);
    controller.last_session_answer = answer;
}

std::optional<client::SessionStatus> counted_session_status(AgentController& controller) {
    {
        // A session the member or the agent closed is no longer counted, whatever the snapshot still says.
        std::lock_guard lock(controller.session_id_mutex);
        if (!controller.current_session_id) return std::nullopt;
    }
    SessionSnapshot snapshot = session_snapshot(controller);
    if (!snapshot.session_id || snapshot.session_id->empty()) return std::nullopt;
    client::SessionStatus status;
    status.id = snapshot.session_id;
    status.task_id = snapshot.task_id;
    status.project_id = snapshot.project_id;
    // The agent's own break decides: a resume of its own may have gone through since the service's last answer.
    status.status = controller.paused.load(std::memory_order_acquire) ? "idle" : "active";
    status.active_seconds = saturating_add(snapshot.active_seconds, snapshot.open_run_seconds);
    status.idle_seconds = snapshot.idle_seconds;
    {
        std::lock_guard lock(controller.last_session_mutex);
        if (const auto& last = controller.last_session_answer; last && last->id == snapshot.session_id) {
            status.active_seconds = std::max(status.active_seconds, last->active_seconds);
            status.idle_seconds = std::max(status.idle_seconds, last->idle_seconds);
            if (!status.project_id) status.project_id = last->project_id;
        }
    }
    return status;
}

void end_unsettled_actions(AgentController& controller) {
    controller.unsettled_action.reset();
    controller.late_action.reset();
}

void forget_closed_session(AgentController& controller) {
    end_unsettled_actions(controller);
    {
        std::lock_guard lock(controller.handover_mutex);
        controller.handover.reset();
    }
    std::optional<std::string> closed;
    {
        // Under the id's lock: a credit running meanwhile either wrote before (and its file goes) or finds no id
        // and writes nothing.
        std::lock_guard lock(controller.session_id_mutex);
        closed = controller.current_session_id;
        if (closed) controller.stopped_session = closed;
        controller.current_session_id.reset();
        remove_progress_file(controller);
    }
    // A session taken from the record at the start-up, closed before the tracker took it up, has no tick to end its
    // counting: a later action would credit it on from the record's instant and carry that beside another session.
    std::lock_guard lock(controller.snapshot_mutex);
    if (closed && controller.session_snapshot.session_id == closed) controller.session_snapshot = {};
}

void owe_stop(AgentController& controller, const std::string& session_id, const client::SessionUpdate& stop,
              bool unanswered) {
    // A stop still owed of another session never reached it before this one was open: its count stays owed
    // beside, never replaced by this stop. (One that went out unanswered, or booked unanswered, may have landed.)
    if (const auto& earlier = controller.owed_stop; earlier && earlier->record.session_id != session_id &&
                                                    !earlier->record.stop_unanswered && !earlier->record.booking_unanswered)
        owe_count(controller.owed_counts, OwedCount{earlier->record.session_id, earlier->record.task_id,
                                                    earlier->record.project_id, earlier->record.active_seconds,
                                                    earlier->record.idle_seconds, OwedWhy::StopUndelivered});
    PersistedProgress record{session_id, stop.task_id, stop.active_seconds, stop.idle_seconds, stop.project_id};
    record.account_id = none_if_empty(controller.account_id);
    record.stop_owed = true;
    record.stop_unanswered = unanswered;
    end_unsettled_actions(controller);
    {
        std::lock_guard lock(controller.handover_mutex);
        controller.handover.reset();
    }
    {
        // Under the id's lock, so that a credit running meanwhile writes no record of the counted session after it.
        std::lock_guard lock(controller.session_id_mutex);
        controller.current_session_id.reset();
        write_progress_record(controller, record);
    }
    controller.stopped_session = session_id;
    controller.owed_stop = OwedStop{std::move(record), stop.stop_note};
    {
        // Its count is the owed stop's now: a later action must not credit it on from the record's instant and
        // carry that into a session opened since on its task.
        std::lock_guard lock(controller.snapshot_mutex);
        if (controller.session_snapshot.session_id == session_id) controller.session_snapshot = {};
    }
    // The member is done with the session: a break ends with it, and no break tick syncs it on.
    controller.paused.store(false, std::memory_order_release);
}

std::unique_lock<std::timed_mutex> own_session_for_action(AgentController& controller) {
    std::unique_lock owner(controller.session_mutex);
    controller.action_turns.fetch_add(1, std::memory_order_acq_rel);
    // The tick sends nothing while the owner is held: the one sync in flight, if any, is the last to wait for.
    std::shared_ptr<LaneCall> sync;
    {
        std::lock_guard lock(controller.tracker_sync_mutex);
        sync = controller.tracker_sync_out;
    }
    // A prompt service answers it in moments, and the sync lands first. Against a slow one the action waits no
    // longer: the member's click must reach the service at once, and the sync's older counters, should they land
    // after it, stand only until the next action or sync carries the count again.
    if (sync) lane_call_done(*sync, controller.sync_order_wait);
    return owner;
}

std::optional<std::string> session_id_in_hand(AgentController& controller) {
    {
        std::lock_guard lock(controller.session_id_mutex);
        if (controller.current_session_id) return controller.current_session_id;
    }
    std::lock_guard lock(controller.handover_mutex);
    if (!controller.handover) return std::nullopt;
    return client::parse_session_status(&controller.handover->session).id;
}

bool session_in_hand(AgentController* controller) { return controller && session_id_in_hand(*controller); }

bool still_counted(AgentController& controller, const std::string& session_id) {
    // A break is no work: a pause that lands while a capture is on its way drops it as a stop does.
    if (controller.paused.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(controller.session_id_mutex);
    return !session_id.empty() && controller.current_session_id == session_id;
}

bool capture_wanted(AgentController& controller, const std::string& session_id) {
    client::give_way_to_actions(*controller.api_client);
    return !client::action_waiting(*controller.api_client) && still_counted(controller, session_id);
}

bool late_action_landed(const UnsettledAction& late, const client::SessionStatus& open) {
    return open.id && !open.id->empty() && *open.id == late.session_id &&
           open.status == (late.action == "idle" ? "idle" : "active") && open.active_seconds == late.active_seconds &&
           open.idle_seconds == late.idle_seconds;
}

namespace {

// The late action (or the one still unsettled) has landed: the counters go back to what it carried, and the time
// from its click to this action's counts its way (a break's as idle time, a resume's as work), so this action sends
// none of the time counted the other way meanwhile. The tracker takes the counters up as they are.
SessionSnapshot settle_landed_action(AgentController& controller, const Moment& click,
                                     std::optional<UnsettledAction>& landed) {
    UnsettledAction late = *std::exchange(landed, std::nullopt);
    bool pause = late.action == "idle";
    OV_INFO(kTarget, "The {} of session {} whose answer the agent never had has landed: it counts from the click",
            pause ? "pause" : "resume", late.session_id);
    std::lock_guard lock(controller.snapshot_mutex);
    SessionSnapshot& snapshot = controller.session_snapshot;
    Instant mark = late.click.at;
    std::uint64_t since = credit_whole_seconds(mark, click.at);
    snapshot.active_seconds = pause ? late.active_seconds : saturating_add(late.active_seconds, since);
    snapshot.idle_seconds =
        pause && !snapshot.disable_idle ? saturating_add(late.idle_seconds, since) : late.idle_seconds;
    snapshot.open_run_seconds = 0;
    snapshot.mark = mark;
    snapshot.counting = pause ? CountingMode::Break : CountingMode::Work;
    snapshot.settled = true;
    controller.paused.store(pause, std::memory_order_release);
    return snapshot;
}

// No session open can't say whether the pause or resume whose answer never came landed before the session was
// closed, nor can a read that fails say whether it landed: the member's click decides, as at the tracker's look.
// After a pause the action carries the count the pause did, never the break's time since as work; after a resume,
// the time since the click is work, not the break's.
void take_click_word(const AgentController& controller, const SessionSnapshot& snapshot, const Moment& click,
                     ActionCounters& counters) {
    const auto& action = controller.unsettled_action;
    if (!action || !snapshot.session_id || action->session_id != *snapshot.session_id) return;
    Instant mark = action->click.at;
    std::uint64_t since = action->action == "idle" ? 0 : credit_whole_seconds(mark, click.at);
    counters.active_seconds = saturating_add(action->active_seconds, since);
    counters.idle_seconds = action->idle_seconds;
}

}  // namespace

ActionCounters counters_for_open_session(const std::shared_ptr<client::ApiClient>& api, const SessionSnapshot& snapshot,
                                         AgentController* controller, const Moment* click) {
    // An open idle run ends with the member's action: time away within the allowance is worked time.
    ActionCounters counters{task_named(snapshot.task_id),
                            saturating_add(snapshot.active_seconds, snapshot.open_run_seconds), snapshot.idle_seconds,
                            std::nullopt, snapshot.session_id, snapshot.project_id};
    client::SessionRead read = controller ? client::fetch_current_session_promptly(api, controller->action_read_wait)
                                          : client::fetch_current_session(*api);
    const auto* session = std::get_if<nlohmann::json>(&read);
    counters.none_open = std::holds_alternative<client::NoSession>(read) || (session && session->is_null());
    // A read that fails can't say either, and the tracker's look would take the click's word as well.
    bool service_silent = counters.none_open || std::holds_alternative<client::SessionReadFailed>(read);
    if (service_silent && controller && click) take_click_word(*controller, snapshot, *click, counters);
    if (!session) return counters;
    client::SessionStatus open = client::parse_session_status(session);
    if (!open.id || open.id->empty()) return counters;
    if (open.id == snapshot.session_id) {
        counters.seen_open = true;
        // An action whose answer was lost, which the tracker's answers have not settled yet, shows the same way.
        std::optional<UnsettledAction>* landed = nullptr;
        if (controller && controller->late_action && late_action_landed(*controller->late_action, open))
            landed = &controller->late_action;
        else if (controller && controller->unsettled_action && late_action_landed(*controller->unsettled_action, open))
            landed = &controller->unsettled_action;
        if (click && landed) {
            SessionSnapshot settled = settle_landed_action(*controller, *click, *landed);
            // The record follows: a kill before the tracker's next write goes on with the break, or the work, the
            // action turned out to be.
            record_break(*controller, settled.counting == CountingMode::Break);
            set_tracker_status(*controller, settled.counting == CountingMode::Break ? kPausedStatus
                                                                                   : kSessionActiveStatus);
            counters.active_seconds = settled.active_seconds;
            counters.idle_seconds = settled.idle_seconds;
            return counters;
        }
        counters.active_seconds = std::max(counters.active_seconds, open.active_seconds);
        counters.idle_seconds = std::max(counters.idle_seconds, open.idle_seconds);
        return counters;
    }
    return {task_named(open.task_id), open.active_seconds, open.idle_seconds, *session, open.id, open.project_id};
}

void owe_unsent_count(AgentController& controller, OwedCount count) {
    std::string session_id = count.session_id;
    if (!owe_count(controller.owed_counts, std::move(count))) return;
    OV_INFO(kTarget, "Session {} is closed on the service while another is open: its count is booked once none is",
            session_id);
}

bool carry_unsent_count(AgentController& controller, const SessionSnapshot& counted, ActionCounters& counters) {
    if (!counters.other_session) return false;
    if (counted.unsent && counted.session_id && !counted.session_id->empty() && counted.session_id != counters.session_id)
        owe_unsent_count(controller, OwedCount{*counted.session_id, counted.task_id, counted.project_id,
                                               saturating_add(counted.active_seconds, counted.open_run_seconds),
                                               counted.idle_seconds});
    auto owed = owed_on_task(controller.owed_counts, counters.task_id);
    if (!owed) return false;
    counters.active_seconds = std::max(counters.active_seconds, owed->active_seconds);
    counters.idle_seconds = std::max(counters.idle_seconds, owed->idle_seconds);
    return true;
}

void close_session(const AppStateHandle& state, const std::string& reason) {
    std::optional<Moment> click;
    if (auto running = running_controller(*state->controller)) click = click_moment(*running);
    client::ActionTurn turn(*state->api_client);
    std::lock_guard slot(state->controller->mutex);
    auto controller = state->controller->controller;
    if (!controller) return;
    if (!click) click = click_moment(*controller);
    {
        auto owner = own_session_for_action(*controller);
        client::TurnEndsFirst ends(turn);
        // A session stopped for idleness is closed on the service only once its stop arrives: one more try.
        deliver_pending_idle_stop(*controller);
        // A session an action handed over before the tracker took it up is the member's too: the quit stops it, and
        // its record (written with the action) never outlives the member's stop.
        std::optional<std::string> session_id = session_id_in_hand(*controller);
        // A stop still owed of another session than the open one is settled first: the close never takes its place.
        if (session_id) settle_owed_stop_before_action(*controller, true);
        if (session_id) {
            client::SessionUpdate stop;
            ActionCounters counters;
            std::variant<client::SessionStatus, std::string> outcome;
            bool unanswered = false;
            SessionSnapshot counted = credit_to_action(*controller, *click);
            counters = counters_for_open_session(state->api_client, counted, controller.get(), &*click);
            // The stop or the owed stop carries a count owed on the open session's task: it is owed no more.
            if (carry_unsent_count(*controller, counted, counters))
                take_owed_on_task(controller->owed_counts, counters.task_id);
            stop = {"stop", counters.task_id, std::nullopt, counters.active_seconds, counters.idle_seconds,
                    std::nullopt};
            outcome = client::update_session(*state->api_client, stop, &unanswered);
            if (auto* closed = std::get_if<client::SessionStatus>(&outcome)) {
                OV_INFO(kTarget, "Closed session {} on {} ({}s active)", *session_id, reason, stop.active_seconds);
                stop.project_id = counters.project_id;
                if (counters.other_session || !counters.session_id) forget_closed_session(*controller);
                else close_stopped_session(*controller, *counters.session_id, stop, *closed);
            } else {
                // The member is done with the session: the next start delivers the stop with the counted time,
                // instead of counting on a session nobody tracks any more.
                std::string target = counters.session_id.value_or(*session_id);
                stop.project_id = counters.project_id;
                if (!target.empty()) owe_stop(*controller, target, stop, unanswered);
                OV_WARN(kTarget, "Could not close session {} on {} ({}s active): the stop goes out at the next start",
                        target, reason, stop.active_seconds);
            }
        }
        controller->paused.store(false, std::memory_order_release);
        // Before the owner is let go: a tick waiting for it must find the run over.
        request_stop(controller->stop_requested);
    }
    stop_tracker_threads(*controller);
}

void on_account_linked(const AppStateHandle& state, const std::string& id_token, const std::string& refresh_token) {
    // Whatever road signed the member in, a browser link still pending is theirs no more: a late completion
    // of it would sign another account in over this one.
    auth::clear_pending_link(*state->link_flow);
    client::ApiClient& api = *state->api_client;
    bool other_account;
    {
        std::lock_guard lock(api.mutex);
        // A device credential belongs to the account it was registered with: another account signing in
        // over it registers this device afresh instead of borrowing the previous member's credential.
        std::string before = client::token_user(api.id_token);
        std::string after = client::token_user(none_if_empty(id_token));
        if (!before.empty() && !after.empty() && before != after) {
            api.device_id.reset();
            api.agent_secret.reset();
        }
        // Only a token of the same, known account keeps the live connection it may have opened.
        other_account = api.id_token && (before.empty() || before != after);
        api.id_token = none_if_empty(id_token);
        api.refresh_token = none_if_empty(refresh_token);
        ++api.credentials_epoch;
    }
    if (other_account) drop_live_connection(*state->live_sync);
    if (!client::has_device_credential(api)) {
        client::ensure_fresh_token(api);
        if (!client::has_device_credential(api) && api.id_token.copy()) client::register_device(api);
    }
    {
        // The pair stored is the client's own, and the callback that stores later refreshes is installed in
        // the same hold: any other thread (the page's polls) may already have refreshed the given tokens, and
        // a refresh that lands between the two would otherwise never reach the keychain.
        std::lock_guard lock(api.mutex);
        std::string device_id = api.device_id.value_or("");
        std::string agent_secret = api.agent_secret.value_or("");
        auth::StorePayload payload{api.id_token.value_or(""), api.refresh_token.value_or(""), device_id, agent_secret};
        if (!auth::save_token_store(state->token_store, payload)) broadcast_text(*state->warning_listeners, kSaveWarning);
        api.tokens_changed = auth::TokensRefreshed{device_id, agent_secret, state};
    }
    client::register_agent(api);
    state->refresh_failures->store(0);
    set_status_text(*state, kSignedInWaiting);
    start_tracking(state);
    OV_INFO(kTarget, "Account linked");
}

}  // namespace ov::agent
