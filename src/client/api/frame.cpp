#include "client/api/frame.h"

#include "client/http.h"
#include "util.h"

namespace ov::client {

namespace {

constexpr const char* kViewerMemberRead = "viewer-member-id";
// Every read that goes on a remembered id checks it beside its request, so its age matters little.
constexpr std::chrono::hours kRememberedMemberAge{24};

}  // namespace

ApiError no_answer(const TransportError& error, std::string_view request) {
    transport_failure_text(error, request);
    return ApiError::network(error.kind);
}

std::string api_error_text(const ApiError& error) {
    switch (error.kind) {
        case ApiError::Kind::Network: return failure_words(error.failure);
        case ApiError::Kind::NotSignedIn: return kNotSignedInText;
        case ApiError::Kind::Message: return error.message;
    }
    return error.message;
}

std::optional<ApiError> post_json(ApiClient& api, const std::string& authorization, const std::string& url,
                                  const nlohmann::json& body, const std::string& default_text) {
    HttpRequest request = json_request("POST", url, body);
    request.headers.emplace_back("Authorization", authorization);
    request.timeout = kRestTimeout;
    auto result = send(*api.rest_http, request);
    if (auto* error = std::get_if<TransportError>(&result)) return no_answer(*error, request_label("POST", url));
    const auto& response = std::get<HttpResponse>(result);
    if (response.ok()) return std::nullopt;
    auto answer = parse_json(response.body);
    const std::string* error = answer ? json_string(*answer, "error") : nullptr;
    return ApiError::text(error ? *error : default_text);
}

std::optional<std::string> resolve_viewer_member_id(ApiClient& api) {
    auto answer = get_json(api, "/api/activity/scope");
    auto* got = std::get_if<GetAnswer>(&answer);
    if (!got || !got->body) return std::nullopt;
    const auto* data = json_member(*got->body, "data");
    const std::string* id = data ? json_string(*data, "viewerMemberId") : nullptr;
    if (!id) return std::nullopt;
    remember_answer(api, kViewerMemberRead, *id);
    return *id;
}

std::optional<std::string> remembered_viewer_member_id(ApiClient& api) {
    auto id = remembered_answer(api, kViewerMemberRead, kRememberedMemberAge);
    if (!id || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

std::variant<GetAnswer, ApiError> get_json(ApiClient& api, std::string_view path) {
    auto result = authed_request(api, "GET", path);
    if (std::holds_alternative<NotSignedIn>(result)) return ApiError::not_signed_in();
    if (auto* error = std::get_if<TransportError>(&result)) return no_answer(*error, request_label("GET", path));
    const auto& response = std::get<HttpResponse>(result);
    GetAnswer answer{.status = response.status};
    if (response.ok()) answer.body = parse_json(response.body);
    return answer;
}

std::optional<nlohmann::json> get_data(ApiClient& api, std::string_view path) {
    auto result = authed_request(api, "GET", path);
    auto* response = std::get_if<HttpResponse>(&result);
    if (!response || !response->ok()) return std::nullopt;
    return answer_data(*response);
}

HttpResult get_with(ApiClient& api, const std::string& authorization, const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.headers.emplace_back("Authorization", authorization);
    request.timeout = kRestTimeout;
    return send(*api.rest_http, request);
}

std::variant<nlohmann::json, std::string> get_list(ApiClient& api, const std::string& authorization,
                                                   const std::string& url, std::string_view refused) {
    auto result = get_with(api, authorization, url);
    if (auto* error = std::get_if<TransportError>(&result)) return transport_failure_text(*error, request_label("GET", url));
    const auto& response = std::get<HttpResponse>(result);
    if (!response.ok()) return format(refused, response.status);
    auto body = parse_json(response.body);
    if (!body) return std::string(kDecodeErrorText);
    return std::move(*body);
}

}  // namespace ov::client
