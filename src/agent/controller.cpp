#include "agent/controller.h"

#include "auth/tokens.h"
#include "client/api/link.h"
#include "client/id_token.h"
#include "log.h"
#include "state.h"

namespace ov::agent {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::agent::controller";
constexpr const char* kSaveWarning =
    "Could not save your sign-in securely on this device. You may need to sign in again after restarting.";

// The account an identity token names ("user_id", else "sub"); empty when it can't be read.
std::string token_user(const std::optional<std::string>& token) {
    if (!token) return "";
    auto payload = client::id_token_payload(*token);
    if (!payload || !payload->is_object()) return "";
    for (const char* claim : {"user_id", "sub"}) {
        auto it = payload->find(claim);
        if (it != payload->end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
    }
    return "";
}

std::optional<std::string> none_if_empty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

void start_tracking(const AppStateHandle& state) {
    auto fresh = std::make_shared<AgentController>();
    std::lock_guard lock(state->controller->mutex);
    state->controller->controller = std::move(fresh);
}

void close_session(const AppStateHandle& state, const std::string& reason) {
    // Nothing tracks a server session yet: a held controller has nothing to close.
    (void)reason;
    std::lock_guard lock(state->controller->mutex);
}

void on_account_linked(const AppStateHandle& state, const std::string& id_token, const std::string& refresh_token) {
    client::ApiClient& api = *state->api_client;
    {
        std::lock_guard lock(api.mutex);
        // A device credential belongs to the account it was registered with: another account signing in
        // over it registers this device afresh instead of borrowing the previous member's credential.
        std::string before = token_user(api.id_token);
        std::string after = token_user(none_if_empty(id_token));
        if (!before.empty() && !after.empty() && before != after) client::set_device_credential(api, "", "");
        api.id_token = none_if_empty(id_token);
        api.refresh_token = none_if_empty(refresh_token);
    }
    bool credential_held;
    {
        std::lock_guard lock(api.mutex);
        credential_held = api.device_id && api.agent_secret;
    }
    if (!credential_held) {
        {
            std::lock_guard lock(api.mutex);
            client::ensure_fresh_token(api);
        }
        std::lock_guard lock(api.mutex);
        if ((!api.device_id || !api.agent_secret) && api.id_token) client::register_device(api);
    }
    std::string device_id, agent_secret;
    {
        std::lock_guard lock(api.mutex);
        device_id = api.device_id.value_or("");
        agent_secret = api.agent_secret.value_or("");
    }
    if (!auth::save_token_store(state->token_store, {id_token, refresh_token, device_id, agent_secret}))
        broadcast_text(*state->warning_listeners, kSaveWarning);

    auth::TokensRefreshed callback{device_id, agent_secret, state};
    {
        std::lock_guard lock(api.mutex);
        api.tokens_changed = std::move(callback);
    }
    {
        std::lock_guard lock(api.mutex);
        client::register_agent(api);
    }
    state->refresh_failures->store(0);
    set_status_text(*state, kSignedInWaiting);
    start_tracking(state);
    OV_INFO(kTarget, "Account linked");
}

}  // namespace ov::agent
