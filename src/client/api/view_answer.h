// What the workspace views share when they read the service: the sentence of a refusal, the GET of the
// logged view loaders and the text members they default to "".
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "client/api/frame.h"

namespace ov::client {

// The standard reason phrase of a status code (IANA registry, RFC 9110 names); "<unknown status code>" for a
// code that is unassigned or registered as unused.
const char* http_reason_phrase(long status);

// "HTTP 403 Forbidden: " + the body's "error" string (an empty one too), else "request failed".
std::string refusal_text(long status, std::string_view body);

// The outcome of one GET of a view: the parsed body of a 2xx, nothing for a 404, or the error to log (not
// signed in, no answer, another refusal as refusal_text, a 2xx body that is not JSON as Network).
struct NothingToShow {};
using ViewAnswer = std::variant<nlohmann::json, NothingToShow, ApiError>;
ViewAnswer get_view(ApiClient& api, std::string_view path);

// The string member `key`, or "" when it is absent or not a string.
std::string text_or_empty(const nlohmann::json& object, const char* key);

}  // namespace ov::client
