// The local sign-in and health server on 127.0.0.1: the service's pages in the member's browser ask it
// whether an agent runs here and hand it the tokens of a browser sign-in.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "auth/link_flow.h"
#include "client/api/root.h"

namespace httplib {
class Server;
}

namespace ov::auth {

struct StopFlag {
    std::mutex mutex;
    bool stop = false;
};

struct AuthServerContext {
    std::string api_url;         // echoed as "apiUrl"
    std::string allowed_origin;  // the web application's origin
    std::shared_ptr<client::ApiClient> api_client;
    std::shared_ptr<LinkFlow> link_flow;
    std::shared_ptr<StopFlag> stop_requested;
    std::uint16_t port = 0;
};

// Request bodies beyond this are answered 413 without being read.
inline constexpr std::size_t kMaxRequestBody = 64 * 1024;

using HeaderSet = std::vector<std::pair<std::string, std::string>>;

// The CORS headers and the content type of every answer; "null" stands in for an origin that is not a valid
// header value.
HeaderSet auth_server_headers(const std::string& allowed_origin);

// A server bound to 127.0.0.1 that does not serve yet.
struct ListeningServer {
    std::unique_ptr<httplib::Server> server;
    std::uint16_t port = 0;  // the port bound (the one the system chose when 0 was asked for)

    ListeningServer();
    ListeningServer(ListeningServer&&) noexcept;
    ListeningServer& operator=(ListeningServer&&) noexcept;
    ~ListeningServer();
};

// "127.0.0.1:{port}": the address bound and written into the log.
std::string local_server_address(std::uint16_t port);

// Binds 127.0.0.1:port; answers the system's description of the failure when it can't.
std::variant<ListeningServer, std::string> bind_auth_server(std::uint16_t port);

// Serves one request at a time on the calling thread until the stop flag is found set on a request or the
// server fails; then closes the port.
void run_auth_server(ListeningServer& server, const AuthServerContext& context);

// The start-up road: binds the context's port, logs the outcome and serves on the thread "ov-health-server".
// Answers whether the thread runs. Port 0 takes any free port, which is then written back into the context
// so that the shut-down's wake-up finds it.
bool start_auth_server(AuthServerContext& context);

// The shut-down road: set the flag, then wake the waiting server with one request (200 ms, answer dropped)
// so that it finds the flag and ends.
void request_auth_server_stop(StopFlag& flag);
void wake_auth_server(std::uint16_t port);

}  // namespace ov::auth
