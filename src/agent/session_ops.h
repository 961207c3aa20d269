// The member's session operations shared by the page, the tray menu and the global shortcuts.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/controller.h"
#include "client/api/session.h"
#include "state_fwd.h"

namespace ov::agent {

struct SessionActionResult {
    bool success = false;
    std::optional<std::string> error;
    std::optional<client::SessionStatus> session;
};

// The controller in the slot, read under its lock and not held after: an action orders itself by the session's
// owner, and the tray reads the slot on the main loop.
std::shared_ptr<AgentController> running_controller(ControllerSlot& slot);

// {"success", "error", "session"} in this order; the last two only when present.
nlohmann::ordered_json session_action_json(const SessionActionResult& result);

inline constexpr const char* kNoActiveSession = "No active session";
// An action the page gave up on before it could be sent; the page has told the member already.
inline constexpr const char* kActionNotSent = "The service did not answer in time: nothing was sent";
inline constexpr const char* kPausedStatus = "Timer paused — on a break";
inline constexpr const char* kSessionActiveStatus = "Task session active";

// Sends "idle" with the controller's snapshot; on success sets `paused` and the status text. Holds the
// session's owner throughout. "No active session", with nothing sent, when the agent has no session in hand and
// the service shows none open.
SessionActionResult pause_active_session(ControllerSlot& slot);

// Sends "resume"; on success clears `paused` and sets "Task session active".
SessionActionResult resume_active_session(ControllerSlot& slot);

// The member ends the session: sends "stop" with the snapshot and the note (with a stop for idleness still
// undelivered: its totals, which it replaces; "No active session", with nothing sent, when the agent has no
// session in hand and the service shows none open). On success the
// session is marked closed, the status text reads "Signed in — waiting for timer" and the result carries the
// service's session; a failure changes nothing.
SessionActionResult stop_active_session(const AppStateHandle& state, const std::optional<std::string>& note);

// Whether an update must wait: the service holds a session that isn't stopped, the member is on a break, or
// the session could not be read at all.
bool session_open_for_update(const AppStateHandle& state);

}  // namespace ov::agent
