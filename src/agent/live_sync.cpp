#include "agent/live_sync.h"

#include <condition_variable>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include "client/http.h"
#include "log.h"
#include "util.h"

namespace ov::agent {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr const char* kTarget = "orvane_agent_lib::agent::live_sync";
constexpr const char* kKeepAliveText = R"({"type":"ping"})";
constexpr std::size_t kMessageLimit = 1024 * 1024;

struct TooDeep {};

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// The resolver and the IP-literal test take an IPv6 literal without its brackets.
std::string bare_host(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

bool is_ip_literal(const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(bare_host(host), ec);
    return !ec;
}

// Drives one open WebSocket: the read loop, the keep-alive timer and a close asked for through the handle, all
// on one io_context thread, so at most one write (keep-alive or close) is in flight.
template <typename Stream>
class Connection {
public:
    Connection(websocket::stream<Stream>& ws, asio::io_context& io, const LiveSyncTimings& timings,
               const std::function<void(std::string)>& on_message)
        : ws_(ws), timer_(io), timings_(timings), on_message_(on_message) {}

    // After the opening handshake: start reading and watching for silence.
    void start() {
        last_keep_alive_ = Clock::now();
        deadline_ = last_keep_alive_ + timings_.read_timeout;
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::close) close_received_ = true;
            data_arrived();
        });
        read();
        wait_timer();
    }

    // A close asked for through the handle; before start() it only marks the connection.
    void request_close() {
        close_requested_ = true;
        if (started_ && !writing_ && !done_) send_close();
    }

    bool close_requested() const { return close_requested_; }
    void mark_started() { started_ = true; }
    const std::optional<std::string>& error() const { return error_; }

    void send_close() {
        if (closing_ || done_) return;
        closing_ = true;
        writing_ = true;
        ws_.async_close(websocket::close_code::normal, [this](beast::error_code) {
            writing_ = false;
            // The pending read sees the service's answer (or the failure) and ends the connection.
        });
    }

private:
    void data_arrived() { deadline_ = Clock::now() + timings_.read_timeout; }

    void read() {
        ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
            if (ec) {
                // After the service's close frame the conversation is over: a TLS peer that then drops the TCP
                // connection without its close_notify has lost nothing.
                bool closed = ec == websocket::error::closed || closing_ ||
                              (close_received_ && ec == asio::ssl::error::stream_truncated);
                if (closed) finish(std::nullopt);
                else finish("read failed: " + ec.message());
                return;
            }
            data_arrived();
            if (ws_.got_text()) handle_text(beast::buffers_to_string(buffer_.data()));
            buffer_.consume(buffer_.size());
            read();
        });
    }

    void handle_text(const std::string& text) {
        LiveMessage message = reserialize_live_message(text);
        if (!message.json) {
            OV_WARN(kTarget, "[live-sync] dropped non-JSON frame: {}", message.error);
            return;
        }
        on_message_(std::move(*message.json));
    }

    void wait_timer() {
        timer_.expires_at(deadline_);
        timer_.async_wait([this](beast::error_code ec) {
            if (ec || done_) return;
            if (Clock::now() < deadline_) return wait_timer();
            on_silence();
            wait_timer();
        });
    }

    // The read stays pending meanwhile, so a message half received is kept.
    void on_silence() {
        deadline_ = Clock::now() + timings_.read_timeout;
        if (writing_ || closing_ || Clock::now() - last_keep_alive_ < timings_.keep_alive) return;
        writing_ = true;
        ws_.text(true);
        ws_.async_write(asio::buffer(std::string_view(kKeepAliveText)), [this](beast::error_code ec, std::size_t) {
            writing_ = false;
            if (ec) {
                finish("ping send failed: " + ec.message());
                return;
            }
            last_keep_alive_ = Clock::now();
            deadline_ = last_keep_alive_ + timings_.read_timeout;
            if (close_requested_) send_close();
        });
    }

    void finish(std::optional<std::string> error) {
        if (done_) return;
        done_ = true;
        error_ = std::move(error);
        timer_.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    websocket::stream<Stream>& ws_;
    asio::steady_timer timer_;
    const LiveSyncTimings& timings_;
    const std::function<void(std::string)>& on_message_;
    beast::flat_buffer buffer_;
    Clock::time_point last_keep_alive_;
    Clock::time_point deadline_;
    bool started_ = false;
    bool writing_ = false;
    bool closing_ = false;
    bool close_requested_ = false;
    bool close_received_ = false;
    bool done_ = false;
    std::optional<std::string> error_;
};

// Sets the close hook for the time of one connection, unless a drop came after the token was copied.
class HandleRegistration {
public:
    HandleRegistration(LiveSyncHandle& handle, std::uint64_t generation, std::function<void()> close)
        : handle_(handle) {
        std::lock_guard lock(handle_.mutex);
        if (handle_.generation != generation) return;
        handle_.close_open = std::move(close);
        registered_ = true;
    }
    ~HandleRegistration() {
        std::lock_guard lock(handle_.mutex);
        if (registered_) handle_.close_open = nullptr;
    }
    bool registered() const { return registered_; }
    bool current(std::uint64_t generation) {
        std::lock_guard lock(handle_.mutex);
        return handle_.generation == generation;
    }

private:
    LiveSyncHandle& handle_;
    bool registered_ = false;
};

template <typename Stream>
std::optional<std::string> run_connection(websocket::stream<Stream>& ws, asio::io_context& io,
                                          const tcp::endpoint& address, const LiveEndpoint& endpoint,
                                          const std::string& token, const std::function<void(std::string)>& on_message,
                                          const LiveSyncTimings& timings, LiveSyncHandle& handle,
                                          std::uint64_t generation) {
    Connection<Stream> connection(ws, io, timings, on_message);
    HandleRegistration registration(handle, generation, [&io, &connection] {
        asio::post(io, [&connection] { connection.request_close(); });
    });
    // Signed out (or another account) between the token copy and now: this token opens nothing.
    if (!registration.registered()) return std::nullopt;

    std::optional<std::string> failure;
    auto& tcp_layer = beast::get_lowest_layer(ws);
    const std::string host_header = endpoint.host + ":" + std::to_string(endpoint.port);
    const std::string target = live_sync_target(token);

    auto ws_handshake = [&] {
        tcp_layer.expires_never();
        websocket::stream_base::timeout limits{};
        limits.handshake_timeout = timings.read_timeout;
        limits.idle_timeout = websocket::stream_base::none();
        limits.keep_alive_pings = false;
        ws.set_option(limits);
        ws.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
        ws.read_message_max(kMessageLimit);
        ws.async_handshake(host_header, target, [&](beast::error_code ec) {
            if (ec) {
                failure = "handshake failed: " + ec.message();
                return;
            }
            OV_INFO(kTarget, "[live-sync] connected");
            connection.mark_started();
            connection.start();
            if (connection.close_requested() || !registration.current(generation)) connection.send_close();
        });
    };

    tcp_layer.expires_after(timings.connect_timeout);
    tcp_layer.async_connect(address, [&](beast::error_code ec) {
        if (ec) {
            failure = "connect failed: " + ec.message();
            return;
        }
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            ws_handshake();
        } else {
            tcp_layer.expires_after(timings.read_timeout);
            ws.next_layer().async_handshake(asio::ssl::stream_base::client, [&](beast::error_code tls_ec) {
                if (tls_ec) {
                    failure = "handshake failed: " + tls_ec.message();
                    return;
                }
                ws_handshake();
            });
        }
    });
    io.run();
    if (failure) return failure;
    return connection.error();
}

}  // namespace

void drop_live_connection(LiveSyncHandle& handle) {
    std::lock_guard lock(handle.mutex);
    ++handle.generation;
    if (handle.close_open) handle.close_open();
}

std::variant<LiveEndpoint, std::string> live_endpoint(const std::string& api_url) {
    LiveEndpoint endpoint;
    std::string_view rest;
    if (api_url.starts_with("https://")) {
        endpoint.tls = true;
        endpoint.port = 443;
        rest = std::string_view(api_url).substr(8);
    } else if (api_url.starts_with("http://")) {
        endpoint.port = 80;
        rest = std::string_view(api_url).substr(7);
    } else {
        return "unrecognized API URL scheme: " + api_url;
    }
    std::string_view authority = rest.substr(0, rest.find('/'));
    auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) {
        endpoint.host = std::string(authority);
        return endpoint;
    }
    auto port = parse_port(authority.substr(colon + 1));
    if (!port) return "bad port in API URL: " + api_url;
    endpoint.host = std::string(authority.substr(0, colon));
    endpoint.port = *port;
    return endpoint;
}

std::string live_sync_target(const std::string& token) {
    return "/api/presence/ws?token=" + client::encode_component(token);
}

std::string live_sync_url(const LiveEndpoint& endpoint, const std::string& token) {
    return format("{}://{}:{}{}", endpoint.tls ? "wss" : "ws", endpoint.host, endpoint.port, live_sync_target(token));
}

LiveMessage reserialize_live_message(const std::string& text) {
    using Json = nlohmann::json;
    // Writing and the page's own parse recurse once per level: a bound on the depth keeps a message made of
    // brackets from exhausting the stack.
    auto limit_depth = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= kMaxLiveDepth)
            throw TooDeep{};
        return true;
    };
    try {
        Json value = Json::parse(text, limit_depth);
        return {value.dump(), {}};
    } catch (const TooDeep&) {
        return {std::nullopt, format("nesting deeper than {} levels", kMaxLiveDepth)};
    } catch (const Json::exception& e) {
        return {std::nullopt, client::json_error_text(e)};
    }
}

std::optional<std::string> live_sync_session(const std::string& api_url, const std::string& token,
                                             const std::function<void(std::string)>& on_message,
                                             const LiveSyncTimings& timings, LiveSyncHandle& handle,
                                             std::uint64_t generation) {
    auto derived = live_endpoint(api_url);
    if (auto* error = std::get_if<std::string>(&derived)) return *error;
    const LiveEndpoint& endpoint = std::get<LiveEndpoint>(derived);

    asio::io_context io;
    tcp::resolver resolver(io);
    boost::system::error_code ec;
    auto results = resolver.resolve(bare_host(endpoint.host), std::to_string(endpoint.port), ec);
    if (ec) return format("dns lookup for {} failed: {}", endpoint.host, ec.message());
    if (results.empty()) return "no address resolved for " + endpoint.host;
    const tcp::endpoint address = results.begin()->endpoint();

    if (!endpoint.tls) {
        websocket::stream<beast::tcp_stream> ws(io);
        return run_connection(ws, io, address, endpoint, token, on_message, timings, handle, generation);
    }

    // The system's store of public roots (Debian's ca-certificates), as every OpenSSL program uses it.
    asio::ssl::context tls(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    tls.set_default_verify_paths(ec);
    tls.set_verify_mode(asio::ssl::verify_peer);
    tls.set_verify_callback(asio::ssl::host_name_verification(bare_host(endpoint.host)));
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(io, tls);
    if (!is_ip_literal(endpoint.host))
        SSL_set_tlsext_host_name(ws.next_layer().native_handle(), endpoint.host.c_str());
    return run_connection(ws, io, address, endpoint, token, on_message, timings, handle, generation);
}

void live_sync_loop(const std::string& api_url, const std::shared_ptr<client::ApiClient>& api,
                    const std::function<void(std::string)>& on_message, const std::shared_ptr<LiveSyncHandle>& handle,
                    const LiveSyncTimings& timings, std::stop_token stop) {
    std::mutex sleep_mutex;
    std::condition_variable_any wake;
    // Lasts the full time: only a stop (tests) cuts it short.
    auto sleep = [&](std::chrono::milliseconds length) {
        std::unique_lock lock(sleep_mutex);
        wake.wait_for(lock, stop, length, [] { return false; });
    };
    while (!stop.stop_requested()) {
        std::uint64_t generation;
        {
            std::lock_guard lock(handle->mutex);
            generation = handle->generation;
        }
        std::optional<std::string> token = api->id_token.copy();
        if (!token) {
            sleep(timings.token_wait);
            continue;
        }
        std::optional<std::string> error;
        try {
            error = live_sync_session(api_url, *token, on_message, timings, *handle, generation);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (error) OV_WARN(kTarget, "[live-sync] {}", *error);
        sleep(timings.pause);
    }
}

void run_live_sync(std::string api_url, std::shared_ptr<client::ApiClient> api,
                   std::function<void(std::string)> on_message, std::shared_ptr<LiveSyncHandle> handle) {
    std::stop_source never;
    while (true) live_sync_loop(api_url, api, on_message, handle, LiveSyncTimings{}, never.get_token());
}

}  // namespace ov::agent
