#include "auth/server.h"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "client/api/link.h"
#include "lib.h"
#include "log.h"
#include "util.h"

namespace ov::auth {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::auth::server";
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;

// Threads that serve connections: the server's own and helpers, so that one request waiting for the
// ApiClient lock or running a sign-in completion does not stop the others.
constexpr int kServingThreads = 4;
// After a refused request the rest of what the client sends is read and dropped for a moment, so that it
// sees the answer instead of a reset; then the connection is closed whatever remains.
constexpr std::size_t kMaxDrained = 1024 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(1);

struct Reply {
    int status = 200;
    HeaderSet headers;
    std::string body;
};

// The listening socket is neither shared with another process (no SO_REUSEPORT) nor handed to the programs
// the agent starts, which could otherwise keep the port after the agent has ended.
void listening_socket_options(int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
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

Reply json_reply(int status, const nlohmann::json& value, const std::string& allowed_origin) {
    std::string body;
    try {
        body = value.dump();
    } catch (const nlohmann::json::exception&) {
        body = "{}";
    }
    return {status, auth_server_headers(allowed_origin), std::move(body)};
}

// The four CORS headers without a content type: preflights and answers without a body.
HeaderSet cors_headers(const std::string& allowed_origin) {
    HeaderSet headers = auth_server_headers(allowed_origin);
    headers.pop_back();
    return headers;
}

bool holds_id_token(client::ApiClient& api) { return api.id_token.copy().has_value(); }

// Only the agent's own addresses: a page on another name that resolves here (DNS rebinding) is refused.
bool host_allowed(const Request& req, std::uint16_t port) {
    if (req.count(http::field::host) != 1) return false;
    std::string host = ascii_lower(std::string(req[http::field::host]));
    return host == format("127.0.0.1:{}", port) || host == format("localhost:{}", port);
}

// "scheme://host[:port]" of a base URL in lower case: what a browser names as the Origin of its pages.
std::string origin_of(std::string_view url) {
    auto scheme = url.find("://");
    auto end = scheme == std::string_view::npos ? url.size() : url.find_first_of("/?#", scheme + 3);
    return ascii_lower(std::string(url.substr(0, end)));
}

// The Origin the request names when it is one of the sign-in pages': the web application's or the sign-in
// site's. None when it names another origin, or none, or more than one.
std::optional<std::string> sign_in_page_origin(const AuthServerContext& ctx, const Request& req) {
    if (req.count(http::field::origin) != 1) return std::nullopt;
    std::string origin(req[http::field::origin]);
    for (const std::string* base : {&ctx.allowed_origin, &ctx.sign_in_origin})
        if (!base->empty() && ascii_lower(origin) == origin_of(*base)) return origin;
    return std::nullopt;
}

// The origin an answer lets read it: the sign-in site's for a request from its pages, so that they can read
// what they asked for; else the web application's.
std::string answer_origin(const AuthServerContext& ctx, const Request& req) {
    auto origin = sign_in_page_origin(ctx, req);
    if (origin && ascii_lower(*origin) != origin_of(ctx.allowed_origin)) return *origin;
    return ctx.allowed_origin;
}

bool json_content_type(const Request& req) {
    auto [first, last] = req.equal_range(http::field::content_type);
    for (auto it = first; it != last; ++it) {
        std::string value = ascii_lower(std::string(it->value()));
        if (value.size() >= 16 && value.compare(0, 16, "application/json") == 0) return true;
    }
    return false;
}

std::string text_member(const nlohmann::json& body, const char* key) {
    const std::string* text = client::json_string(body, key);
    return text ? *text : "";
}

Reply answer_health(const AuthServerContext& ctx, const Request& req, const std::string& origin) {
    std::optional<std::string> token;
    {
        std::lock_guard lock(ctx.link_flow->pending->mutex);
        if (ctx.link_flow->pending->link) token = ctx.link_flow->pending->link->linkToken;
    }
    bool authenticated = holds_id_token(*ctx.api_client);
    // The token completes the sign-in: only a sign-in page gets it, never another site or a program that
    // names no origin.
    bool show_token = token && sign_in_page_origin(ctx, req);
    nlohmann::json body{{"agent", client::kAgentKind},
                        {"apiUrl", ctx.api_url},
                        {"authenticated", authenticated},
                        {"linkPending", token.has_value()},
                        {"linkToken", show_token ? nlohmann::json(*token) : nlohmann::json(nullptr)},
                        {"ok", true},
                        {"version", kAppVersion}};
    return json_reply(200, body, origin);
}

Reply answer_resume(const AuthServerContext& ctx, const std::string& origin) {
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
    return json_reply(resumed ? 200 : 409, {{"authenticated", authenticated}, {"linkPending", pending}, {"ok", resumed}},
                      origin);
}

Reply answer_credentials(const AuthServerContext& ctx, const Request& req, const std::string& origin) {
    auto body = client::parse_json(req.body()).value_or(nlohmann::json::object());
    std::string link_token = text_member(body, "linkToken");
    std::string id_token = text_member(body, "idToken");
    std::string refresh_token = text_member(body, "refreshToken");
    if (link_token.empty() || id_token.empty()) {
        return json_reply(400, {{"error", "Invalid credentials payload"}, {"ok", false}}, origin);
    }
    bool accepted = apply_browser_credentials(*ctx.link_flow, link_token, id_token, refresh_token);
    bool authenticated = holds_id_token(*ctx.api_client);
    return json_reply(accepted ? 200 : 409, {{"authenticated", authenticated}, {"ok", accepted}}, origin);
}

bool is_credentials_post(const Request& req, std::string_view path) {
    return req.method() == http::verb::post && path == "/link/credentials";
}

std::string_view path_of(const Request& req) {
    std::string_view target(req.target().data(), req.target().size());
    return target.substr(0, target.find('?'));
}

// What the head alone refuses, before any body byte is read: another host name, and a POST from another
// site's page. The credentials also need a sign-in page's origin: programs name none, browsers always do.
std::optional<Reply> refuse_head(const AuthServerContext& ctx, std::uint16_t port, const Request& req) {
    const std::string& origin = ctx.allowed_origin;
    if (!host_allowed(req, port)) return json_reply(403, {{"error", "Forbidden"}, {"success", false}}, origin);
    std::string_view path = path_of(req);
    bool resume = req.method() == http::verb::post && path == "/link/resume";
    if (!resume && !is_credentials_post(req, path)) return std::nullopt;
    bool no_origin = req.count(http::field::origin) == 0;
    if (sign_in_page_origin(ctx, req) || (resume && no_origin)) return std::nullopt;
    return json_reply(403, {{"error", "Forbidden"}, {"ok", false}}, origin);
}

// Routes a whole request whose head has passed refuse_head; the stop flag has been read already.
Reply route(const AuthServerContext& ctx, const Request& req) {
    std::string origin = answer_origin(ctx, req);
    std::string_view path = path_of(req);
    if (req.method() == http::verb::options) return {204, cors_headers(origin), ""};
    if (req.method() == http::verb::get && path == "/health") return answer_health(ctx, req, origin);
    if (req.method() == http::verb::post && path == "/link/resume") return answer_resume(ctx, origin);
    if (is_credentials_post(req, path)) {
        if (!json_content_type(req))
            return json_reply(400, {{"error", "Content-Type must be application/json"}, {"ok", false}}, origin);
        return answer_credentials(ctx, req, origin);
    }
    return json_reply(404, {{"error", "Not found"}, {"success", false}}, origin);
}

bool stop_requested(const AuthServerContext& ctx) {
    std::lock_guard lock(ctx.stop_requested->mutex);
    return ctx.stop_requested->stop;
}

// "Sun, 06 Nov 1994 08:49:37 GMT", written without the process locale.
std::string http_date(std::time_t now) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    ::gmtime_r(&now, &t);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday % 7], t.tm_mday,
                  kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// What the serving threads share; it lives on the server thread's stack until every helper has ended.
struct Serving {
    const AuthServerContext& context;
    std::uint16_t port;
    std::atomic<std::size_t> open{0};
    std::mutex mutex;  // guards `helpers`
    std::condition_variable helpers_ended;
    int helpers = 0;
    net::io_context io{kServingThreads};
    tcp::acceptor acceptor{io};

    Serving(const AuthServerContext& ctx, std::uint16_t p) : context(ctx), port(p) {}
};

// One connection: one request read within its deadlines, one answer, then the connection is closed.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Serving& serving, tcp::socket socket) : serving_(serving), stream_(std::move(socket)) {}
    ~Connection() { serving_.open.fetch_sub(1, std::memory_order_relaxed); }

    void start() {
        parser_.header_limit(static_cast<std::uint32_t>(kMaxHeaderBlock));
        parser_.body_limit(kMaxRequestBody);
        // Deadlines count from the accept: reading more bytes renews neither, so a trickle of bytes holds a
        // connection no longer than a silent client.
        accepted_ = std::chrono::steady_clock::now();
        stream_.expires_after(kHeadDeadline);
        http::async_read_header(stream_, buffer_, parser_,
                                beast::bind_front_handler(&Connection::on_header, shared_from_this()));
    }

private:
    void on_header(beast::error_code ec, std::size_t) {
        if (ec) return refuse(ec);
        if (stop_requested(serving_.context)) {
            // Not routed: the shut-down's wake-up ignores whatever it gets. The port closes as the loop ends.
            serving_.io.stop();
            return;
        }
        const Request& req = parser_.get();
        std::size_t line = req.method_string().size() + 1 + req.target().size() + 9;
        if (line > kMaxRequestLine) return answer_refusal(414);
        if (too_many_fields(req)) return answer_refusal(431);
        if (auto refused = refuse_head(serving_.context, serving_.port, req))
            return answer(std::move(*refused), req.method() == http::verb::head, true);
        stream_.expires_at(accepted_ + kRequestDeadline);
        if (beast::iequals(req[http::field::expect], "100-continue")) {
            // A client that waits for leave to send its body gets it, as HTTP/1.1 asks.
            continue_.version(11);
            continue_.result(http::status::continue_);
            http::async_write(stream_, continue_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (!ec) self->read_body();
            });
            return;
        }
        read_body();
    }

    void read_body() {
        http::async_read(stream_, buffer_, parser_, beast::bind_front_handler(&Connection::on_body, shared_from_this()));
    }

    void on_body(beast::error_code ec, std::size_t) {
        if (ec) return refuse(ec);
        Request& req = parser_.get();
        if (too_many_fields(req)) return answer_refusal(431);  // a trailer's fields join the head's
        Reply reply = route(serving_.context, req);
        answer(std::move(reply), req.method() == http::verb::head, false);
    }

    static bool too_many_fields(const Request& req) {
        return static_cast<std::size_t>(std::distance(req.begin(), req.end())) > kMaxHeaderFields;
    }

    // A request that can't be read whole: answered when its fault is known, else the connection just ends.
    void refuse(beast::error_code ec) {
        if (ec == http::error::body_limit) return answer_refusal(413);
        // A request line that never ended is too long itself; one that did leaves too many header bytes. After
        // the head, a full buffer holds a chunk-size line or a trailer that never ended: part of the body.
        bool line_unended = parser_.get().target().empty();
        if (ec == http::error::header_limit) return answer_refusal(line_unended ? 414 : 431);
        if (ec == http::error::buffer_overflow)
            return answer_refusal(parser_.is_header_done() ? 413 : line_unended ? 414 : 431);
        if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message)
            return answer_refusal(400);
        // Time-out, a client that went away or ended early: nothing to answer.
    }

    // Refusals carry the CORS headers so that the web page can read them, and no body.
    void answer_refusal(int status) { answer({status, cors_headers(serving_.context.allowed_origin), ""}, false, true); }

    void answer(Reply reply, bool head, bool drain) {
        response_.version(11);
        response_.result(static_cast<unsigned>(reply.status));
        for (const auto& [name, value] : reply.headers) response_.insert(name, value);
        response_.set(http::field::date, http_date(std::time(nullptr)));
        response_.set(http::field::server, format("orvane-agent/{}", kAppVersion));
        response_.set(http::field::connection, "close");
        std::size_t length = reply.body.size();
        response_.body() = head ? std::string() : std::move(reply.body);
        response_.prepare_payload();
        if (head && reply.status != 204) response_.content_length(length);
        drain_ = drain;
        stream_.expires_after(kRequestDeadline);
        http::async_write(stream_, response_, beast::bind_front_handler(&Connection::on_written, shared_from_this()));
    }

    void on_written(beast::error_code ec, std::size_t) {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        if (ec || !drain_) return;
        stream_.expires_after(kDrainTime);
        drain();
    }

    void drain() {
        stream_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->drained_ += n;
            if (!ec && self->drained_ < kMaxDrained) self->drain();
        });
    }

    Serving& serving_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_{kMaxReadBuffer};
    std::chrono::steady_clock::time_point accepted_;
    http::request_parser<http::string_body> parser_;
    http::response<http::string_body> response_;
    http::response<http::empty_body> continue_;
    bool drain_ = false;
    std::size_t drained_ = 0;
    std::array<char, 16 * 1024> scratch_{};
};

void accept_next(Serving& serving) {
    serving.acceptor.async_accept(net::make_strand(serving.io), [&serving](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (ec && ec != net::error::connection_aborted) {
            serving.io.stop();  // the listening socket failed: the loop ends
            return;
        }
        if (!ec) {
            if (serving.open.fetch_add(1, std::memory_order_relaxed) >= kMaxOpenConnections) {
                serving.open.fetch_sub(1, std::memory_order_relaxed);
                beast::error_code ignored;
                socket.close(ignored);  // over the bound: closed at once rather than queued
            } else {
                std::make_shared<Connection>(serving, std::move(socket))->start();
            }
        }
        accept_next(serving);
    });
}

void serve(net::io_context& io) {
    try {
        io.run();
    } catch (const std::exception& e) {
        OV_ERROR(kTarget, "Health server thread failed: {}", e.what());
        io.stop();
    }
}

}  // namespace

ListeningServer::ListeningServer(ListeningServer&& other) noexcept
    : fd(std::exchange(other.fd, -1)), port(other.port) {}

ListeningServer& ListeningServer::operator=(ListeningServer&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(other.fd, -1);
        port = other.port;
    }
    return *this;
}

ListeningServer::~ListeningServer() {
    if (fd >= 0) ::close(fd);
}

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
    bound.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bound.fd < 0) return os_error_text(errno);
    listening_socket_options(bound.fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(bound.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(bound.fd, SOMAXCONN) != 0)
        return os_error_text(errno);
    socklen_t size = sizeof addr;
    if (::getsockname(bound.fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return os_error_text(errno);
    bound.port = ntohs(addr.sin_port);
    return bound;
}

void run_auth_server(ListeningServer& listening, const AuthServerContext& context) {
    Serving serving(context, listening.port);
    beast::error_code ec;
    serving.acceptor.assign(tcp::v4(), std::exchange(listening.fd, -1), ec);
    if (ec) return;
    accept_next(serving);
    for (int i = 1; i < kServingThreads; ++i) {
        {
            std::lock_guard lock(serving.mutex);
            ++serving.helpers;
        }
        bool started = spawn_named_thread("ov-health-work", [&serving] {
            serve(serving.io);
            std::lock_guard lock(serving.mutex);
            --serving.helpers;
            serving.helpers_ended.notify_all();
        });
        if (!started) {
            std::lock_guard lock(serving.mutex);
            --serving.helpers;
        }
    }
    serve(serving.io);
    serving.io.stop();
    std::unique_lock lock(serving.mutex);
    serving.helpers_ended.wait(lock, [&] { return serving.helpers == 0; });
    lock.unlock();
    beast::error_code ignored;
    serving.acceptor.close(ignored);
}

void serve_auth_connection(int fd, const AuthServerContext& context, std::uint16_t port) {
    Serving serving(context, port);
    tcp::socket socket(serving.io);
    beast::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    serving.open.fetch_add(1, std::memory_order_relaxed);
    std::make_shared<Connection>(serving, std::move(socket))->start();
    serve(serving.io);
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
