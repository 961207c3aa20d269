// The local sign-in and health server on 127.0.0.1: the service's pages in the member's browser ask it
// whether an agent runs here and hand it the tokens of a browser sign-in.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "auth/link_flow.h"
#include "client/api/root.h"

namespace ov::auth {

struct StopFlag {
    std::mutex mutex;
    bool stop = false;
};

struct AuthServerContext {
    std::string api_url;         // echoed as "apiUrl"
    std::string allowed_origin;  // the web application's origin
    std::string sign_in_origin;  // the sign-in site's base URL, whose pages also hand tokens over
    std::shared_ptr<client::ApiClient> api_client;
    std::shared_ptr<LinkFlow> link_flow;
    std::shared_ptr<StopFlag> stop_requested;
    std::uint16_t port = 0;
};

// Limits of one request; past them reading stops and the answer is 413, 414 or 431. The connection's read
// buffer holds at most one header block: a chunk-size line with its extensions, or a trailer, must fit in it
// as a head must, and the trailer's fields count with the head's. The request line and the head must arrive
// within the first deadline, the whole request within the second, however slowly its bytes come.
inline constexpr std::size_t kMaxRequestBody = 64 * 1024;
inline constexpr std::size_t kMaxRequestLine = 8 * 1024;
inline constexpr std::size_t kMaxHeaderBlock = 16 * 1024;
inline constexpr std::size_t kMaxReadBuffer = kMaxHeaderBlock;
inline constexpr std::size_t kMaxHeaderFields = 100;
inline constexpr std::chrono::seconds kHeadDeadline{1};
inline constexpr std::chrono::seconds kRequestDeadline{5};
// Connections open at once; one more is closed as soon as it is accepted.
inline constexpr std::size_t kMaxOpenConnections = 64;

using HeaderSet = std::vector<std::pair<std::string, std::string>>;

// The CORS headers and the content type of every answer; "null" stands in for an origin that is not a valid
// header value.
HeaderSet auth_server_headers(const std::string& allowed_origin);

// A socket bound to 127.0.0.1 and listening, not served yet.
struct ListeningServer {
    int fd = -1;
    std::uint16_t port = 0;  // the port bound (the one the system chose when 0 was asked for)

    ListeningServer() = default;
    ListeningServer(ListeningServer&&) noexcept;
    ListeningServer& operator=(ListeningServer&&) noexcept;
    ~ListeningServer();
};

// "127.0.0.1:{port}": the address bound and written into the log.
std::string local_server_address(std::uint16_t port);

// Binds 127.0.0.1:port; answers the system's description of the failure when it can't.
std::variant<ListeningServer, std::string> bind_auth_server(std::uint16_t port);

// Serves on the calling thread and a few helpers of its own until the stop flag is found set on a request or
// the server fails; then closes the port and returns once the helpers have ended.
void run_auth_server(ListeningServer& server, const AuthServerContext& context);

// Serves one connected stream socket (taken over and closed) on the calling thread until its request has
// been answered or refused, as the running server would; `port` is the one the Host header must name. For
// harnesses that feed the server raw bytes without a listening port.
void serve_auth_connection(int fd, const AuthServerContext& context, std::uint16_t port);

// The start-up road: binds the context's port, logs the outcome and serves on the thread "ov-health-server".
// Answers whether the thread runs. Port 0 takes any free port, which is then written back into the context
// so that the shut-down's wake-up finds it.
bool start_auth_server(AuthServerContext& context);

// The shut-down road: set the flag, then wake the waiting server with one request (200 ms, answer dropped)
// so that it finds the flag and ends.
void request_auth_server_stop(StopFlag& flag);
void wake_auth_server(std::uint16_t port);

}  // namespace ov::auth
