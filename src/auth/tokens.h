// The sign-in kept in the desktop keychain, and the one-time move of the older token file into it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/keychain.h"
#include "state_fwd.h"

namespace ov::auth {

inline constexpr const char* kKeychainService = "com.orvane.agent";
inline constexpr const char* kKeychainAccount = "tokens";

// The keychain secret and the older file's content. The empty text stands for none in every field.
struct StorePayload {
    std::string idToken;
    std::string refreshToken;
    std::string deviceId;
    std::string agentSecret;

    bool operator==(const StorePayload&) const = default;
};

struct TokenStore {
    std::string legacy_file;  // "agent-store.json" in the data folder
    std::shared_ptr<platform::CredentialStore> store;
};

// Compact JSON, keys in declared order, every key present.
std::string payload_to_json(const StorePayload& payload);

// nullopt with why in `error` when the text is not a payload: not JSON (where, never what was read), a key
// twice, a value that is not a string, or "idToken"/"refreshToken" missing.
std::optional<StorePayload> payload_from_json(const std::string& text, std::string* error);

bool save_token_store(const TokenStore& store, const StorePayload& payload);
StorePayload load_token_store(const TokenStore& store);
void clear_token_store(const TokenStore& store);

// The token-changed callback: writes every refreshed pair back to the keychain with the device credential
// held when it was installed, and warns the page when that fails.
struct TokensRefreshed {
    std::string device_id;
    std::string agent_secret;
    AppStateHandle state;

    void operator()(const std::string& id_token, const std::string& refresh_token) const;
};

}  // namespace ov::auth
