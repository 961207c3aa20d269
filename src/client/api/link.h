// The service's registration of this device and of the agent, made when an account is linked.
#pragma once

#include "client/api/root.h"

namespace ov::client {

// The fixed text that identifies this desktop agent to the service ("source" of the link and registration
// bodies, "agent" of the local health answer).
inline constexpr const char* kAgentKind = "desktop";

// Registers this device with the identity token held; on success the device credential is stored in the
// client. The caller holds the lock, also while the VM probe runs.
void register_device(ApiClient& locked);

// Tells the service the agent is up; the answer is not examined.
void register_agent(ApiClient& locked);

}  // namespace ov::client
