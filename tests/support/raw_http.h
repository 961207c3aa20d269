// One HTTP exchange on a raw loopback connection, for requests an HTTP client library would not send as
// written (any method, any Host or none) and answers read exactly as they came.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov::test {

struct RawReply {
    int status = 0;  // 0: no answer
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;  // first match, any letter case
};

// Sends the text to 127.0.0.1:port and reads until the server closes the connection or the time runs out.
RawReply raw_exchange(std::uint16_t port, const std::string& request,
                      std::chrono::milliseconds limit = std::chrono::seconds(20));

// An answer as it came on the wire: status line, head and body.
RawReply parse_raw_reply(const std::string& text);

// A request with the given head lines, "Connection: close" and the body (with its Content-Length).
std::string raw_request(const std::string& method, const std::string& target, std::vector<std::string> lines,
                        const std::string& body = "");

// A connection to 127.0.0.1:port that the caller closes; -1 when refused.
int open_connection(std::uint16_t port);

// Whether a connection to 127.0.0.1:port is accepted.
bool port_accepts(std::uint16_t port);

}  // namespace ov::test
