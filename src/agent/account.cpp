#include "agent/account.h"

#include <algorithm>
#include <cctype>

#include "agent/controller.h"
#include "agent/live_sync.h"
#include "auth/link_flow.h"
#include "auth/tokens.h"
#include "client/api/link.h"
#include "client/api/root.h"
#include "client/firebase.h"
#include "client/id_token.h"
#include "log.h"
#include "state.h"
#include "util.h"

namespace ov::agent {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::agent::controller";
constexpr std::uint32_t kFailureThreshold = 5;
constexpr const char* kStillUnreachable = "Still can't reach the server. Check your connection and try again.";

nlohmann::ordered_json reconnect_result(bool success, bool needs_relink, const std::optional<std::string>& error = {}) {
    nlohmann::ordered_json j;
    j["success"] = success;
    j["needsRelink"] = needs_relink;
    if (error) j["error"] = *error;
    return j;
}

std::string remove_all(std::string text, const std::string& marker) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        auto found = text.find(marker, at);
        if (found == std::string::npos) break;
        out.append(text, at, found - at);
        at = found + marker.size();
    }
    out.append(text, at, std::string::npos);
    return out;
}

}  // namespace

nlohmann::ordered_json auth_result(bool success, const std::optional<std::string>& error) {
    nlohmann::ordered_json j;
    j["success"] = success;
    if (error) j["error"] = *error;
    return j;
}

nlohmann::ordered_json sign_in_with_password(const AppStateHandle& state, const std::string& email_given,
                                             const std::string& password) {
    std::string email(trim_unicode_whitespace(email_given));
    if (email.empty() || password.empty()) return auth_result(false, "Enter your email and password.");

    client::ApiClient& api = *state->api_client;
    auto methods = client::resolve_sign_in_methods(api, email);
    if (methods && !methods->empty() && std::find(methods->begin(), methods->end(), "password") == methods->end())
        return auth_result(false, "This account doesn't use a password. Use Link account to sign in with your provider.");
    std::variant<client::IdentityTokens, client::PasswordSignInFailure> signed_in =
        client::PasswordSignInFailure::Unreachable;
    if (auto key = client::fetch_web_api_key(api.identity))
        signed_in = client::password_sign_in(api.identity, *key, email, password);
    if (auto* failure = std::get_if<client::PasswordSignInFailure>(&signed_in))
        return auth_result(false, std::string(client::failure_text(*failure)));

    const auto& tokens = std::get<client::IdentityTokens>(signed_in);
    on_account_linked(state, tokens.id_token, tokens.refresh_token);

    client::SessionBootstrap bootstrap = client::bootstrap_session(api);
    switch (bootstrap.outcome) {
        case client::SessionBootstrap::Outcome::Confirmed:
            set_status_text(*state, kSignedInWaiting);
            return auth_result(true);
        case client::SessionBootstrap::Outcome::Unconfirmed:
            OV_WARN(kTarget, "Signed in, but could not confirm authorization yet");
            set_status_text(*state, kSignedInWaiting);
            return auth_result(true);
        case client::SessionBootstrap::Outcome::Refused:
            break;
    }
    sign_out_agent(state);
    return auth_result(false, bootstrap.message);
}

nlohmann::ordered_json sign_up_with_password(const AppStateHandle& state, const std::string& email_given,
                                             const std::string& password, const std::string& first_given,
                                             const std::string& last_given, const std::string& phone_given) {
    std::string email(trim_unicode_whitespace(email_given));
    std::string first(trim_unicode_whitespace(first_given));
    std::string last(trim_unicode_whitespace(last_given));
    std::string phone(trim_unicode_whitespace(phone_given));
    if (email.empty() || password.empty()) return auth_result(false, "Enter your email and password.");
    if (first.empty() || last.empty()) return auth_result(false, "First and last name are required.");
    if (phone.empty()) return auth_result(false, "Phone number is required.");

    client::ApiClient& api = *state->api_client;
    std::variant<client::IdentityTokens, client::SignUpFailure> created = client::SignUpFailure::Unreachable;
    if (auto key = client::fetch_web_api_key(api.identity))
        created = client::password_sign_up(api.identity, *key, email, password);
    if (auto* failure = std::get_if<client::SignUpFailure>(&created))
        return auth_result(false, std::string(client::failure_text(*failure)));
    // The new account's tokens serve these two requests only: the member signs in afterwards.
    const auto tokens = std::get<client::IdentityTokens>(created);
    if (auto error = client::save_sign_up_profile(api, tokens.id_token, first, last, phone))
        OV_WARN(kTarget, "Could not save profile details after sign-up: {}", *error);
    if (auto error = client::send_oob_code(api.identity, "VERIFY_EMAIL", std::nullopt, tokens.id_token))
        OV_WARN("orvane_agent_lib::client::firebase", "Could not send verification email: {}", *error);
    return auth_result(true);
}

nlohmann::ordered_json send_password_reset(const AppStateHandle& state, const std::string& email_given) {
    std::string email(trim_unicode_whitespace(email_given));
    if (email.empty()) return auth_result(false, "Enter your email address.");
    std::optional<std::string> error =
        client::send_oob_code(state->api_client->identity, "PASSWORD_RESET", email, std::nullopt);
    if (!error) return auth_result(true);
    std::string code = client::identity_error_code(*error);
    if (code == "EMAIL_NOT_FOUND") return auth_result(true);
    if (code == "INVALID_EMAIL" || code == "MISSING_EMAIL") return auth_result(false, "Enter a valid email address.");
    if (code == "TOO_MANY_ATTEMPTS_TRY_LATER")
        return auth_result(false, "Too many attempts. Wait a few minutes and try again.");
    return auth_result(false, "Could not reach the sign-in service. Check your connection.");
}

std::string get_connection_state(const AppStateHandle& state) {
    client::ApiClient& api = *state->api_client;
    bool credential = client::has_device_credential(api);
    bool token = api.id_token.copy().has_value();
    if (!token) {
        state->refresh_failures->store(0);
        return "signedOut";
    }
    if (client::ensure_fresh_token(api)) {
        state->refresh_failures->store(0);
        return "connected";
    }
    std::uint32_t failures = state->refresh_failures->fetch_add(1) + 1;
    if (failures < kFailureThreshold) return "connected";
    return credential ? "disconnected" : "signedOut";
}

nlohmann::ordered_json go_online(const AppStateHandle& state) {
    state->refresh_failures->store(0);
    client::ApiClient& api = *state->api_client;
    if (!client::probe_health(*api.rest_http, api.base_url))
        return reconnect_result(false, false, "Signed in, but the server is not responding yet.");
    client::register_agent(api);
    bool has_controller;
    {
        std::lock_guard lock(state->controller->mutex);
        has_controller = state->controller->controller != nullptr;
    }
    if (!has_controller) start_tracking(state);
    set_status_text(*state, kSignedInWaiting);
    return reconnect_result(true, false);
}

nlohmann::ordered_json reconnect(const AppStateHandle& state) {
    client::ApiClient& api = *state->api_client;
    if (client::ensure_fresh_token(api)) return go_online(state);
    if (client::last_refresh(api) == client::RefreshOutcome::Unreachable)
        return reconnect_result(false, false, kStillUnreachable);
    std::optional<client::ReauthError> reauth = client::reauth_device(api);
    if (reauth) {
        if (reauth->kind == client::ReauthError::Kind::Unreachable) return reconnect_result(false, false, kStillUnreachable);
        return reconnect_result(false, true, "This device is no longer linked to your account.");
    }
    std::string id_token, refresh_token;
    {
        std::lock_guard lock(api.mutex);
        id_token = api.id_token.value_or("");
        refresh_token = api.refresh_token.value_or("");
    }
    if (id_token.empty()) return reconnect_result(false, true, "Could not restore your session.");
    on_account_linked(state, id_token, refresh_token);
    return go_online(state);
}

std::string server_label(const std::string& url) {
    return "Ext-Server: " + remove_all(remove_all(url, "http://"), "https://");
}

nlohmann::ordered_json get_link_status(const AppStateHandle& state) {
    bool connected = client::probe_health(*state->api_client->rest_http, state->api_client->base_url);
    nlohmann::ordered_json j;
    j["connected"] = connected;
    j["serverLabel"] = server_label(state->config.api_url);
    j["status"] = status_text(*state);
    return j;
}

void sign_out_agent(const AppStateHandle& state) {
    auth::clear_pending_link(*state->link_flow);
    close_session(state, "sign-out");
    auth::clear_token_store(state->token_store);
    client::clear_credentials(*state->api_client);
    // The previous member's change messages must not keep reaching the page.
    drop_live_connection(*state->live_sync);
    state->refresh_failures->store(0);
    set_status_text(*state, "Not signed in");
}

nlohmann::ordered_json get_profile(const AppStateHandle& state) {
    std::string label = server_label(state->config.api_url);
    std::string status = to_lower_unicode(status_text(*state));
    bool linking = status.find("linking") != std::string::npos;
    // Asked on the window's thread: the copy, which an exchange in flight never holds up.
    std::optional<std::string> token = state->api_client->id_token.copy();
    nlohmann::ordered_json j;
    if (!token) {
        j["signedIn"] = false;
        j["linkPending"] = linking;
        j["name"] = linking ? "Finish linking in browser" : "Not signed in";
        j["email"] = "";
        j["avatarUrl"] = "";
    } else {
        auto claims = client::id_token_payload(*token).value_or(nlohmann::json::object());
        auto claim = [&](const char* key) { return client::json_member(claims, key); };
        const auto* email_claim = claim("email");
        std::string email = email_claim && email_claim->is_string() ? email_claim->get<std::string>() : "";
        const auto* name_claim = claim("name");
        std::string name = name_claim && name_claim->is_string() ? name_claim->get<std::string>() : "";
        if (name.empty()) name = email.empty() ? "Signed in" : email;
        std::string avatar;
        for (const char* key : {"picture", "avatar_url", "avatarUrl", "photoURL", "photo_url"}) {
            if (const auto* value = claim(key)) {
                if (value->is_string()) avatar = value->get<std::string>();
                break;
            }
        }
        j["signedIn"] = true;
        j["linkPending"] = false;
        j["name"] = name;
        j["email"] = email;
        j["avatarUrl"] = avatar;
    }
    j["serverLabel"] = label;
    return j;
}

}  // namespace ov::agent
