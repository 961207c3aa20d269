// The session's ledger: the time the tracker counts for the adopted session, the rule by which elapsed time
// becomes credited seconds, the member's breaks and the counters an action carries, the counts the service has
// not confirmed, and the progress file "tracker-progress.json" that carries all of it over a restart. Idle
// detection only says what the input tells of the member's presence.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util.h"

namespace ov::agent {

struct AgentController;
struct Moment;
struct SessionSnapshot;
struct LaneCall;
struct TrackerRequest;

using Instant = std::chrono::steady_clock::time_point;

// "Now" for the tracker: production reads steady_clock (CLOCK_MONOTONIC, which stands still while the
// machine sleeps, so a suspend is never counted); tests step their own.
using MonotonicClock = std::function<Instant()>;

// The boot clock for the member's time away, which goes on while the machine sleeps; tests step their own.
using BootClockFn = std::function<BootInstant()>;

// The most one credit of work adds: a tick runs every 5 s, so a late tick may add at most this much. A break,
// which the member's pause and resume bound, is credited whole.
inline constexpr std::chrono::seconds kMaxCredit{20};
inline constexpr std::chrono::seconds kAppSliceInterval{15};
inline constexpr std::uint64_t kDefaultIdleAllowance = 60;

// Private to the tracker thread.
struct TrackerState {
    std::string session_id;  // empty: none adopted
    std::string task_id;     // empty: none
    std::string project_id;  // empty: none
    Instant last_app_slice{};
    Instant next_screenshot{};
    Instant next_queue_flush{};
    Instant next_sync{};
    Instant last_active_mark{};
    Instant next_classifications_refresh{};
    Instant next_scoring_refresh{};
    std::uint64_t active_base = 0;
    std::uint64_t active_delta = 0;
    std::uint64_t idle_base = 0;
    std::uint64_t idle_delta = 0;
    std::uint64_t idle_allowance = kDefaultIdleAllowance;
    // The open idle run: the member's last counted input on the boot clock (never before counting began) and
    // the credited seconds since it, held apart from both totals until input returns (active) or the
    // allowance runs out (idle), so that no total sent ever goes down.
    BootInstant presence{};
    std::uint64_t run_seconds = 0;
    std::uint64_t actions_seen = 0;  // the snapshot's action credits taken up
    // The idle-time source: the last instant it gave, since when (monotonic) it has not answered, and
    // whether it has been quiet long enough to count as none.
    std::optional<BootInstant> source_told;
    std::optional<Instant> source_quiet_since;
    bool source_lost = false;
    std::string progress_written;  // the record in the progress file as this tracker last wrote it
    std::uint32_t poll_counter = 4294967295u;  // so the first tick polls
    std::uint32_t poll_failures = 0;
    bool tracking = false;
    bool disable_idle = false;
    // The allowance above is not the task's: a session taken up from an old progress record before the
    // service answered. The run is held, but nobody is stopped on a guess.
    bool idle_settings_guessed = false;
    bool session_changed = true;
    bool record_read = false;      // the record the controller read at its start has been taken up
    // The session was taken up from that record and no answer of the service has named it since: gone at the
    // first answer, it was closed while no agent counted it, and its count is booked instead of tracked on.
    bool record_unconfirmed = false;
    // The next credit takes the whole time since the mark: an action whose outcome waited (a held answer, or a
    // lost one the service's answers settled) leaves a gap that no tick could count, all of it real.
    bool credit_uncapped = false;
    // The captures this tick decided on, made once the session's owner is let go: the session they go to
    // (empty: none), and whether an app slice goes out at once (a session just adopted).
    std::string capture_session;
    bool capture_slice_now = false;
    // A break cut the app slice running since last_app_slice: the slice ends where the break began, and the
    // next one begins where work resumed (once it has).
    struct SliceCut {
        std::string session_id;
        Instant at{};
        std::optional<Instant> resumed;
    };
    std::optional<SliceCut> slice_cut;
    // The tracker's poll, and its sync, whose answer had not come when its tick went on: a later tick takes it up.
    // Each goes out on a lane of its own, one at a time, so that a slow answer to one never holds the other back.
    std::shared_ptr<TrackerRequest> poll_out;
    std::shared_ptr<TrackerRequest> sync_out;
    // The queue's flush and the settings refreshes last started: what comes due while it runs waits for it.
    std::shared_ptr<LaneCall> background_out;

    std::uint64_t active_total() const;
    std::uint64_t idle_total() const;
};

// The state of a tracker thread that starts at `start`: every schedule due at once, the last app slice one
// interval back (never before the clock's zero). Presence starts at `boot_start`.
TrackerState make_tracker_state(Instant start, BootInstant boot_start = {});

// Every whole second since the mark; the rest below a second stays owed (the mark moves to now minus it).
std::uint64_t credit_whole_seconds(Instant& mark, Instant now);

// Credits the whole seconds between the mark and now, at most kMaxCredit. Up to kMaxCredit of elapsed time
// the rest below a second stays owed (the mark moves to now minus it); beyond, everything past the credit
// is dropped (the mark moves to now). A mark after now credits 0.
std::uint64_t apply_credit_rule(Instant& mark, Instant now);

// The credit of the tracker's next look: apply_credit_rule, or every whole second since the mark once when
// `state.credit_uncapped` says a gap is owed in full.
std::uint64_t take_credit(TrackerState& state, Instant now);

// A break of the session began at `at`, where its work was credited up to: it cuts the app slice running then,
// unless one cut it already or the slice began later.
void cut_app_slice(TrackerState& state, Instant at);

// Work goes on after a break that cut the app slice: from the mark, where its credit begins.
void resume_app_slices(TrackerState& state);

// The app slice a break cut, once work has resumed: its seconds up to the cut (nothing for less than a second,
// at most kAppSliceInterval), and the next slice begins where work resumed. A cut of another session is dropped.
// nullopt while nothing is to go out.
std::optional<std::chrono::seconds> take_cut_app_slice(TrackerState& state, const std::string& session_id);

// Credits elapsed time as active, then saves the totals.
void credit_active_time(AgentController& controller, TrackerState& state, const MonotonicClock& clock);

// The idle settings of the session's task as the service last gave them.
struct StoredIdleSettings {
    std::uint64_t allowance = 0;
    bool disable_idle = false;

    bool operator==(const StoredIdleSettings&) const = default;
};

// Why a count is owed: the session was closed on the service before its count reached it (counted offline, or
// taken up from the record), or the member's stop of it never reached the service before another session opened.
enum class OwedWhy { Unsent, StopUndelivered };

// A count the service does not hold, of a session it closed while another was open: it is booked once no session is
// open, or carried by the open session when that one is on the same task.
struct OwedCount {
    std::string session_id;
    std::optional<std::string> task_id;
    std::optional<std::string> project_id;
    std::uint64_t active_seconds = 0;
    std::uint64_t idle_seconds = 0;
    OwedWhy why = OwedWhy::Unsent;

    bool operator==(const OwedCount&) const = default;
};

// The counts owed beside the counted session, oldest first.
using OwedCounts = std::vector<OwedCount>;

// The list's one rule for a count: a count of nothing, or of no task or project to book it on, is not owed; a
// session's count already owed rises to it (a session's counters are its running totals, never lowered); any
// other count is an entry of its own, and no entry ever replaces another. Answers whether the list changed.
bool owe_count(OwedCounts& owed, OwedCount count);

// The counts owed on `task_id`, taken from the list as one (a task's counters are its running totals: the larger
// of each), or nullopt when none is on it.
std::optional<OwedCount> take_owed_on_task(OwedCounts& owed, const std::optional<std::string>& task_id);

// The same, left in the list.
std::optional<OwedCount> owed_on_task(const OwedCounts& owed, const std::optional<std::string>& task_id);

// A pause ("idle") or resume whose answer never came, or one judged not applied that may still land late, as the
// record keeps it: a start-up settles it by the service's answers as the run that sent it would have. The click is
// kept on the two monotonic clocks, which outlive the process though not a reboot.
struct RecordedAction {
    std::string action;
    std::string session_id;
    std::uint64_t active_seconds = 0;
    std::uint64_t idle_seconds = 0;
    std::uint32_t answers = 0;
    std::int64_t click_ns = 0;
    std::int64_t click_boot_ns = 0;

    bool operator==(const RecordedAction&) const = default;
};

// The record of the progress file.
struct PersistedProgress {
    std::string session_id;
    std::optional<std::string> task_id;
    std::uint64_t active_seconds = 0;
    std::uint64_t idle_seconds = 0;
    // Kept beside the four counting members so that a restart before the service answers can re-open a
    // project's session and judge time away by the task's own settings.
    std::optional<std::string> project_id;
    std::optional<StoredIdleSettings> idle_settings;
    // The session is on the member's break: a restart before the service answers goes on with the break, not
    // with work.
    bool on_break = false;
    // Whom the client's token named when the time was counted: only that account's run delivers the record.
    std::optional<std::string> account_id;
    // The member asked for the session's stop (a stop, a quit, a sign-out) and the service has not confirmed it:
    // the next answer delivers it with these totals, and nothing counts the session on.
    bool stop_owed = false;
    // That stop went out and its answer never came: a service found without the session had it.
    bool stop_unanswered = false;
    // The service had closed the session before the stop could reach it, and the "start" that books its time
    // went out unanswered: a session open on the record's task or project is that booking, the agent's own to
    // close, never one to count.
    bool booking_unanswered = false;
    // Beside the session above: the counts of earlier ones, still to be booked, oldest first.
    OwedCounts owed_counts;
    // The member's pause or resume of the session above that no answer has settled yet, and one judged not applied
    // that may land late: a kill must not turn either into time counted the other way.
    std::optional<RecordedAction> unsettled_action;
    std::optional<RecordedAction> late_action;

    bool operator==(const PersistedProgress&) const = default;
};

// {"session_id":…,"task_id":…|null,"active_seconds":N,"idle_seconds":M} then, when known,
// "project_id":…,"idle_time_seconds":N,"disable_idle_time":B,"account_id":…, and "on_break":true on a break,
// "stop_owed":true, "stop_unanswered":true and "booking_unanswered":true for a stop still owed, and
// "owed_counts":[{"session_id":…,"task_id":…|null,"project_id":…|null,"active_seconds":N,"idle_seconds":M,
// "why":"unsent"|"stop"},…] for earlier sessions' counts still to be booked, and "unsettled_action" and "late_action"
// ({"action":…,"session_id":…,"active_seconds":N,"idle_seconds":M,"answers":K,"click_ns":T,"click_boot_ns":B}) for the
// member's actions still to be settled; compact, no final line feed.
std::string progress_json(const PersistedProgress& progress);

// The object above (other members ignored, "task_id" may be missing, the optional members ignored when
// mistyped, an owed count that names nothing to book it on left out; the single "owed_booking" object of older
// records is the first owed count) or a four-element array in the order of the first four. A key given twice, a
// missing or mistyped counting member, a count that is not an integer literal in the unsigned 64-bit range, or
// trailing text: nullopt.
std::optional<PersistedProgress> parse_progress(std::string_view text);

// Updates the snapshot (with the open idle run, which an action on the session settles, and what the action
// needs to credit up to its own instant), then, while a session is adopted, replaces the progress file with
// the totals, which leave the run out. A credit an action made since the tracker's last look is taken up
// first, under the same hold of the snapshot. The session id stays locked while the file is written, so a
// concurrent close waits for the write. `on_break`: the session is on a break (its time is idle).
void save_progress(AgentController& controller, TrackerState& state, bool on_break = false);

// Runs `credit` on the state under the snapshot's lock, between taking up an action's credit and writing
// the snapshot, then saves as save_progress: an action and the tracker never count one instant twice.
void credit_and_save(AgentController& controller, TrackerState& state, bool on_break,
                     const std::function<void()>& credit);

// Under the snapshot's lock: when an action on the tracker's session credited time after the tracker's
// last credit, the state takes it up (the mark moves to the action's instant, the totals rise to what the
// action sent, the open run is settled, a pause's break cuts the app slice). Callers hold the snapshot's lock.
void take_up_action_credit(AgentController& controller, TrackerState& state);


// nullopt when the file can't be read or doesn't hold a record.
std::optional<PersistedProgress> load_progress(const std::string& path);

// Replaces the progress file with the record, with the controller's owed counts beside it, unless the file
// holds another account's session; false when the file was not written.
bool write_progress_record(AgentController& controller, const PersistedProgress& record);

// An owed count as a record of its own: the stop owed of a session the service no longer holds, which the
// next start-up books.
PersistedProgress owed_booking_record(const OwedCount& count, const std::string& account_id);

// A pause or resume went through: the record of the adopted session says so at once, with the totals the
// action credited, so that a kill before the tracker's next write takes the session up the right way round.
void record_break(AgentController& controller, bool on_break);

// The adopted session's record takes the snapshot's totals and the member's unsettled actions at once: a pause or
// resume whose answer never came, or a count an action credited to its click that a request is about to carry, is
// on disk before the tracker's next write, so that a kill in between neither loses the action nor sends less.
void record_adopted_session(AgentController& controller);

// A pause or resume went through on a session the agent had not taken up (the web app's), which it hands over to the
// tracker: the record names that session at once, with the counters the action sent and its break, so that a kill or
// a new controller before the tracker's next tick takes it up as the service holds it. A stop still owed keeps its
// record.
void record_handed_over(AgentController& controller, const std::string& session_id,
                        const std::optional<std::string>& task_id, const std::optional<std::string>& project_id,
                        std::uint64_t active_seconds, std::uint64_t idle_seconds, bool on_break);

// A request of the adopted session's went out with these counters (a sync, a pause or resume, or a stop that failed,
// which the service may have applied all the same: a gateway's 503 can stand for one it did apply): they are the least
// the session holds. The snapshot and the record rise to them, so that neither the tracker nor a restart before its
// next write sends less.
void record_sent_counters(AgentController& controller, const std::string& session_id, std::uint64_t active_seconds,
                          std::uint64_t idle_seconds);

// Removes the progress file, unless it holds another account's session; with counts still owed the file keeps
// those alone (the first as an owed stop's record).
void remove_progress_file(AgentController& controller);

// Raises the bases of the adopted session and task so that the totals reach the stored ones. The stored
// totals may already hold this tracker's own deltas (after a recovery the deltas are kept while the bases
// are read again), so a total is compared with a total: the base only rises by what the file holds beyond
// base + delta.
void merge_progress(TrackerState& state, const std::optional<PersistedProgress>& stored);

// Forgets the local session's counting: task, counters, the open idle run, idle settings, the snapshot, the
// idle stage and the progress file. The session id, project, tracking flag and schedules are the caller's.
// The stage of a session stopped for idleness stays, so the page sees it until the member starts or resumes.
void reset_session_state(AgentController& controller, TrackerState& state, const MonotonicClock& clock);

// reset_session_state without touching the progress file.
void clear_session_counting(AgentController& controller, TrackerState& state, const MonotonicClock& clock);

// The service's session object: "activeSeconds" / "idleSeconds" when a non-negative integer, else 0.
std::uint64_t session_active_seconds(const nlohmann::json& session);
std::uint64_t session_idle_seconds(const nlohmann::json& session);

// "idleTimeSeconds" when a non-negative integer (0 included), else the controller's org-wide threshold.
std::uint64_t session_idle_allowance(const nlohmann::json& session, const AgentController& controller);

// The member acts on the counted session (a pause, a stop, a quit): the time since the tracker's last credit is
// credited up to the member's click and an open run ends as worked time, or as idle time when the allowance ran
// out before the action. On a break all the time since the last credit is the break's (idle time, unless the
// project counts none), however long no tick came. The snapshot then holds the counters the action sends, and
// the tracker takes them up at its next look. Call with the session's owner held, so that the
// tracker decides nothing between the action's credit and its outcome.
SessionSnapshot credit_to_action(AgentController& controller, const Moment& click);

// A pause went through: the break began at the instant its credit_to_action credited up to, so the time the
// service took to answer is the break's, also for an action that comes before the tracker's next tick. That
// instant ends the app slice running then (SessionSnapshot::break_began).
void begin_break(AgentController& controller);

// A resume went through: the snapshot counts work from the resume's instant, which its credit_to_action
// credited the break up to.
void end_break(AgentController& controller);

}  // namespace ov::agent
