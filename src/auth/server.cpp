#include "auth/server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "client/api/link.h"
#include "lib.h"
#include "log.h"
#include "util.h"

namespace ov::auth {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::auth::server";
using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

// Runs each accepted connection on the accepting thread: requests are served one at a time, in order.
class InlineQueue : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// The listening socket is neither shared with another process (no SO_REUSEPORT) nor handed to the programs
// the agent starts, which could otherwise keep the port after the agent has ended.
void listening_socket_options(int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
}

// httplib does not say why a bind failed; the same bind on a socket of our own does.
std::string bind_failure(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return os_error_text(errno);
    listening_socket_options(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    int error = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) error = errno;
    ::close(fd);
    return error ? os_error_text(error) : "the address could not be bound";
}

bool is_header_value(std::string_view value) {
    for (unsigned char c : value)
        if (c >= 0x7F || (c < 0x20 && c != '\t')) return false;
    return true;
}

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void send_json_reply(Response& res, int status, const nlohmann::json& value, const std::string& allowed_origin) {
    std::string body;
    try {
        body = value.dump();
    } catch (const nlohmann::json::exception&) {
        body = "{}";
    }
    res.status = status;
    for (const auto& [name, header] : auth_server_headers(allowed_origin)) res.set_header(name, header);
    res.body = std::move(body);
}

bool holds_id_token(client::ApiClient& api) {
    std::lock_guard lock(api.mutex);
    return api.id_token.has_value();
}

// Only the agent's own addresses: a page on another name that resolves here (DNS rebinding) is refused.
bool host_allowed(const Request& req, std::uint16_t port) {
    if (req.get_header_value_count("Host") != 1) return false;
    std::string host = ascii_lower(req.get_header_value("Host"));
    return host == format("127.0.0.1:{}", port) || host == format("localhost:{}", port);
}

// A browser always names the page's origin; requests without one come from programs on this machine.
bool origin_allowed(const Request& req, const std::string& allowed_origin) {
    std::size_t count = req.get_header_value_count("Origin");
    return count == 0 || (count == 1 && req.get_header_value("Origin") == allowed_origin);
}

bool json_content_type(const Request& req) {
    for (std::size_t i = 0; i < req.get_header_value_count("Content-Type"); ++i) {
        std::string value = ascii_lower(req.get_header_value("Content-Type", i));
        if (value.size() >= 16 && value.compare(0, 16, "application/json") == 0) return true;
    }
    return false;
}

std::string text_member(const nlohmann::json& body, const char* key) {
    const std::string* text = client::json_string(body, key);
    return text ? *text : "";
}

void answer_health(const AuthServerContext& ctx, const Request& req, Response& res) {
    std::optional<std::string> token;
    {
        std::lock_guard lock(ctx.link_flow->pending->mutex);
        if (ctx.link_flow->pending->link) token = ctx.link_flow->pending->link->linkToken;
    }
    bool authenticated = holds_id_token(*ctx.api_client);
    bool show_token = token && origin_allowed(req, ctx.allowed_origin);
    nlohmann::json body{{"agent", client::kAgentKind},
                        {"apiUrl", ctx.api_url},
                        {"authenticated", authenticated},
                        {"linkPending", token.has_value()},
                        {"linkToken", show_token ? nlohmann::json(*token) : nlohmann::json(nullptr)},
                        {"ok", true},
                        {"version", kAppVersion}};
    send_json_reply(res, 200, body, ctx.allowed_origin);
}

void answer_resume(const AuthServerContext& ctx, Response& res) {
    LinkFlow& flow = *ctx.link_flow;
    CredentialsCallback on_credentials;
    {
        std::lock_guard lock(flow.on_credentials->mutex);
        on_credentials = flow.on_credentials->callback;
    }
    FailureCallback on_failure;
    {
        std::lock_guard lock(flow.on_failure->mutex);
        on_failure = flow.on_failure->callback;
    }
    bool resumed = on_credentials ? resume_link_exchange(flow, std::move(on_credentials), std::move(on_failure))
                                  : link_pending(flow);
    bool pending = link_pending(flow);
    bool authenticated = holds_id_token(*ctx.api_client);
    send_json_reply(res, resumed ? 200 : 409,
                    {{"authenticated", authenticated}, {"linkPending", pending}, {"ok", resumed}}, ctx.allowed_origin);
}

void answer_credentials(const AuthServerContext& ctx, const Request& req, Response& res) {
    auto body = client::parse_json(req.body).value_or(nlohmann::json::object());
    std::string link_token = text_member(body, "linkToken");
    std::string id_token = text_member(body, "idToken");
    std::string refresh_token = text_member(body, "refreshToken");
    if (link_token.empty() || id_token.empty()) {
        send_json_reply(res, 400, {{"error", "Invalid credentials payload"}, {"ok", false}}, ctx.allowed_origin);
        return;
    }
    bool accepted = apply_browser_credentials(*ctx.link_flow, link_token, id_token, refresh_token);
    bool authenticated = holds_id_token(*ctx.api_client);
    send_json_reply(res, accepted ? 200 : 409, {{"authenticated", authenticated}, {"ok", accepted}},
                    ctx.allowed_origin);
}

// Everything but the body of POST "/link/credentials" is decided here, before httplib reads a body.
HandlerResponse route(httplib::Server& server, std::uint16_t port, const AuthServerContext& ctx, const Request& req,
                      Response& res) {
    bool stop;
    {
        std::lock_guard lock(ctx.stop_requested->mutex);
        stop = ctx.stop_requested->stop;
    }
    if (stop) {
        // Unrouted: the shut-down's wake-up ignores whatever it gets.
        server.stop();
        res.status = 503;
        return HandlerResponse::Handled;
    }
    const std::string& origin = ctx.allowed_origin;
    if (!host_allowed(req, port)) {
        send_json_reply(res, 403, {{"error", "Forbidden"}, {"success", false}}, origin);
        return HandlerResponse::Handled;
    }
    std::string path = req.target.substr(0, req.target.find('?'));
    if (req.method == "OPTIONS") {
        res.status = 204;
        HeaderSet headers = auth_server_headers(origin);
        headers.pop_back();
        for (const auto& [name, value] : headers) res.set_header(name, value);
        return HandlerResponse::Handled;
    }
    if (req.method == "GET" && path == "/health") {
        answer_health(ctx, req, res);
        return HandlerResponse::Handled;
    }
    if (req.method == "POST" && (path == "/link/resume" || path == "/link/credentials")) {
        if (!origin_allowed(req, origin)) {
            send_json_reply(res, 403, {{"error", "Forbidden"}, {"ok", false}}, origin);
            return HandlerResponse::Handled;
        }
        if (path == "/link/resume") {
            answer_resume(ctx, res);
            return HandlerResponse::Handled;
        }
        if (!json_content_type(req)) {
            send_json_reply(res, 400, {{"error", "Content-Type must be application/json"}, {"ok", false}}, origin);
            return HandlerResponse::Handled;
        }
        return HandlerResponse::Unhandled;  // httplib reads the body (413 past the cap), then answer_credentials
    }
    send_json_reply(res, 404, {{"error", "Not found"}, {"success", false}}, origin);
    return HandlerResponse::Handled;
}

}  // namespace

ListeningServer::ListeningServer() = default;
ListeningServer::ListeningServer(ListeningServer&&) noexcept = default;
ListeningServer& ListeningServer::operator=(ListeningServer&&) noexcept = default;
ListeningServer::~ListeningServer() = default;

HeaderSet auth_server_headers(const std::string& allowed_origin) {
    return {
        {"Access-Control-Allow-Origin", is_header_value(allowed_origin) ? allowed_origin : "null"},
        {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
        {"Access-Control-Allow-Headers", "Content-Type"},
        {"Access-Control-Allow-Private-Network", "true"},
        {"Content-Type", "application/json"},
    };
}

std::string local_server_address(std::uint16_t port) { return format("127.0.0.1:{}", port); }

std::variant<ListeningServer, std::string> bind_auth_server(std::uint16_t port) {
    ListeningServer bound;
    bound.server = std::make_unique<httplib::Server>();
    httplib::Server& server = *bound.server;
    server.new_task_queue = [] { return new InlineQueue; };
    server.set_socket_options(listening_socket_options);
    // One request per connection, and a connection that sends nothing is dropped soon: a browser's idle
    // connection must not hold the one serving thread, nor the shut-down's wake-up behind it.
    server.set_keep_alive_max_count(1);
    server.set_keep_alive_timeout(1);
    server.set_read_timeout(2);
    server.set_write_timeout(2);
    server.set_payload_max_length(kMaxRequestBody);
    if (port == 0) {
        int chosen = server.bind_to_any_port("127.0.0.1");
        if (chosen <= 0) return bind_failure(0);
        bound.port = static_cast<std::uint16_t>(chosen);
    } else {
        if (!server.bind_to_port("127.0.0.1", port)) return bind_failure(port);
        bound.port = port;
    }
    return bound;
}

void run_auth_server(ListeningServer& listening, const AuthServerContext& context) {
    httplib::Server& server = *listening.server;
    std::uint16_t port = listening.port;
    server.set_pre_routing_handler(
        [&server, port, &context](const Request& req, Response& res) { return route(server, port, context, req, res); });
    server.Post("/link/credentials",
                [&context](const Request& req, Response& res) { answer_credentials(context, req, res); });
    server.listen_after_bind();
    listening.server.reset();
}

bool start_auth_server(AuthServerContext& context) {
    std::string address = local_server_address(context.port);
    auto bound = bind_auth_server(context.port);
    if (auto* error = std::get_if<std::string>(&bound)) {
        OV_ERROR(kTarget, "Failed to bind health server on {}: {}", address, *error);
        return false;
    }
    OV_INFO(kTarget, "Agent health listening on http://{}", address);
    auto server = std::make_shared<ListeningServer>(std::move(std::get<ListeningServer>(bound)));
    context.port = server->port;
    return spawn_named_thread("ov-health-server", [server, context] { run_auth_server(*server, context); });
}

void request_auth_server_stop(StopFlag& flag) {
    std::lock_guard lock(flag.mutex);
    flag.stop = true;
}

void wake_auth_server(std::uint16_t port) {
    (void)client::loopback_get(format("http://127.0.0.1:{}/health", port), std::chrono::milliseconds(200));
}

}  // namespace ov::auth
