// The service's registration of this device and of the agent, made when an account is linked.
#pragma once

#include <optional>
#include <string>

#include "client/api/root.h"

namespace ov::client {

// The fixed text that identifies this desktop agent to the service ("source" of the link and registration
// bodies, "agent" of the local health answer).
inline constexpr const char* kAgentKind = "desktop";

// Registers this device with the identity token held; on success the device credential is stored in the
// client.
void register_device(ApiClient& api);

// Tells the service the agent is up; the answer is not examined.
void register_agent(ApiClient& api);

// A link session the service opened for the browser hand-off.
struct LinkSession {
    std::string link_token;
    std::string agent_secret;
};

// Asks the service for a link session (no authorisation). nullopt when there is no usable answer: no
// answer, a status outside 2xx, or no "data" object with "linkToken" and "agentSecret" strings.
std::optional<LinkSession> request_link_session(ApiClient& api);

// One attempt of the link-credential exchange.
struct LinkExchangeOutcome {
    enum class Kind { Credentials, NotReady, Unreachable, Failed };
    Kind kind = Kind::Failed;
    long status = 0;            // Failed: the answer's status
    std::string id_token;       // Credentials
    std::string refresh_token;  // Credentials; empty when the answer had none
};

// Asks the service whether the browser completed the link. A device credential in the answer is stored
// on the client; without one, a later account-link registers the device.
LinkExchangeOutcome exchange_link_credentials(ApiClient& api, const std::string& link_token,
                                              const std::string& agent_secret);

}  // namespace ov::client
