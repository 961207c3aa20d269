// The member's sign-in as the page sees it: password sign-in, sign-up and reset, the connection state and
// reconnect, link status, sign-out and the profile record.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "state_fwd.h"

namespace ov::agent {

// {"success": …} with "error" only when there is one: the answer of the four sign-in commands.
nlohmann::ordered_json auth_result(bool success, const std::optional<std::string>& error = std::nullopt);

nlohmann::ordered_json sign_in_with_password(const AppStateHandle& state, const std::string& email,
                                             const std::string& password);
nlohmann::ordered_json sign_up_with_password(const AppStateHandle& state, const std::string& email,
                                             const std::string& password, const std::string& first_name,
                                             const std::string& last_name, const std::string& phone);
nlohmann::ordered_json send_password_reset(const AppStateHandle& state, const std::string& email);

// "connected", "disconnected" or "signedOut".
std::string get_connection_state(const AppStateHandle& state);
nlohmann::ordered_json reconnect(const AppStateHandle& state);
nlohmann::ordered_json go_online(const AppStateHandle& state);

// "Ext-Server: " and the URL with every "http://", then every "https://", removed.
std::string server_label(const std::string& url);
nlohmann::ordered_json get_link_status(const AppStateHandle& state);

// Forgets the pending link, closes the open session while the tokens are still held, clears the stored
// sign-in and the client's credentials, resets the failure counter and reports "Not signed in".
void sign_out_agent(const AppStateHandle& state);

// Who is signed in, from the held identity token's claims; no request, no disk, and no wait for the client's lock.
nlohmann::ordered_json get_profile(const AppStateHandle& state);

}  // namespace ov::agent
