// The one blocking HTTP client of the process, a small layer over libcurl.
//
// Proxies come from the environment as libcurl reads them (http_proxy, https_proxy, no_proxy).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace ov::client {

// Shared by every thread: each exchange borrows a transfer handle from the idle pool, so a later exchange
// reuses the earlier one's open connections.
struct HttpClient {
    std::chrono::milliseconds default_timeout{15000};

    std::mutex mutex;  // guards `idle`
    std::vector<void*> idle;

    HttpClient() = default;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    ~HttpClient();
};

// Builds the shared client; answers the library's error text when it cannot be set up.
std::variant<std::shared_ptr<HttpClient>, std::string> make_http_client(std::chrono::milliseconds default_timeout);

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::optional<std::chrono::milliseconds> timeout;  // the client's default when unset
};

struct HttpResponse {
    long status = 0;
    std::string body;

    bool ok() const { return status >= 200 && status <= 299; }
};

// Why no answer came, in the member's terms: nothing reached the service (no connection, name resolution, TLS, even
// when the time ran out on them, or a request that could not be made), the answer did not come within the
// request's time, or the connection broke after the request went out (a reset, an empty or cut-off answer).
enum class TransportFailure : std::uint8_t { Unreachable, TimedOut, Broken };

// No answer: connection, name resolution, TLS, time-out, a malformed URL or an invalid header value. The
// description comes from libcurl and never repeats the request's URL or headers; it is for the log only.
struct TransportError {
    std::string description;
    // The request went out before the exchange failed (a time-out or a connection lost while waiting): the
    // service may have acted on it. False when nothing reached it (no connection, name resolution, TLS).
    bool request_sent = false;
    TransportFailure kind = TransportFailure::Unreachable;
};

using HttpResult = std::variant<HttpResponse, TransportError>;

HttpResult send(HttpClient& client, const HttpRequest& request);

// GET of an address on this machine, never through a proxy from the environment, the body dropped: the
// status, or nullopt when no answer came within the time.
std::optional<long> loopback_get(const std::string& url, std::chrono::milliseconds timeout);

// A request whose body is the compact JSON text of `body`, with "Content-Type: application/json".
HttpRequest json_request(std::string method, std::string url, const nlohmann::json& body);

// Reads an answer body as one JSON value; only white space may surround it. nullopt when it is not JSON.
// A key given twice keeps its later member.
std::optional<nlohmann::json> parse_json(std::string_view text);

// Why a text was not read as JSON, fit for the log: the kind of failure and the byte where it was found,
// never the text itself (the reader's own description quotes what it last read, which may be a secret).
std::string json_error_text(const nlohmann::json::exception& error);

// A member of a JSON object; nullptr when the value is not an object or has no such member.
const nlohmann::json* json_member(const nlohmann::json& object, const char* key);

// A member that is a JSON string; nullptr otherwise.
const std::string* json_string(const nlohmann::json& object, const char* key);

// A JSON integer (no fraction, no exponent) from 0 to 2^64-1; nullopt for any other value.
std::optional<std::uint64_t> json_count(const nlohmann::json& value);

// A JSON integer (no fraction, no exponent) within the signed 64-bit range; nullopt for any other value.
std::optional<std::int64_t> json_int64(const nlohmann::json& value);

// The application/x-www-form-urlencoded serializer of the WHATWG URL Standard: ASCII letters, digits and
// "*-._" stay, a space becomes "+", every other byte "%XX" with upper-case digits.
std::string form_urlencode(std::string_view text);

// Percent-encoding of an id put into a path or a query value: every byte but ASCII letters, digits and
// "-._~" becomes "%XX" with upper-case digits.
std::string encode_component(std::string_view text);

}  // namespace ov::client
