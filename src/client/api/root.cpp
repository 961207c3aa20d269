#include "client/api/root.h"

#include "client/api/failure_words.h"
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

namespace {

// The stored token trades for a new one: the refresh token first, then the device credential. Runs without the
// client's lock; each step stores what it gets under the lock.
bool renew_token(ApiClient& api, const std::optional<std::string>& refresh) {
    if (!refresh) {
        OV_WARN(kTarget, "ID token expired and no refresh token is stored");
        record_refresh(api, RefreshOutcome::Rejected);
    } else if (refresh->empty()) {
        record_refresh(api, RefreshOutcome::Rejected);
    } else {
        switch (refresh_id_token(api, *refresh)) {
            case RefreshResult::Refreshed: return true;
            case RefreshResult::Unreachable: return false;
            case RefreshResult::Rejected: break;
        }
    }
    if (!has_device_credential(api)) return false;
    return !reauth_device(api).has_value();
}

}  // namespace

void record_refresh(ApiClient& api, RefreshOutcome outcome) {
    std::lock_guard lock(api.mutex);
    api.last_refresh = outcome;
}

bool ensure_fresh_token(ApiClient& api) {
    std::unique_lock lock(api.mutex);
    if (api.refreshing) {
        // One refresh for all who need it: its outcome is this caller's too.
        std::uint64_t round = api.refresh_round;
        api.refreshed.wait(lock, [&] { return api.refresh_round != round; });
        return api.id_token && api.last_refresh == RefreshOutcome::Ok;
    }
    if (!api.id_token) {
        api.last_refresh = RefreshOutcome::Rejected;
        return false;
    }
    if (is_fresh_id_token(*api.id_token, unix_millis_now())) {
        api.last_refresh = RefreshOutcome::Ok;
        return true;
    }
    api.refreshing = true;
    std::optional<std::string> refresh = api.refresh_token;
    lock.unlock();
    bool renewed = false;
    try {
        renewed = renew_token(api, refresh);
    } catch (...) {
        // The waiters must hear that the refresh ended, whatever ended it.
        lock.lock();
        api.refreshing = false;
        ++api.refresh_round;
        api.refreshed.notify_all();
        throw;
    }
    lock.lock();
    api.refreshing = false;
    ++api.refresh_round;
    api.refreshed.notify_all();
    return renewed;
}

namespace {

void store_tokens(ApiClient& locked, const std::string& id_token, const std::string& refresh_token) {
    locked.id_token = id_token;
    locked.refresh_token = refresh_token;
    locked.last_refresh = RefreshOutcome::Ok;
    if (locked.tokens_changed) locked.tokens_changed(*locked.id_token, *locked.refresh_token);
}

}  // namespace

void set_tokens(ApiClient& api, const std::string& id_token, const std::string& refresh_token) {
    std::lock_guard lock(api.mutex);
    store_tokens(api, id_token, refresh_token);
}

bool store_renewed_tokens(ApiClient& api, std::uint64_t epoch, const std::string& id_token,
                          const std::string& refresh_token) {
    std::lock_guard lock(api.mutex);
    if (api.credentials_epoch != epoch) return false;
    store_tokens(api, id_token, refresh_token);
    return true;
}

std::uint64_t credentials_epoch(ApiClient& api) {
    std::lock_guard lock(api.mutex);
    return api.credentials_epoch;
}

void set_device_credential(ApiClient& api, const std::string& device_id, const std::string& agent_secret) {
    std::lock_guard lock(api.mutex);
    api.device_id = device_id.empty() ? std::nullopt : std::optional<std::string>(device_id);
    api.agent_secret = agent_secret.empty() ? std::nullopt : std::optional<std::string>(agent_secret);
}

bool has_device_credential(ApiClient& api) {
    std::lock_guard lock(api.mutex);
    return api.device_id && api.agent_secret;
}

std::optional<DeviceCredential> device_credential(ApiClient& api) {
    std::lock_guard lock(api.mutex);
    if (!api.device_id || !api.agent_secret) return std::nullopt;
    return DeviceCredential{*api.device_id, *api.agent_secret};
}

void clear_credentials(ApiClient& api) {
    std::lock_guard lock(api.mutex);
    ++api.credentials_epoch;
    api.id_token.reset();
    api.refresh_token.reset();
    api.device_id.reset();
    api.agent_secret.reset();
}

RefreshOutcome last_refresh(ApiClient& api) {
    std::lock_guard lock(api.mutex);
    return api.last_refresh;
}

void remember_answer(ApiClient& api, const std::string& read, const nlohmann::json& body) {
    std::string account = token_user(api.id_token.copy());
    std::lock_guard lock(api.remembered.mutex);
    api.remembered.by_read[read] = {std::move(account), body, std::chrono::steady_clock::now()};
}

std::optional<RememberedAnswers::Entry> remembered_entry(ApiClient& api, const std::string& read) {
    std::string account = token_user(api.id_token.copy());
    std::lock_guard lock(api.remembered.mutex);
    auto it = api.remembered.by_read.find(read);
    if (it == api.remembered.by_read.end() || account.empty() || it->second.account != account) return std::nullopt;
    return it->second;
}

std::optional<nlohmann::json> remembered_answer(ApiClient& api, const std::string& read, std::chrono::seconds max_age) {
    auto entry = remembered_entry(api, read);
    if (!entry || std::chrono::steady_clock::now() - entry->at > max_age) return std::nullopt;
    return std::move(entry->body);
}

void forget_answer(ApiClient& api, const std::string& read) {
    std::lock_guard lock(api.remembered.mutex);
    api.remembered.by_read.erase(read);
}

std::optional<std::string> bearer_value(ApiClient& api) {
    if (!ensure_fresh_token(api)) return std::nullopt;
    auto token = api.id_token.copy();
    if (!token) return std::nullopt;
    return "Bearer " + *token;
}

std::optional<HttpRequest> authed_http_request(ApiClient& api, std::string method, std::string_view path,
                                               const std::optional<nlohmann::json>& body,
                                               std::chrono::milliseconds timeout) {
    auto bearer = bearer_value(api);
    if (!bearer) return std::nullopt;
    std::string url = api.base_url + std::string(path);
    HttpRequest request = body ? json_request(std::move(method), std::move(url), *body) : HttpRequest{};
    if (!body) {
        request.method = std::move(method);
        request.url = std::move(url);
    }
    request.headers.emplace_back("Authorization", std::move(*bearer));
    request.timeout = timeout;
    return request;
}

ApiResult authed_request(ApiClient& api, std::string method, std::string_view path,
                         const std::optional<nlohmann::json>& body, std::chrono::milliseconds timeout) {
    auto request = authed_http_request(api, std::move(method), path, body, timeout);
    if (!request) return NotSignedIn{};
    auto result = send(*api.rest_http, *request);
    if (auto* error = std::get_if<TransportError>(&result)) return std::move(*error);
    return std::get<HttpResponse>(std::move(result));
}

bool refused_outright(long status) {
    return status >= 400 && status <= 499 && status != 401 && status != 403 && status != 408 && status != 429;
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

std::optional<std::vector<std::string>> resolve_sign_in_methods(ApiClient& api, const std::string& email) {
    auto request = json_request("POST", api.identity.auth_base_url + "/api/auth/resolve-sign-in-methods",
                                nlohmann::json{{"email", email}});
    request.timeout = kRestTimeout;
    auto result = send(*api.identity.http, request);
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

SessionBootstrap bootstrap_session(ApiClient& api) {
    auto token = api.id_token.copy();
    if (!token) return {SessionBootstrap::Outcome::Refused, "Not signed in"};
    auto request = json_request("POST", api.base_url + "/api/auth/session-bootstrap", nlohmann::json::object());
    request.headers.insert(request.headers.begin(), {"Authorization", "Bearer " + *token});
    request.timeout = kRestTimeout;
    auto result = send(*api.rest_http, request);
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

std::optional<std::string> save_sign_up_profile(ApiClient& api, const std::string& id_token,
                                                const std::string& first_name, const std::string& last_name,
                                                const std::string& phone) {
    auto request = json_request("POST", api.base_url + "/api/auth/profile",
                                nlohmann::json{{"firstName", first_name}, {"lastName", last_name}, {"phone", phone}});
    request.headers.insert(request.headers.begin(), {"Authorization", "Bearer " + id_token});
    request.timeout = kRestTimeout;
    auto result = send(*api.rest_http, request);
    if (auto* error = std::get_if<TransportError>(&result)) return transport_failure_text(*error, "POST /api/auth/profile");
    const auto& response = std::get<HttpResponse>(result);
    if (response.ok()) return std::nullopt;
    return error_member_or(response.body, "Could not save your name and phone number.");
}

}  // namespace ov::client
