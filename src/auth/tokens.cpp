#include "auth/tokens.h"

#include <set>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "client/http.h"
#include "log.h"
#include "state.h"

namespace ov::auth {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::auth::tokens";
constexpr const char* kRefreshSaveWarning =
    "Could not save your refreshed sign-in securely on this device. You may need to sign in again after restarting.";

std::unique_ptr<platform::CredentialEntry> open_token_entry(const TokenStore& store) {
    if (!store.store) {
        OV_WARN(kTarget, "OS credential store unavailable: {}", "no credential store on this system");
        return nullptr;
    }
    auto opened = store.store->open(kKeychainService, kKeychainAccount);
    if (auto* error = std::get_if<std::string>(&opened)) {
        OV_WARN(kTarget, "OS credential store unavailable: {}", *error);
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<platform::CredentialEntry>>(opened));
}

}  // namespace

std::string payload_to_json(const StorePayload& payload) {
    nlohmann::ordered_json j;
    j["idToken"] = payload.idToken;
    j["refreshToken"] = payload.refreshToken;
    j["deviceId"] = payload.deviceId;
    j["agentSecret"] = payload.agentSecret;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<StorePayload> payload_from_json(const std::string& text, std::string* error) {
    // The parser would end the text at a NUL byte and take what stands before it; JSON text never holds one.
    if (auto nul = text.find('\0'); nul != std::string::npos) {
        *error = format("a NUL byte at {}", nul);
        return std::nullopt;
    }
    static const std::set<std::string, std::less<>> known{"idToken", "refreshToken", "deviceId", "agentSecret"};
    std::set<std::string, std::less<>> seen;
    std::string repeated;
    auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (depth == 1 && event == nlohmann::json::parse_event_t::key) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (known.count(key) && !seen.insert(key).second && repeated.empty()) repeated = key;
        }
        return true;
    };
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text, watch);
    } catch (const nlohmann::json::exception& e) {
        *error = client::json_error_text(e);
        return std::nullopt;
    }
    if (!repeated.empty()) {
        *error = format("duplicate field `{}`", repeated);
        return std::nullopt;
    }
    if (!j.is_object()) {
        *error = "expected a JSON object";
        return std::nullopt;
    }
    StorePayload p;
    auto member = [&](const char* key, std::string& out, bool required) {
        auto it = j.find(key);
        if (it == j.end()) {
            if (required) *error = format("missing field `{}`", key);
            return !required;
        }
        if (!it->is_string()) {
            *error = format("invalid type for `{}`: expected a string", key);
            return false;
        }
        out = it->get<std::string>();
        return true;
    };
    if (!member("idToken", p.idToken, true) || !member("refreshToken", p.refreshToken, true) ||
        !member("deviceId", p.deviceId, false) || !member("agentSecret", p.agentSecret, false))
        return std::nullopt;
    return p;
}

bool save_token_store(const TokenStore& store, const StorePayload& payload) {
    std::string json = payload_to_json(payload);
    auto entry = open_token_entry(store);
    if (!entry) {
        OV_WARN(kTarget, "No OS credential store available; tokens were not persisted");
        return false;
    }
    if (auto failure = entry->write(json)) {
        OV_WARN(kTarget, "Could not write token store to OS credential store: {}", failure->description);
        return false;
    }
    return true;
}

StorePayload load_token_store(const TokenStore& store) {
    if (auto entry = open_token_entry(store)) {
        auto read = entry->read();
        if (auto* secret = std::get_if<std::string>(&read)) {
            std::string error;
            if (auto payload = payload_from_json(*secret, &error)) return *payload;
            OV_WARN(kTarget, "Could not parse token store from OS credential store: {}", error);
        } else {
            const auto& failure = std::get<platform::CredentialFailure>(read);
            if (!failure.no_entry)
                OV_WARN(kTarget, "Could not read token store from OS credential store: {}", failure.description);
        }
    }

    if (!path_exists(store.legacy_file)) return {};
    int read_error = 0;
    auto text = read_whole_file(store.legacy_file, &read_error);
    if (!text) {
        OV_WARN(kTarget, "Could not read legacy token file: {}", os_error_text(read_error));
        return {};
    }
    if (!is_valid_utf8(*text)) {
        OV_WARN(kTarget, "Could not read legacy token file: {}", "stream did not contain valid UTF-8");
        return {};
    }
    std::string error;
    auto payload = payload_from_json(*text, &error);
    if (!payload) {
        OV_WARN(kTarget, "Could not parse legacy token file: {}", error);
        return {};
    }
    if (save_token_store(store, *payload)) ::unlink(store.legacy_file.c_str());
    return *payload;
}

void clear_token_store(const TokenStore& store) {
    if (auto entry = open_token_entry(store)) {
        if (auto failure = entry->remove(); failure && !failure->no_entry)
            OV_WARN(kTarget, "Could not clear token store: {}", failure->description);
    }
    if (path_exists(store.legacy_file)) ::unlink(store.legacy_file.c_str());
}

void TokensRefreshed::operator()(const std::string& id_token, const std::string& refresh_token) const {
    StorePayload payload{id_token, refresh_token, device_id, agent_secret};
    if (!save_token_store(state->token_store, payload)) broadcast_text(*state->warning_listeners, kRefreshSaveWarning);
}

}  // namespace ov::auth
