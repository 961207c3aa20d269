// The words the member reads for a request that failed: one text for each kind of failure. The transport's own
// text (libcurl's, with its milliseconds and socket errors) is for the log only.
#pragma once

#include <string>
#include <string_view>

#include "client/http.h"

namespace ov::client {

inline constexpr const char* kTimedOutText = "The server did not answer in time.";
inline constexpr const char* kConnectionBrokeText = "The connection to the server broke before it answered.";
inline constexpr const char* kUnreachableText = "Could not reach the server. Check your connection and try again.";
// A refusal whose answer carries no text of the service's own.
inline constexpr const char* kRefusedText = "The server refused the request.";

const char* failure_words(TransportFailure kind);

// The words for an answer with a failing status and no text of the service's own. A gateway speaks for a service
// it could not get an answer from: 502 is a connection that broke (the request may have been applied), 503 a
// service out of reach, 504 one that did not answer in time; any other status is a refusal.
const char* status_failure_words(long status);

// The words for a request that got no answer. Its transport text goes to the log at warn, after `request` (what was
// asked, as "GET /api/projects": never a full URL, whose query may carry a secret).
std::string transport_failure_text(const TransportError& error, std::string_view request);

// The method and the path of a URL, for the log: "GET /api/tasks" (the scheme, host and query left out).
std::string request_label(std::string_view method, std::string_view url);

}  // namespace ov::client
