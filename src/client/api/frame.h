// What the workspace commands share: the error of their writes, the POST those writes make and the member id
// of the signed-in member.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "client/api/failure_words.h"
#include "client/api/root.h"

namespace ov::client {

inline constexpr const char* kNotSignedInText = "Not signed in";
inline constexpr const char* kDecodeErrorText = "error decoding response body";

// No answer arrived (and why); no usable identity token; or a text for the member (the service's or the command's
// own).
struct ApiError {
    enum class Kind { Network, NotSignedIn, Message } kind;
    std::string message;                                     // Message only; may be empty
    TransportFailure failure = TransportFailure::Unreachable;  // Network only

    static ApiError network(TransportFailure failure = TransportFailure::Unreachable) {
        return {Kind::Network, {}, failure};
    }
    static ApiError not_signed_in() { return {Kind::NotSignedIn, {}}; }
    static ApiError text(std::string message) { return {Kind::Message, std::move(message)}; }
};

// The request got no answer: the error of its kind, its transport text logged (see transport_failure_text).
ApiError no_answer(const TransportError& error, std::string_view request);

// The sentence the page shows for an error.
std::string api_error_text(const ApiError& error);

// POST of a compact JSON body (members in ascending byte order of their keys) to `url` with the given
// authorisation. Any 2xx succeeds without reading the answer; a refusal answers its body's "error" string
// exactly, else `default_text`.
std::optional<ApiError> post_json(ApiClient& api, const std::string& authorization, const std::string& url,
                                  const nlohmann::json& body, const std::string& default_text);

// The signed-in member's member id from "/api/activity/scope" ("" counts as found); nullopt when not signed
// in, on no answer, a refusal, a body that is not JSON or an id that is not a string. An id found is remembered
// for the account.
std::optional<std::string> resolve_viewer_member_id(ApiClient& api);

// The member id the service last answered the signed-in account, for a read that sends its request beside the
// look that confirms it; nullopt when none is kept.
std::optional<std::string> remembered_viewer_member_id(ApiClient& api);

// One authenticated GET of `path`: the answer's body parsed as JSON on a 2xx, the
// status of a refusal, or the error when nothing could be read.
struct GetAnswer {
    long status = 0;                     // 0 when there was no answer
    std::optional<nlohmann::json> body;  // a 2xx body that is JSON
};
std::variant<GetAnswer, ApiError> get_json(ApiClient& api, std::string_view path);

// The "data" member of a 2xx answer to an authenticated GET of `path`; nullopt for every other outcome (not
// signed in, no answer, a refusal, a body that is not a JSON object or has no "data").
std::optional<nlohmann::json> get_data(ApiClient& api, std::string_view path);

// A GET with the given authorisation and the REST time-out, on the client's shared HTTP client.
HttpResult get_with(ApiClient& api, const std::string& authorization, const std::string& url);

// The GET of the two list commands, which reject with the cause: the answer's JSON on a 2xx; else the words of
// the failure when no answer came (its transport text logged), `refused` with the status filled in for "{}", or
// the decoding text for a body that is not JSON.
std::variant<nlohmann::json, std::string> get_list(ApiClient& api, const std::string& authorization,
                                                   const std::string& url, std::string_view refused);

}  // namespace ov::client
