// The identity service (Firebase Authentication REST API): its web API key, token refresh, device
// re-authentication and out-of-band mails.
//
// The operations on an ApiClient take its lock themselves, only to read or store its fields: no exchange runs
// under it.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "client/http.h"

namespace ov::client {

struct ApiClient;

inline constexpr std::chrono::milliseconds kIdentityTimeout{15000};

// Base URLs of the identity service: the Secure Token API serves "/v1/token", the Identity Toolkit API the
// "/v1/accounts:…" methods.
struct IdentityHosts {
    std::string token_base_url = "https://securetoken.googleapis.com";
    std::string accounts_base_url = "https://identitytoolkit.googleapis.com";
};

// The published hosts; a non-empty `override_url` (development builds only) replaces both, since their paths
// don't collide.
IdentityHosts identity_hosts(const std::string& override_url);

struct IdentityClient {
    std::string auth_base_url;               // the sign-in site
    std::mutex key_mutex;                    // guards `web_api_key`, never held across its fetch
    std::optional<std::string> web_api_key;  // fetched once, kept for the whole run
    std::shared_ptr<HttpClient> http;
    IdentityHosts hosts;
};

// The cached key, or one fetched from the sign-in site's "/api/auth/firebase-config". nullopt when none can
// be had; a failed fetch is tried again by the next caller.
std::optional<std::string> fetch_web_api_key(IdentityClient& identity);

// "{accounts host}/v1/accounts:{method}?key={key}".
std::string accounts_url(const IdentityClient& identity, std::string_view method, std::string_view key);

// POST of a JSON body to an account method ("signInWithPassword", "signUp", …), 15 s.
HttpResult post_account_method(IdentityClient& identity, std::string_view method, std::string_view key,
                               const nlohmann::json& body);

// The text at "/error/message" of an identity-service error answer; empty when missing or not a text.
std::string identity_error_message(const nlohmann::json& body);

// The error code inside such a message: the part before its first ":" (all of it without one), trimmed.
std::string identity_error_code(std::string_view message);

enum class RefreshResult { Refreshed, Unreachable, Rejected };

// Trades the refresh token for new tokens at "/v1/token"; stores them when it works (unless the credentials were
// replaced or forgotten meanwhile: then it answers Rejected) and records the outcome in `last_refresh`.
RefreshResult refresh_id_token(ApiClient& api, const std::string& refresh_token);

struct ReauthError {
    enum class Kind { Unreachable, Rejected };
    Kind kind;
    std::string message;  // only a rejection carries one
};

// Trades the stored device credential for new tokens (service: custom token; identity service: sign-in with
// it), stored unless the credentials were replaced or forgotten meanwhile. nullopt on success. A failure changes
// nothing in the client.
std::optional<ReauthError> reauth_device(ApiClient& api);

// Asks the identity service to send a verification or password-reset mail. nullopt on success; otherwise the
// identity service's "/error/message" (empty without an answer, a message or a web API key).
std::optional<std::string> send_oob_code(IdentityClient& identity, const std::string& request_type,
                                         const std::optional<std::string>& email,
                                         const std::optional<std::string>& id_token);

// The tokens of a successful password sign-in or sign-up; the refresh token is empty when none came.
struct IdentityTokens {
    std::string id_token;
    std::string refresh_token;
};

enum class PasswordSignInFailure { Incorrect, Disabled, TooManyAttempts, NeedsVerification, Unreachable };
const char* failure_text(PasswordSignInFailure failure);

// "accounts:signInWithPassword" with the e-mail address and password as given.
std::variant<IdentityTokens, PasswordSignInFailure> password_sign_in(IdentityClient& identity,
                                                                     const std::string& web_api_key,
                                                                     const std::string& email,
                                                                     const std::string& password);

enum class SignUpFailure { EmailExists, WeakPassword, InvalidEmail, Unreachable, Other };
const char* failure_text(SignUpFailure failure);

// "accounts:signUp" with the e-mail address and password as given.
std::variant<IdentityTokens, SignUpFailure> password_sign_up(IdentityClient& identity, const std::string& web_api_key,
                                                             const std::string& email, const std::string& password);

}  // namespace ov::client
