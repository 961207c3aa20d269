// The tracker thread of a controller and the decisions it takes on its ticks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/controller.h"
#include "agent/counted_time.h"
#include "capture/window.h"

namespace ov::agent {

inline constexpr std::chrono::seconds kTickInterval{5};
inline constexpr std::chrono::seconds kQueueFlushInterval{30};
// How long a tick waits for a prompt answer of the service, or for the session's owner, before it goes on without.
inline constexpr std::chrono::milliseconds kPromptAnswerWait{1000};

// Waits between ticks until the next one is due or the controller's stop is requested.
using TrackerSleeper = std::function<void(AgentController&)>;

Instant steady_now();
void sleep_until_next_tick(AgentController& controller);

// 64 random bits; production reads getrandom(2).
using RandomSource = std::function<std::uint64_t()>;
std::uint64_t os_random_u64();

// One read of the member's last input.
struct InputReading {
    enum class Kind {
        Told,      // the source gave `at`
        NoAnswer,  // the source didn't answer this time
        NoSource,  // nothing tells: idle detection is off
    };
    Kind kind = Kind::NoSource;
    BootInstant at{};
};

// A source quiet this long (on the monotonic clock) counts as none until it answers again.
inline constexpr std::chrono::seconds kSourceSilenceLimit{60};

// What the tracker needs from the world. Each capture call runs on the tracker thread with no lock held.
// An empty `capture_window` makes every tick see an unknown window; an empty slice or screenshot call
// captures nothing (the schedules still move as if it had).
struct TrackerEnv {
    MonotonicClock clock = steady_now;
    // The member's time away is measured on it; counted time on `clock`.
    BootClockFn boot_clock = BootClock::now;
    TrackerSleeper sleep = sleep_until_next_tick;
    RandomSource random = os_random_u64;
    // The front window; called at most once per tick, only on a poll that counts a session.
    std::function<capture::WindowInfo()> capture_window;
    // An app slice of the window for the session, of the seconds it covers (kAppSliceInterval, less for one a
    // break cut); called when one is due and the window isn't excluded.
    std::function<void(const std::string& session_id, const capture::WindowInfo&, std::chrono::seconds duration)>
        log_app_slice;
    // A screenshot for the session, the window naming what is in front; called when one is due and the
    // window isn't excluded.
    std::function<void(const std::string& session_id, const capture::WindowInfo&)> capture_screenshot;
    // Whether the member's session is locked; read only on a tick that counts a session and finds new input.
    // Empty: never locked.
    std::function<bool()> session_locked;
    // The member's last input on the boot clock, read on a tick that counts a session. Empty: the activity
    // meter's, which the X11 input feed keeps.
    std::function<InputReading()> last_input;
    // How long the tick waits for the answer of a request it sent (its poll, a sync, its background work) and for
    // the session's owner held by a member's action, before it counts and captures without; a later tick takes the
    // answer up.
    std::chrono::milliseconds answer_wait = kPromptAnswerWait;
};

// Body of the thread "ov-tracker": ticks, then sleeps, until the controller's stop signal is set. A tick
// that fails is logged and the loop goes on with the state as the failure left it.
void run_tracker_loop(std::shared_ptr<AgentController> controller, TrackerEnv env = {});

inline constexpr std::chrono::seconds kSettingsRefreshInterval{1800};
inline constexpr std::chrono::seconds kSyncInterval{20};
inline constexpr std::chrono::seconds kFirstScreenshotDelay{5};
inline constexpr std::uint32_t kPollEveryTicks = 3;
inline constexpr std::uint32_t kOfflineAfterFailures = 12;

// One tick (call it with no lock held): the queue flush and the settings refreshes when due, on their own lane,
// giving way to the member's actions before each of their requests; then, holding the session's owner (or, while a
// member's action holds it past a prompt answer's wait, nothing this time: the action credits up to its click), a pending
// idle stop, a session a start or an action handed over, and every third tick the poll of the service's
// session that adopts, counts, syncs, captures or forgets it. A break's ticks credit idle time and sync it
// every 20 s, and its polls check it against the service: still on a break it goes on, at work again it
// ends there, closed or gone it is forgotten. The counted session on a break by the service's word is this
// agent's break. Every tick that counts a session watches for the member's absence and stops the session once
// it has lasted longer than the allowance. The first tick takes up the session the controller read from the
// progress file (on its break, when the record or a click since says so) and counts it until the service's first
// answer confirms it, or, finding it closed, books its count and tracks nothing more; a stop the record says is
// owed waits for the first answer instead. A pause or resume whose answer was lost is settled by an answer that
// shows it applied, or by a later one that still shows the session as before. A session whose stop went through
// is dropped at once. The captures the tick decided on run last, with the owner let go.
// The poll and the syncs go out on lanes of their own, one poll and one sync at a time, so that a slow answer to one
// never holds the other back: the tick waits env.answer_wait for an answer, and without it counts and captures the
// session it counts; a later tick takes the answer up, unless a member's action took the owner since it left, which
// makes a poll's old (then it polls again).
void tracker_tick(AgentController& controller, TrackerState& state, const TrackerEnv& env);

// `now` + `seconds`, held at the clock's largest instant instead of wrapping into the past.
Instant later_by(Instant now, std::uint64_t seconds);

// Sends a pending idle stop to the service. True when none is pending any more: none was, it has just been
// delivered, the service refused it outright (logged, and over), or its answer was lost (it is owed from then on,
// and the service's answers settle it). False when it failed otherwise and stays pending. A stop that ends the
// session ends a break taken meanwhile and removes the progress record it left. Call with the session's owner held.
bool deliver_pending_idle_stop(AgentController& controller);

enum class RecoveryOutcome { Recovered, NothingToRecover, Failed };

// Re-opens, with the counted totals, a session the service closed while this agent was still counting it
// (tracking, a session id, a task or project, some time counted). On success the counting restarts from the
// carried totals under the new session's id; a failure keeps the local session so the next poll tries again.
RecoveryOutcome recover_abandoned_session(AgentController& controller, TrackerState& state, const MonotonicClock& clock);

// Logs a warning when a busy activity window is mostly input the OS flagged as injected; at most once per
// kSyntheticWarningInterval of the clock per controller.
inline constexpr std::chrono::seconds kSyntheticWarningInterval{600};
void check_synthetic_input(AgentController& controller, const MonotonicClock& clock);

// Whether the window's application is one the service excludes from capture: its classified label, its
// application name or its process name, trimmed and lower-cased. Titles and addresses are never tested.
bool is_capture_excluded(AgentController& controller, const capture::WindowInfo& window);

// Seconds until the next screenshot: uniform over the controller's min..max (both included, drawn without
// modulo bias); min when max is below it.
std::uint64_t next_screenshot_delay(AgentController& controller, const RandomSource& random);

}  // namespace ov::agent
