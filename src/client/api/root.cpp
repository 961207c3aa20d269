#include "client/api/root.h"

#include "client/id_token.h"
#include "log.h"
#include "util.h"

namespace ov::client {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::client::api";

}  // namespace

IdTokenField& IdTokenField::operator=(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    value_ = std::move(token);
    return *this;
}

std::optional<std::string> IdTokenField::copy() const {
    std::lock_guard lock(mutex_);
    return value_;
}

std::shared_ptr<ApiClient> make_api_client(std::string base_url, std::string auth_base_url,
                                           std::shared_ptr<HttpClient> http, IdentityHosts hosts) {
    auto api = std::make_shared<ApiClient>();
    api->base_url = strip_trailing_slashes(std::move(base_url));
    api->identity.auth_base_url = std::move(auth_base_url);
    api->identity.http = http;
    api->identity.hosts = std::move(hosts);
    api->rest_http = std::move(http);
    return api;
}

bool ensure_fresh_token(ApiClient& locked) {
    if (!locked.id_token) {
        locked.last_refresh = RefreshOutcome::Rejected;
        return false;
    }
    if (is_fresh_id_token(*locked.id_token, unix_millis_now())) {
        locked.last_refresh = RefreshOutcome::Ok;
        return true;
    }

    if (!locked.refresh_token) {
        OV_WARN(kTarget, "ID token expired and no refresh token is stored");
        locked.last_refresh = RefreshOutcome::Rejected;
    } else if (locked.refresh_token->empty()) {
        locked.last_refresh = RefreshOutcome::Rejected;
    } else {
        // A copy: a successful refresh replaces the stored token while the exchange still reads it.
        std::string refresh = *locked.refresh_token;
        switch (refresh_id_token(locked, refresh)) {
            case RefreshResult::Refreshed: return true;
            case RefreshResult::Unreachable: return false;
            case RefreshResult::Rejected: break;
        }
    }

    if (!has_device_credential(locked)) return false;
    return !reauth_device(locked).has_value();
}

void set_tokens(ApiClient& locked, const std::string& id_token, const std::string& refresh_token) {
    locked.id_token = id_token;
    locked.refresh_token = refresh_token;
    locked.last_refresh = RefreshOutcome::Ok;
    if (locked.tokens_changed) locked.tokens_changed(*locked.id_token, *locked.refresh_token);
}

void set_device_credential(ApiClient& locked, const std::string& device_id, const std::string& agent_secret) {
    locked.device_id = device_id.empty() ? std::nullopt : std::optional<std::string>(device_id);
    locked.agent_secret = agent_secret.empty() ? std::nullopt : std::optional<std::string>(agent_secret);
}

bool has_device_credential(const ApiClient& locked) { return locked.device_id && locked.agent_secret; }

void clear_credentials(ApiClient& locked) {
    locked.id_token.reset();
    locked.refresh_token.reset();
    locked.device_id.reset();
    locked.agent_secret.reset();
}

std::optional<std::string> bearer_value(ApiClient& locked) {
    if (!ensure_fresh_token(locked) || !locked.id_token) return std::nullopt;
    return "Bearer " + *locked.id_token;
}

std::optional<HttpRequest> authed_http_request(ApiClient& locked, std::string method, std::string_view path,
                                               const std::optional<nlohmann::json>& body,
                                               std::chrono::milliseconds timeout) {
    auto bearer = bearer_value(locked);
    if (!bearer) return std::nullopt;
    std::string url = locked.base_url + std::string(path);
    HttpRequest request = body ? json_request(std::move(method), std::move(url), *body) : HttpRequest{};
    if (!body) {
        request.method = std::move(method);
        request.url = std::move(url);
    }
    request.headers.emplace_back("Authorization", std::move(*bearer));
    request.timeout = timeout;
    return request;
}

ApiResult authed_request(ApiClient& locked, std::string method, std::string_view path,
                         const std::optional<nlohmann::json>& body, std::chrono::milliseconds timeout) {
    auto request = authed_http_request(locked, std::move(method), path, body, timeout);
    if (!request) return NotSignedIn{};
    auto result = send(*locked.rest_http, *request);
    if (auto* error = std::get_if<TransportError>(&result)) return std::move(*error);
    return std::get<HttpResponse>(std::move(result));
}

std::optional<nlohmann::json> answer_data(const HttpResponse& response) {
    auto body = parse_json(response.body);
    if (!body || !body->is_object()) return std::nullopt;
    auto data = body->find("data");
    if (data == body->end()) return std::nullopt;
    return std::move(*data);
}

bool probe_health(HttpClient& http, const std::string& api_base_url) {
    HttpRequest request;
    request.url = api_base_url + "/health";
    request.timeout = kHealthTimeout;
    auto result = send(http, request);
    auto* response = std::get_if<HttpResponse>(&result);
    return response && response->ok();
}

std::optional<std::vector<std::string>> resolve_sign_in_methods(ApiClient& locked, const std::string& email) {
    auto request = json_request("POST", locked.identity.auth_base_url + "/api/auth/resolve-sign-in-methods",
                                nlohmann::json{{"email", email}});
    request.timeout = kRestTimeout;
    auto result = send(*locked.identity.http, request);
    auto* response = std::get_if<HttpResponse>(&result);
    if (!response || !response->ok()) return std::nullopt;
    auto body = parse_json(response->body);
    if (!body || !body->is_object()) return std::nullopt;
    auto methods = body->find("methods");
    if (methods == body->end() || !methods->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& m : *methods)
        if (m.is_string()) out.push_back(m.get<std::string>());
    return out;
}

namespace {

// The "error" text of a refusal's JSON body, else the fallback.
std::string error_member_or(const std::string& body_text, const char* fallback) {
    auto body = parse_json(body_text);
    const auto* error = body ? json_string(*body, "error") : nullptr;
    return error ? *error : fallback;
}

}  // namespace

SessionBootstrap bootstrap_session(ApiClient& locked) {
    if (!locked.id_token) return {SessionBootstrap::Outcome::Refused, "Not signed in"};
    auto request = json_request("POST", locked.base_url + "/api/auth/session-bootstrap", nlohmann::json::object());
    request.headers.insert(request.headers.begin(), {"Authorization", "Bearer " + *locked.id_token});
    request.timeout = kRestTimeout;
    auto result = send(*locked.rest_http, request);
    if (auto* error = std::get_if<TransportError>(&result)) {
        OV_WARN(kTarget, "Session bootstrap network error: {}", error->description);
        return {SessionBootstrap::Outcome::Unconfirmed, ""};
    }
    const auto& response = std::get<HttpResponse>(result);
    if (response.ok()) return {SessionBootstrap::Outcome::Confirmed, ""};
    if (response.status >= 500 && response.status <= 599) {
        OV_WARN(kTarget, "Session bootstrap unavailable ({})", response.status);
        return {SessionBootstrap::Outcome::Unconfirmed, ""};
    }
    OV_WARN(kTarget, "Session bootstrap refused ({})", response.status);
    return {SessionBootstrap::Outcome::Refused,
            error_member_or(response.body, "This account cannot use the desktop agent yet.")};
}

std::optional<std::string> save_sign_up_profile(ApiClient& locked, const std::string& id_token,
                                                const std::string& first_name, const std::string& last_name,
                                                const std::string& phone) {
    auto request = json_request("POST", locked.base_url + "/api/auth/profile",
                                nlohmann::json{{"firstName", first_name}, {"lastName", last_name}, {"phone", phone}});
    request.headers.insert(request.headers.begin(), {"Authorization", "Bearer " + id_token});
    request.timeout = kRestTimeout;
    auto result = send(*locked.rest_http, request);
    if (auto* error = std::get_if<TransportError>(&result)) {
        OV_WARN(kTarget, "Profile patch network error: {}", error->description);
        return "Could not reach the server.";
    }
    const auto& response = std::get<HttpResponse>(result);
    if (response.ok()) return std::nullopt;
    return error_member_or(response.body, "Could not save your name and phone number.");
}

}  // namespace ov::client
