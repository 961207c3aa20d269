// What the page hears the moment one of the member's session actions lands (start, pause, resume, stop, from
// the page, the tray menu or a global shortcut): the session's new state, so that no read of it waits behind
// other requests to the service.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/controller.h"
#include "client/api/session.h"

namespace ov::agent {

struct LandedAction {
    bool open = false;    // a session is open once the action is through
    bool paused = false;  // and on a break
    std::string status;   // the host's status text the action left
    std::optional<client::SessionStatus> session;  // the service's session in the action's answer
};

// {"open", "paused", "status", "session"} in this order; the session only when present.
nlohmann::ordered_json landed_action_json(const LandedAction& landed);

// Tells the slot's listeners; called before the action's status text is set, so that a read the status
// text sets off is asked after the page has the news. An open session's idle stage is the acting controller's (when one acted), as
// get_session answers it. Takes no lock of the slot's, and listeners hand the news on and never wait, so the
// caller may hold the session's owner or any other lock.
void announce_landed_action(ControllerSlot& slot, AgentController* controller, LandedAction landed);

}  // namespace ov::agent
