#include "client/firebase.h"

#include "client/api/root.h"
#include "log.h"
#include "util.h"

namespace ov::client {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::client::firebase";
constexpr const char* kApiTarget = "orvane_agent_lib::client::api";

// Keys shorter than this are placeholders, not keys.
constexpr std::size_t kMinKeyBytes = 11;

}  // namespace

IdentityHosts identity_hosts(const std::string& override_url) {
    IdentityHosts hosts;
    if (!override_url.empty()) {
        hosts.token_base_url = override_url;
        hosts.accounts_base_url = override_url;
    }
    return hosts;
}

std::optional<std::string> fetch_web_api_key(IdentityClient& identity) {
    {
        std::lock_guard lock(identity.key_mutex);
        if (identity.web_api_key) return identity.web_api_key;
    }

    HttpRequest request;
    request.url = identity.auth_base_url + "/api/auth/firebase-config";
    request.timeout = kIdentityTimeout;
    auto result = send(*identity.http, request);
    auto* response = std::get_if<HttpResponse>(&result);
    if (!response || !response->ok()) {
        OV_WARN(kTarget, "Firebase config fetch failed");
        return std::nullopt;
    }
    auto body = parse_json(response->body);
    if (!body) return std::nullopt;
    const auto* config = json_member(*body, "config");
    if (!config) return std::nullopt;
    // A present server key that is unusable is an answer of its own: the browser key is not a stand-in.
    const auto* key = json_member(*config, "serverApiKey");
    if (!key) key = json_member(*config, "apiKey");
    if (!key || !key->is_string()) return std::nullopt;
    const auto& text = key->get_ref<const std::string&>();
    if (text.size() < kMinKeyBytes) return std::nullopt;
    std::lock_guard lock(identity.key_mutex);
    identity.web_api_key = text;
    return text;
}

std::string accounts_url(const IdentityClient& identity, std::string_view method, std::string_view key) {
    return format("{}/v1/accounts:{}?key={}", identity.hosts.accounts_base_url, method, form_urlencode(key));
}

HttpResult post_account_method(IdentityClient& identity, std::string_view method, std::string_view key,
                               const nlohmann::json& body) {
    auto request = json_request("POST", accounts_url(identity, method, key), body);
    request.timeout = kIdentityTimeout;
    return send(*identity.http, request);
}

std::string identity_error_message(const nlohmann::json& body) {
    const auto* error = json_member(body, "error");
    if (!error) return {};
    const auto* message = json_string(*error, "message");
    return message ? *message : std::string();
}

std::string identity_error_code(std::string_view message) {
    return std::string(trim_unicode_whitespace(message.substr(0, message.find(':'))));
}

RefreshResult refresh_id_token(ApiClient& api, const std::string& refresh_token) {
    std::uint64_t epoch = credentials_epoch(api);
    auto key = fetch_web_api_key(api.identity);
    if (!key) {
        record_refresh(api, RefreshOutcome::Unreachable);
        return RefreshResult::Unreachable;
    }

    HttpRequest request;
    request.method = "POST";
    request.url = format("{}/v1/token?key={}", api.identity.hosts.token_base_url, form_urlencode(*key));
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = "grant_type=refresh_token&refresh_token=" + form_urlencode(refresh_token);
    request.timeout = kIdentityTimeout;
    auto result = send(*api.identity.http, request);

    if (auto* error = std::get_if<TransportError>(&result)) {
        OV_WARN(kTarget, "Token refresh network error: {}", error->description);
        record_refresh(api, RefreshOutcome::Unreachable);
        return RefreshResult::Unreachable;
    }
    const auto& response = std::get<HttpResponse>(result);
    if (response.status >= 400 && response.status <= 499) {
        OV_WARN(kTarget, "Token refresh rejected ({})", response.status);
        record_refresh(api, RefreshOutcome::Rejected);
        return RefreshResult::Rejected;
    }
    if (!response.ok()) {
        record_refresh(api, RefreshOutcome::Unreachable);
        return RefreshResult::Unreachable;
    }
    auto body = parse_json(response.body);
    const std::string* id_token = body ? json_string(*body, "id_token") : nullptr;
    if (!id_token) {
        record_refresh(api, RefreshOutcome::Unreachable);
        return RefreshResult::Unreachable;
    }
    const std::string* renewed = json_string(*body, "refresh_token");
    // Copies first: set_tokens replaces the very strings a caller may have passed in.
    std::string new_id = *id_token;
    std::string new_refresh = renewed ? *renewed : refresh_token;
    // Signed out or in anew meanwhile: these tokens are the old credentials', and go nowhere.
    if (!store_renewed_tokens(api, epoch, new_id, new_refresh)) return RefreshResult::Rejected;
    return RefreshResult::Refreshed;
}

std::optional<ReauthError> reauth_device(ApiClient& api) {
    using Kind = ReauthError::Kind;
    std::uint64_t epoch = credentials_epoch(api);
    auto held = device_credential(api);
    if (!held) return ReauthError{Kind::Rejected, "No device credential stored"};

    nlohmann::json credential = {{"agentSecret", held->agent_secret}, {"deviceId", held->device_id}};
    auto request = json_request("POST", api.base_url + "/api/activity/agent/reauth", credential);
    request.timeout = kRestTimeout;
    auto result = send(*api.rest_http, request);
    if (auto* error = std::get_if<TransportError>(&result)) {
        OV_WARN(kApiTarget, "Device reauth network error: {}", error->description);
        return ReauthError{Kind::Unreachable, {}};
    }
    const auto& response = std::get<HttpResponse>(result);
    if (!response.ok()) {
        std::string message = format("Device reauth failed ({})", response.status);
        OV_WARN(kApiTarget, "{}", message);
        if (response.status == 401 || response.status == 403) return ReauthError{Kind::Rejected, message};
        return ReauthError{Kind::Unreachable, {}};
    }
    auto body = parse_json(response.body);
    const auto* data = body ? json_member(*body, "data") : nullptr;
    const std::string* custom_token = data ? json_string(*data, "customToken") : nullptr;
    if (!custom_token) return ReauthError{Kind::Unreachable, {}};

    auto key = fetch_web_api_key(api.identity);
    if (!key) return ReauthError{Kind::Unreachable, {}};

    nlohmann::json sign_in = {{"returnSecureToken", true}, {"token", *custom_token}};
    auto signed_in = post_account_method(api.identity, "signInWithCustomToken", *key, sign_in);
    auto* answer = std::get_if<HttpResponse>(&signed_in);
    if (!answer) return ReauthError{Kind::Unreachable, {}};
    if (!answer->ok()) {
        OV_WARN(kTarget, "Custom-token sign-in failed ({})", answer->status);
        return ReauthError{Kind::Unreachable, {}};
    }
    auto tokens = parse_json(answer->body);
    const std::string* id_token = tokens ? json_string(*tokens, "idToken") : nullptr;
    if (!id_token) return ReauthError{Kind::Unreachable, {}};
    const std::string* refresh = json_string(*tokens, "refreshToken");
    if (!store_renewed_tokens(api, epoch, *id_token, refresh ? *refresh : std::string()))
        return ReauthError{Kind::Rejected, "The credentials changed while they were renewed"};
    return std::nullopt;
}

std::optional<std::string> send_oob_code(IdentityClient& identity, const std::string& request_type,
                                         const std::optional<std::string>& email,
                                         const std::optional<std::string>& id_token) {
    auto key = fetch_web_api_key(identity);
    if (!key) return std::string();

    nlohmann::json body = {{"requestType", request_type}};
    if (email) body["email"] = *email;
    if (id_token) body["idToken"] = *id_token;
    auto result = post_account_method(identity, "sendOobCode", *key, body);
    if (auto* error = std::get_if<TransportError>(&result)) {
        OV_WARN(kTarget, "sendOobCode ({}) network error: {}", request_type, error->description);
        return std::string();
    }
    const auto& response = std::get<HttpResponse>(result);
    if (response.ok()) return std::nullopt;
    auto answer = parse_json(response.body);
    return answer ? identity_error_message(*answer) : std::string();
}

namespace {

// An identity answer read the way both account methods read it: a body that is not JSON is no answer.
struct AccountAnswer {
    bool transport_failed = false;
    std::optional<nlohmann::json> body;
    long status = 0;
};

AccountAnswer call_account_method(IdentityClient& identity, std::string_view method, const std::string& key,
                                  const std::string& email, const std::string& password, const char* network_warning) {
    nlohmann::json body{{"email", email}, {"password", password}, {"returnSecureToken", true}};
    auto result = post_account_method(identity, method, key, body);
    AccountAnswer answer;
    if (auto* error = std::get_if<TransportError>(&result)) {
        answer.transport_failed = true;
        OV_WARN(kTarget, "{}", format(network_warning, error->description));
        return answer;
    }
    const auto& response = std::get<HttpResponse>(result);
    answer.status = response.status;
    answer.body = parse_json(response.body);
    return answer;
}

std::optional<IdentityTokens> tokens_of(const nlohmann::json& body) {
    const auto* id = json_string(body, "idToken");
    if (!id) return std::nullopt;
    const auto* refresh = json_string(body, "refreshToken");
    return IdentityTokens{*id, refresh ? *refresh : std::string()};
}

}  // namespace

const char* failure_text(PasswordSignInFailure failure) {
    static constexpr const char* kTexts[] = {
        "Email or password is incorrect.",
        "This account has been disabled. Contact your administrator.",
        "Too many attempts. Wait a few minutes, or use Link account instead.",
        "This account needs an extra verification step. Use Link account to continue in your browser.",
        "Could not reach the sign-in service. Check your connection.",
    };
    return kTexts[static_cast<int>(failure)];
}

std::variant<IdentityTokens, PasswordSignInFailure> password_sign_in(IdentityClient& identity,
                                                                     const std::string& web_api_key,
                                                                     const std::string& email,
                                                                     const std::string& password) {
    auto answer = call_account_method(identity, "signInWithPassword", web_api_key, email, password,
                                      "Password sign-in network error: {}");
    if (answer.transport_failed || !answer.body) return PasswordSignInFailure::Unreachable;
    const auto& body = *answer.body;
    if (answer.status < 200 || answer.status > 299) {
        OV_WARN(kTarget, "Password sign-in rejected ({})", answer.status);
        std::string code = identity_error_code(identity_error_message(body));
        if (code == "USER_DISABLED") return PasswordSignInFailure::Disabled;
        if (code == "TOO_MANY_ATTEMPTS_TRY_LATER") return PasswordSignInFailure::TooManyAttempts;
        if (code == "MFA_REQUIRED" || code == "SECOND_FACTOR_REQUIRED") return PasswordSignInFailure::NeedsVerification;
        return PasswordSignInFailure::Incorrect;
    }
    if (!body.is_object() || body.empty()) return PasswordSignInFailure::Unreachable;
    if (body.contains("mfaPendingCredential")) return PasswordSignInFailure::NeedsVerification;
    auto tokens = tokens_of(body);
    if (!tokens) return PasswordSignInFailure::Unreachable;
    return *tokens;
}

const char* failure_text(SignUpFailure failure) {
    static constexpr const char* kTexts[] = {
        "This email is already in use. Try signing in instead.",
        "Password must be at least 6 characters.",
        "Enter a valid email address.",
        "Could not reach the sign-in service. Check your connection.",
        "Could not create account. Try again.",
    };
    return kTexts[static_cast<int>(failure)];
}

std::variant<IdentityTokens, SignUpFailure> password_sign_up(IdentityClient& identity, const std::string& web_api_key,
                                                             const std::string& email, const std::string& password) {
    auto answer = call_account_method(identity, "signUp", web_api_key, email, password, "Sign-up network error: {}");
    if (answer.transport_failed || !answer.body) return SignUpFailure::Unreachable;
    const auto& body = *answer.body;
    if (answer.status < 200 || answer.status > 299) {
        OV_WARN(kTarget, "Sign-up rejected ({})", answer.status);
        std::string code = identity_error_code(identity_error_message(body));
        if (code == "EMAIL_EXISTS") return SignUpFailure::EmailExists;
        if (code == "WEAK_PASSWORD") return SignUpFailure::WeakPassword;
        if (code == "INVALID_EMAIL" || code == "MISSING_EMAIL") return SignUpFailure::InvalidEmail;
        return SignUpFailure::Other;
    }
    auto tokens = body.is_object() ? tokens_of(body) : std::nullopt;
    if (!tokens) return SignUpFailure::Unreachable;
    return *tokens;
}

}  // namespace ov::client
