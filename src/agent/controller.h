// The tracking context of one signed-in run, the slot of AppState that holds it, and the completion of
// every sign-in.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "agent/counted_time.h"
#include "capture/activity.h"
#include "capture/classification_cache.h"
#include "client/api/root.h"
#include "client/api/session.h"
#include "state_fwd.h"

namespace ov::agent {

struct LaneCall;

// How the session the snapshot describes is being counted, so that an action can credit up to its own instant.
enum class CountingMode {
    NotCounted,  // not counted by this agent: the counters are all there is
    Work,   // counted as work, with time away held apart
    Break,  // on a break: the time is idle (or nothing, where idle time doesn't count)
};

// The counted time of the open session as the session operations see it.
struct SessionSnapshot {
    std::optional<std::string> task_id;  // never an empty text
    std::uint64_t active_seconds = 0;
    std::uint64_t idle_seconds = 0;
    std::optional<std::string> session_id;  // the session these counters belong to; none: nothing adopted
    std::uint64_t open_run_seconds = 0;     // an open idle run's seconds, in neither total yet
    CountingMode counting = CountingMode::NotCounted;
    Instant mark{};           // the last credit: the counters hold the time up to it
    BootInstant presence{};   // the member's last counted input
    std::uint64_t stop_after = 0;  // the allowance an open run is judged by; 0: none judged
    bool disable_idle = false;     // a break's time counts for nothing
    std::optional<std::string> project_id;  // never an empty text
    std::uint64_t actions = 0;  // how many action credits the counters hold: the tracker takes up each
    // An action found a late pause or resume landed and set the counters back to it: the tracker takes them as
    // they are, lower than its own or not.
    bool settled = false;
    // No answer of the service has shown the session since the counters began to hold time it was not sent
    // (counted while it could not be reached, or taken up from the progress record): should it be closed
    // meanwhile, with another session open, that time is the agent's alone to deliver.
    bool unsent = false;
    // The member's pause went through: the break began here, where the work was credited up to. The tracker
    // takes it up to end the app slice running then.
    std::optional<Instant> break_began;
    // The time since the mark is owed whole, not under a late tick's cap: the mark is a click (a start, or a pause or
    // resume that handed a session over) or a gap an action's outcome left, not the tracker's last tick.
    bool uncapped = false;
};

// The idle stage of a session stopped because its member was away longer than its allowance.
inline constexpr std::uint8_t kIdleStopStage = 3;

// A session stop decided because of idleness that has not reached the service yet.
struct PendingIdleStop {
    std::string task_id;     // empty: none
    std::string project_id;  // empty: none
    std::uint64_t active_seconds = 0;
    std::uint64_t idle_seconds = 0;
    std::string session_id;  // the session it stops
};

// The "stop" that delivers the idle stop: its task and project (none when empty), its settled totals, and the
// member's note when the member's own stop carries it.
client::SessionUpdate idle_stop_update(const PendingIdleStop& stop, std::optional<std::string> note = std::nullopt);

// A stop the member asked for (the member's stop, a quit, a sign-out) that the service has not confirmed: its
// record as the progress file keeps it, and the member's note, which goes out with it while this run lasts.
struct OwedStop {
    PersistedProgress record;
    std::optional<std::string> note;
    // The service's answers since a request of it went out unanswered: the first may have been read while that
    // request was still being applied, so only a later one shows it did not land.
    std::uint32_t answers_since_lost = 0;
};

// An instant on both clocks: when the service accepted a start of the agent's own (the session counts from
// there, not from the tick that takes it up), or when the member clicked.
struct Moment {
    Instant at;
    BootInstant boot;
};

// A pause ("idle") or resume whose answer never came, and the service's answers read since. Its session and
// counters, and the member's instant, stay known after the service's answers judged it not applied: a session
// found later on the action's side with exactly those counters is the action, landed late, and counts from the
// click.
struct UnsettledAction {
    std::string action;
    std::uint32_t answers = 0;
    std::string session_id;  // the session it was sent to; empty: not known
    std::uint64_t active_seconds = 0;
    std::uint64_t idle_seconds = 0;
    Moment click{};
};

// A session a start or an action found open other than the one counted: the service's object, and for a
// start of the agent's own the member's click.
struct Handover {
    nlohmann::json session;
    std::optional<Moment> started;
    // The click of the member's pause or resume that found it, when it went through, when the member was on a
    // break (credited up to the click), or when a resume's answer never came (the member asked for work): its break
    // or its work counts from there, whole, not from the tracker's last credit of the session counted before.
    std::optional<Moment> acted;
};

// Lower-cased application names whose windows are never captured.
using CaptureExclusions = std::unordered_set<std::string>;

// Consecutive failed address reads of one browser window, and the back-off they led to.
struct UrlFailureState {
    std::uint32_t failures = 0;
    std::optional<std::chrono::steady_clock::time_point> backoff_until;
};

// An application's icon: a worker is looking for it, it is ready to go out with a slice, or it went (or
// there is none).
enum class IconSlot { Pending, Ready, Sent };
struct AppIcon {
    IconSlot slot = IconSlot::Pending;
    std::string icon;
};
struct AppIcons {
    std::mutex mutex;
    std::map<std::string, AppIcon> icons;  // by lower-cased application label
};

// Set once; whoever waits on it wakes at once.
struct StopSignal {
    std::atomic<bool> requested{false};
    std::mutex mutex;
    std::condition_variable changed;
};

void request_stop(StopSignal& signal);

// Waits until the signal is set or the time has passed; answers whether it is set.
bool wait_for_stop(StopSignal& signal, std::chrono::milliseconds limit);

// How long a member's action lets a sync of the tracker's still out land first.
inline constexpr std::chrono::seconds kSyncOrderWait{1};

struct AgentController : std::enable_shared_from_this<AgentController> {
    std::string url_script_windows;
    std::string url_script;
    std::string icon_script;
    std::string classifications_file;
    std::string queue_file;
    std::atomic<std::uint64_t> queued_batches{0};
    std::string account_id;  // whom the client's token named at the start: queued batches carry it
    std::string progress_file;

    std::mutex classification_mutex;
    capture::ClassificationMap classification_map;
    std::mutex exclusions_mutex;
    CaptureExclusions capture_exclusions;
    std::atomic<std::uint64_t> screenshot_min_delay{90};
    std::atomic<std::uint64_t> screenshot_max_delay{210};
    std::atomic<std::uint64_t> org_idle_threshold{60};

    std::shared_ptr<client::ApiClient> api_client;
    std::shared_ptr<capture::ActivityMeterState> activity_meter;

    StopSignal stop_requested;
    // The session's owner: the tracker holds it for every decision it takes on the counted session, and each of
    // the member's actions (start, pause, resume, stop, close) for its whole request, so that neither ever
    // decides on a state the other changes meanwhile. Lock order: the slot, this, the client, the small locks.
    // Timed: the tick waits for it only as long as for a prompt answer, never for an action's whole request.
    std::timed_mutex session_mutex;
    // How often a member's action has taken the owner (own_session_for_action): an answer to a request the tracker
    // sent before the count moved is old, since that action may have changed what it answers.
    std::atomic<std::uint64_t> action_turns{0};
    // The tracker's last sync, which may still be out on its lane: a member's action that takes the owner lets it
    // land first, so that the service never takes the sync's older counters after the action's.
    std::mutex tracker_sync_mutex;
    std::shared_ptr<LaneCall> tracker_sync_out;
    // On a break. Written only under session_mutex; read without it by the tray and the page.
    std::atomic<bool> paused{false};
    // Under session_mutex: the session the member or the agent closed (or an idle stop is closing), which no
    // poll may re-open as abandoned. A session of another id is none of its business.
    std::optional<std::string> stopped_session;
    // Under session_mutex: the stop still owed, which the service's next answer settles. Nothing counts or
    // captures its session meanwhile.
    std::optional<OwedStop> owed_stop;
    // Under session_mutex: a pause ("idle") or resume whose answer never came. The service's next answer tells
    // whether it went through; either way the time since the click is the break's or the work's as it says.
    std::optional<UnsettledAction> unsettled_action;
    // Under session_mutex: the last such action the service's answers judged not applied, which may still land.
    std::optional<UnsettledAction> late_action;
    // Under session_mutex: the counts of sessions the service closed while another was open, each its own entry
    // (owe_count keeps the list's rules), which the progress file keeps beside the counted session's record until
    // each is booked (once no session is open) or carried by an open session on its task.
    OwedCounts owed_counts;
    // Under session_mutex: a session whose owed stop the service refused outright. The member closed it: the
    // tracker never adopts it again, whatever the service still holds.
    std::optional<std::string> given_up_session;
    // Under session_mutex: the counted session the progress file held when this controller was made, which the
    // tracker takes up at its first tick (an action before it already credits the record's session).
    std::optional<PersistedProgress> record_to_take_up;
    // Under session_mutex: a pause or resume of the member's went through on the counted session since the
    // tracker's last decision. For a session taken up from the record it is the service's answer that it held it
    // open, to a member at the machine: gone at a later answer, it was abandoned since and is re-opened.
    bool record_confirmed = false;
    // The progress file holds a session another account counted, which is that account's to deliver: this run
    // neither writes nor removes it.
    std::atomic<bool> foreign_progress{false};

    std::mutex session_id_mutex;
    std::optional<std::string> current_session_id;
    std::mutex snapshot_mutex;
    SessionSnapshot session_snapshot;
    std::mutex idle_stage_mutex;
    std::uint8_t idle_stage = 0;
    std::mutex pending_idle_stop_mutex;
    std::optional<PendingIdleStop> pending_idle_stop;
    // The service's session object of a session a start or an action found open other than the one the
    // tracker counts; the tracker takes it up at its next tick.
    std::mutex handover_mutex;
    std::optional<Handover> handover;

    std::function<void(std::string)> status_callback;

    // The service's last answer to get_session that named a session.
    std::mutex last_session_mutex;
    std::optional<client::SessionStatus> last_session_answer;

    // The clocks of the member's actions (the tracker has its own in its environment): an action credits the
    // session up to its own instant.
    MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
    BootClockFn boot_clock = BootClock::now;
    // How long a member's action waits for its look at the session before it goes on the service's last answer
    // (when that still stands): the click must reach the service within moments, however slow the service.
    std::chrono::milliseconds action_read_wait{750};
    // How long a member's action lets a sync of the tracker's still out land first.
    std::chrono::milliseconds sync_order_wait{kSyncOrderWait};

    std::shared_ptr<AppIcons> app_icons = std::make_shared<AppIcons>();
    std::mutex url_capture_mutex;
    std::map<std::string, UrlFailureState> url_capture_failures;  // by browser window
    std::mutex last_browser_url_mutex;
    std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> last_browser_url;  // and when read

    std::mutex synthetic_warning_mutex;
    std::optional<std::chrono::steady_clock::time_point> last_synthetic_warning;
};

// The session's owner for a member's action (start, pause, resume, stop, close), counted in action_turns, once a
// sync of the tracker's still out has had its answer (or the controller's sync_order_wait has passed).
std::unique_lock<std::timed_mutex> own_session_for_action(AgentController& controller);

// Holds at most one controller; empty at start-up, filled or replaced by start_tracking, never emptied.
struct ControllerSlot {
    std::mutex mutex;
    std::shared_ptr<AgentController> controller;
    // The start-up's own sign-in is behind: a controller made from here on is a later member's.
    bool start_up_over = false;
    // Told the session's state each time one of the member's actions lands (announce_landed_action). Set when
    // the record is made and never replaced, so it is read without the slot's lock.
    std::shared_ptr<ListenerList> landed_actions;
};

// How long stopping waits for the meter's input thread.
inline constexpr std::chrono::seconds kMeterJoinGrace{3};

// Stops the running controller's threads, then starts a fresh controller with the tracker thread and, when
// it isn't running, the meter's input thread. Called with no lock held; waits only for the old input thread.
void start_tracking(const AppStateHandle& state);

// Tells the tracker thread to end, ends the meter's input thread (waiting up to kMeterJoinGrace) and
// forgets the adopted session.
void stop_tracker_threads(AgentController& controller);

// The lines of the offline queue file that can be read (0 when it can't be opened).
std::uint64_t count_queued_batches(const std::string& path);

// The member's click, on the controller's clocks: taken before the action waits for the session's owner or a
// request in flight, so that the time it waits counts the way the action says.
Moment click_moment(AgentController& controller);

SessionSnapshot session_snapshot(AgentController& controller);

// The session open on the service is another than the one counted (a start, or one the web app opened): the
// snapshot names it with the service's counters from now on, and the tracker takes it up at its next tick. A
// session object without an id changes nothing. A start of the agent's own passes the member's click (`started`),
// and a pause or resume that handed it over passes its click (`acted`) and whether the session is on a break from
// there: the session counts from that click, whole, also for an action that comes before the tracker's next tick.
void hand_over_session(AgentController& controller, const nlohmann::json& session,
                       std::optional<Moment> started = std::nullopt, std::optional<Moment> acted = std::nullopt,
                       bool on_break = false);

// What an action on the open session sends: the snapshot when it describes the session open on the service,
// else that session's own task and counters (one the web app opened, or one the tracker has not taken up
// yet), so that one session's counters never land on another; for the snapshot's own session the larger of its
// counters and the service's (a record a restart took up may hold less than a sync that reached the service, or
// more). Without a session read from the service, the snapshot.
struct ActionCounters {
    std::optional<std::string> task_id;
    std::uint64_t active_seconds = 0;
    std::uint64_t idle_seconds = 0;
    std::optional<nlohmann::json> other_session;  // the open session's object when it isn't the snapshot's
    std::optional<std::string> session_id;        // the session the counters belong to, when known
    std::optional<std::string> project_id;        // and its project
    bool seen_open = false;                       // the service showed the snapshot's session open
    bool none_open = false;                       // the service showed no session open at all
};
// With `controller` (its session's owner held) and the action's click: a late pause or resume, or one still
// unsettled, the read shows landed is settled first (late_action_landed), and the counters are the ones it leaves;
// a read slower than the controller's action_read_wait goes on the service's last answer while that still stands.
ActionCounters counters_for_open_session(const std::shared_ptr<client::ApiClient>& api, const SessionSnapshot& snapshot,
                                         AgentController* controller = nullptr, const Moment* click = nullptr);

// The count of a session closed on the service before it got it, with another session open, stays owed beside
// that one (an entry of controller.owed_counts) until none is open to book it on. Call with the session's owner
// held.
void owe_unsent_count(AgentController& controller, OwedCount count);

// The action's read found another session open than the counted one, whose count the service may never have
// had (SessionSnapshot::unsent): the count stays owed beside the open session (controller.owed_counts), as at
// a poll that finds it so. The counts owed on the open session's task go out with the action on it, since a
// task's counters are its running totals: the counters rise to them, and the answer is true (the caller drops
// them once the action carried them). Call with the session's owner held.
bool carry_unsent_count(AgentController& controller, const SessionSnapshot& counted, ActionCounters& counters);

// Whether the service's session is the late action landed after all: its session, on the action's side, with
// exactly the counters it carried (the service takes an action's counters as the task's).
bool late_action_landed(const UnsettledAction& late, const client::SessionStatus& open);

// get_session had the service's answer: one that names a session is kept for counted_session_status.
void note_service_session(AgentController& controller, const client::SessionStatus& answer);

// The session this agent counts (adopted, or taken up from the progress file) as get_session answers it while
// the service can't: its ids, "idle" on the agent's break, else "active", and the counted totals (an open run as worked time, as an action would send it), never less than
// the service's last answer for it. nullopt when the agent counts none.
std::optional<client::SessionStatus> counted_session_status(AgentController& controller);

// A session closed, or a new one started: a pause or resume still unsettled, or one that may land late, applies
// no more. Call with the session's owner held.
void end_unsettled_actions(AgentController& controller);

// The service closed the session at the member's or the agent's request: no progress record may bring it
// back after a restart, no poll may re-open the session the tracker counted as abandoned, and no action still
// unsettled applies to it.
void forget_closed_session(AgentController& controller);

// The member asked for the stop of `session_id` and the service did not confirm it: the stop is owed, its
// totals kept in the progress file marked so, and the session is closed for this agent at once (no poll
// re-opens it, nothing counts or captures it). Call with the session's owner held.
void owe_stop(AgentController& controller, const std::string& session_id, const client::SessionUpdate& stop,
              bool unanswered);

// Whether the agent has a session in hand for the member's action: one it counts, or one a start or an action
// handed over to the tracker. Without one, and with none open on the service that the agent has not seen yet,
// an action would land on whatever session is open when it arrives.
bool session_in_hand(AgentController* controller);
// The id of that session, when there is one.
std::optional<std::string> session_id_in_hand(AgentController& controller);

// Whether the tracker still counts `session_id` as work (a stop, an owed stop, an idle stop or a pause ends that
// at once): captures made on a tick's decision check it before they look at the screen, the window or the
// address and before they upload.
bool still_counted(AgentController& controller, const std::string& session_id);

// Whether a capture for `session_id` may read the screen, the window or the address, or upload, now: a member's
// action waiting or running goes first (a pause or stop may be on its way), then the capture looks again that its
// session is still counted and no action came meanwhile. Call with no lock held: it may wait for the action.
bool capture_wanted(AgentController& controller, const std::string& session_id);

// Hands the text to the controller's status callback, when it has one.
void set_tracker_status(AgentController& controller, const std::string& text);

// Ends the open server session because the agent quits, re-links or signs out ("quit", "re-link",
// "sign-out"), then stops the controller's threads. Returns once the stop request has been answered; a stop
// that did not go through is owed (owe_stop), for the next run of the same account to deliver.
void close_session(const AppStateHandle& state, const std::string& reason);

inline constexpr const char* kSignedInWaiting = "Signed in — waiting for timer";

// Completes a sign-in: tokens into the client, device registration when no credential is held, keychain
// write, token-changed callback, agent registration, failure counter, status text, tracking. Must be called
// with the ApiClient lock released: each step takes it anew.
void on_account_linked(const AppStateHandle& state, const std::string& id_token, const std::string& refresh_token);

}  // namespace ov::agent
