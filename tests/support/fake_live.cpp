#include "support/fake_live.h"

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

namespace ov::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

constexpr const char* kLivePath = "/api/presence/ws";

bool same_text_any_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string query_value(std::string_view target, std::string_view name) {
    auto mark = target.find('?');
    if (mark == std::string_view::npos) return {};
    std::string_view query = target.substr(mark + 1);
    while (!query.empty()) {
        auto end = query.find('&');
        std::string_view pair = query.substr(0, end);
        auto equals = pair.find('=');
        if (pair.substr(0, equals) == name) return equals == std::string_view::npos ? "" : percent_decode(pair.substr(equals + 1));
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return {};
}

std::string text_of(beast::string_view view) { return std::string(view.data(), view.size()); }

struct Outgoing {
    LiveFrame::Kind kind;
    std::string payload;
    std::uint16_t code = 0;
};

}  // namespace

std::optional<std::string> LiveUpgrade::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (same_text_any_case(key, name)) return value;
    return std::nullopt;
}

// One accepted live connection, whatever its transport.
struct LiveConnection {
    std::string member;
    virtual ~LiveConnection() = default;
    virtual void send(Outgoing out) = 0;  // on the I/O thread
    virtual void drop() = 0;              // on the I/O thread
    virtual void close_then_cut(std::uint16_t code) = 0;  // on the I/O thread
};

struct LiveFront::Impl {
    Options options;
    std::optional<asio::ssl::context> tls;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;

    mutable std::mutex mutex;  // guards everything below
    std::vector<LiveUpgrade> upgrades;
    std::vector<LiveFrame> frames;
    std::vector<std::shared_ptr<LiveConnection>> open;
    std::vector<std::shared_ptr<void>> stalled;
    std::size_t accepted = 0;
    std::size_t tls_failures = 0;
    std::size_t heads = 0;
    bool stall = false;

    void note(const std::string& line) {
        if (options.observer) options.observer(line);
    }
    void record(LiveFrame frame) {
        std::lock_guard lock(mutex);
        frames.push_back(std::move(frame));
    }
    void closed(LiveConnection* connection) {
        {
            std::lock_guard lock(mutex);
            auto it = std::find_if(open.begin(), open.end(), [&](const auto& c) { return c.get() == connection; });
            if (it == open.end()) return;
            open.erase(it);
        }
        note("live closed: " + connection->member);
    }

    void accept();
    template <typename Stream>
    void serve(std::shared_ptr<Stream> stream, std::string sni);

    std::size_t each_open(const std::optional<std::string>& member, std::function<void(LiveConnection&)> action) {
        std::vector<std::shared_ptr<LiveConnection>> targets;
        {
            std::lock_guard lock(mutex);
            for (const auto& c : open)
                if (!member || c->member == *member) targets.push_back(c);
        }
        for (auto& c : targets) asio::post(io, [c, action] { action(*c); });
        return targets.size();
    }
};

namespace {

template <typename Stream>
class WebSocketConnection : public LiveConnection, public std::enable_shared_from_this<WebSocketConnection<Stream>> {
public:
    WebSocketConnection(Stream&& stream, LiveFront::Impl& front, std::string member_id)
        : ws_(std::move(stream)), front_(front) {
        member = std::move(member_id);
    }

    void start(http::request<http::empty_body> request) {
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::ping) front_.record({LiveFrame::Kind::Ping, text_of(payload)});
            if (kind == websocket::frame_type::pong) front_.record({LiveFrame::Kind::Pong, text_of(payload)});
            if (kind == websocket::frame_type::close)
                front_.record({LiveFrame::Kind::Close, std::to_string(ws_.reason().code)});
        });
        ws_.async_accept(request, [self = this->shared_from_this()](beast::error_code ec) {
            if (ec) return;
            {
                std::lock_guard lock(self->front_.mutex);
                self->front_.open.push_back(self);
                ++self->front_.accepted;
            }
            self->front_.note("live connected: " + self->member);
            self->read();
        });
    }

    void send(Outgoing out) override {
        queue_.push_back(std::move(out));
        if (!writing_) write_next();
    }

    void drop() override {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    // Past the WebSocket layer: the close frame written raw, whatever the client sends read and dropped until
    // it ends (its close frame, then over TLS its close_notify), then the TCP connection closed. No close_notify
    // of ours, as a service behind a proxy that just drops the connection does.
    void close_then_cut(std::uint16_t code) override {
        beast::get_lowest_layer(ws_).cancel();  // the WebSocket read ends; the raw bytes are ours from here
        close_frame_ = {'\x88', '\x02', static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
        asio::async_write(ws_.next_layer(), asio::buffer(close_frame_),
                          [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->drop();
                              self->read_until_end();
                          });
    }

private:
    void read() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->front_.closed(self.get());
                return;
            }
            self->front_.record({self->ws_.got_text() ? LiveFrame::Kind::Text : LiveFrame::Kind::Binary,
                                 beast::buffers_to_string(self->buffer_.data())});
            self->buffer_.consume(self->buffer_.size());
            self->read();
        });
    }

    void read_until_end() {
        ws_.next_layer().async_read_some(asio::buffer(raw_), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->drop();
            self->read_until_end();
        });
    }

    void write_next() {
        if (queue_.empty()) {
            writing_ = false;
            return;
        }
        writing_ = true;
        Outgoing& out = queue_.front();
        auto done = [self = this->shared_from_this()](beast::error_code, std::size_t = 0) {
            self->queue_.pop_front();
            self->write_next();
        };
        switch (out.kind) {
            case LiveFrame::Kind::Text:
            case LiveFrame::Kind::Binary:
                ws_.text(out.kind == LiveFrame::Kind::Text);
                ws_.async_write(asio::buffer(out.payload), done);
                break;
            case LiveFrame::Kind::Ping:
                ws_.async_ping(websocket::ping_data(out.payload.c_str()), [done](beast::error_code ec) { done(ec); });
                break;
            case LiveFrame::Kind::Close:
                ws_.async_close(websocket::close_reason(out.code), [done](beast::error_code ec) { done(ec); });
                break;
            case LiveFrame::Kind::Pong:
                ws_.async_pong(websocket::ping_data(out.payload.c_str()), [done](beast::error_code ec) { done(ec); });
                break;
        }
    }

    websocket::stream<Stream> ws_;
    LiveFront::Impl& front_;
    beast::flat_buffer buffer_;
    std::deque<Outgoing> queue_;
    bool writing_ = false;
    std::array<char, 4> close_frame_{};
    std::array<char, 1024> raw_{};
};

// Carries one connection's bytes to the HTTP server and back, unchanged.
template <typename Stream>
class Relay : public std::enable_shared_from_this<Relay<Stream>> {
public:
    Relay(std::shared_ptr<Stream> client, asio::io_context& io) : client_(std::move(client)), backend_(io) {}

    void start(std::uint16_t port, std::string first_bytes) {
        pending_ = std::move(first_bytes);
        backend_.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                               [self = this->shared_from_this()](beast::error_code ec) {
                                   if (ec) return self->close_all();
                                   beast::error_code ignored;
                                   self->backend_.set_option(tcp::no_delay(true), ignored);
                                   asio::async_write(self->backend_, asio::buffer(self->pending_),
                                                     [self](beast::error_code wec, std::size_t) {
                                                         if (wec) return self->close_all();
                                                         self->pump_up();
                                                         self->pump_down();
                                                     });
                               });
    }

private:
    void pump_up() {
        client_->async_read_some(asio::buffer(up_), [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
            if (ec) {
                beast::error_code ignored;
                self->backend_.shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            asio::async_write(self->backend_, asio::buffer(self->up_.data(), n), [self](beast::error_code wec, std::size_t) {
                if (wec) return self->close_all();
                self->pump_up();
            });
        });
    }

    void pump_down() {
        backend_.async_read_some(asio::buffer(down_), [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
            if (ec) return self->close_all();
            asio::async_write(*self->client_, asio::buffer(self->down_.data(), n), [self](beast::error_code wec, std::size_t) {
                if (wec) return self->close_all();
                self->pump_down();
            });
        });
    }

    void close_all() {
        beast::error_code ignored;
        backend_.close(ignored);
        beast::get_lowest_layer(*client_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(*client_).socket().close(ignored);
    }

    std::shared_ptr<Stream> client_;
    tcp::socket backend_;
    std::string pending_;
    std::array<char, 16384> up_{};
    std::array<char, 16384> down_{};
};

}  // namespace

template <typename Stream>
void LiveFront::Impl::serve(std::shared_ptr<Stream> stream, std::string sni) {
    auto head = std::make_shared<std::string>();
    asio::async_read_until(
        *stream, asio::dynamic_buffer(*head, 65536), "\r\n\r\n",
        [this, stream, head, sni](beast::error_code ec, std::size_t length) {
            auto relay = [&] {
                if (head->empty()) return;
                std::make_shared<Relay<Stream>>(stream, io)->start(options.backend_port, *head);
            };
            if (ec) return relay();
            {
                std::lock_guard lock(mutex);
                ++heads;
            }
            http::request_parser<http::empty_body> parser;
            parser.eager(false);
            beast::error_code parse_error;
            parser.put(asio::buffer(head->data(), length), parse_error);
            if (parse_error || !parser.is_header_done()) return relay();
            http::request<http::empty_body> request = parser.release();
            std::string target = text_of(request.target());
            if (!websocket::is_upgrade(request) || target.substr(0, target.find('?')) != kLivePath) return relay();

            LiveUpgrade upgrade{text_of(request.method_string()), target, {}, sni};
            for (const auto& field : request) upgrade.headers.emplace_back(text_of(field.name_string()), text_of(field.value()));
            bool hold;
            {
                std::lock_guard lock(mutex);
                upgrades.push_back(upgrade);
                hold = stall;
                if (hold) stalled.push_back(stream);
            }
            if (hold) return;

            std::optional<std::string> member;
            if (options.member_of_token) member = options.member_of_token(query_value(target, "token"));
            if (!member) {
                auto answer = std::make_shared<http::response<http::string_body>>(http::status::unauthorized, 11);
                answer->set(http::field::content_type, "application/json");
                answer->body() = R"({"error":"Unauthorized"})";
                answer->keep_alive(false);
                answer->prepare_payload();
                http::async_write(*stream, *answer, [stream, answer](beast::error_code, std::size_t) {
                    beast::error_code ignored;
                    beast::get_lowest_layer(*stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
                    beast::get_lowest_layer(*stream).socket().close(ignored);
                });
                return;
            }
            auto connection = std::make_shared<WebSocketConnection<Stream>>(std::move(*stream), *this, *member);
            connection->start(std::move(request));
        });
}

void LiveFront::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec) return;
        // The relay writes an answer in as many pieces as it reads: with Nagle's algorithm each piece after the
        // first waits for the client's delayed acknowledgement, some 40 ms a request.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        if (!tls) {
            serve(std::make_shared<beast::tcp_stream>(std::move(socket)), "");
        } else {
            auto stream = std::make_shared<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), *tls);
            stream->async_handshake(asio::ssl::stream_base::server, [this, stream](beast::error_code hec) {
                if (hec) {
                    std::lock_guard lock(mutex);
                    ++tls_failures;
                    return;
                }
                const char* name = SSL_get_servername(stream->native_handle(), TLSEXT_NAMETYPE_host_name);
                serve(stream, name ? name : "");
            });
        }
        accept();
    });
}

LiveFront::LiveFront(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    if (impl_->options.tls) {
        impl_->tls.emplace(asio::ssl::context::tls_server);
        impl_->tls->use_certificate_chain_file(impl_->options.tls->certificate_chain);
        impl_->tls->use_private_key_file(impl_->options.tls->private_key, asio::ssl::context::pem);
    }
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), impl_->options.port);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    beast::error_code ec;
    impl_->acceptor.bind(endpoint, ec);
    if (ec) throw std::runtime_error("fake service: cannot bind 127.0.0.1: " + ec.message());
    impl_->acceptor.listen();
    impl_->accept();
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

LiveFront::~LiveFront() {
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    std::lock_guard lock(impl_->mutex);
    impl_->open.clear();
    impl_->stalled.clear();
}

std::uint16_t LiveFront::port() const { return impl_->acceptor.local_endpoint().port(); }

std::vector<LiveUpgrade> LiveFront::upgrades() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->upgrades;
}

std::vector<LiveFrame> LiveFront::frames() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

std::size_t LiveFront::open_connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->open.size();
}

std::size_t LiveFront::accepted_connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

std::size_t LiveFront::tls_failures() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->tls_failures;
}

std::size_t LiveFront::request_heads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->heads;
}

void LiveFront::clear() {
    std::lock_guard lock(impl_->mutex);
    impl_->upgrades.clear();
    impl_->frames.clear();
    impl_->accepted = 0;
    impl_->tls_failures = 0;
    impl_->heads = 0;
}

std::size_t LiveFront::push_text(const std::string& text, const std::optional<std::string>& member) {
    std::size_t sent = impl_->each_open(member, [text](LiveConnection& c) { c.send({LiveFrame::Kind::Text, text}); });
    impl_->note("live -> " + member.value_or("*") + ": " + text);
    return sent;
}

std::size_t LiveFront::push_binary(const std::string& bytes) {
    return impl_->each_open(std::nullopt, [bytes](LiveConnection& c) { c.send({LiveFrame::Kind::Binary, bytes}); });
}

std::size_t LiveFront::push_ping(const std::string& payload) {
    return impl_->each_open(std::nullopt, [payload](LiveConnection& c) { c.send({LiveFrame::Kind::Ping, payload}); });
}

std::size_t LiveFront::close_all(std::uint16_t code) {
    return impl_->each_open(std::nullopt, [code](LiveConnection& c) { c.send({LiveFrame::Kind::Close, {}, code}); });
}

std::size_t LiveFront::close_then_cut_all(std::uint16_t code) {
    return impl_->each_open(std::nullopt, [code](LiveConnection& c) { c.close_then_cut(code); });
}

std::size_t LiveFront::drop_all() {
    return impl_->each_open(std::nullopt, [](LiveConnection& c) { c.drop(); });
}

void LiveFront::stall_handshakes(bool stall) {
    std::lock_guard lock(impl_->mutex);
    impl_->stall = stall;
    if (stall) return;
    // The held connections are let go (and so closed) on the I/O thread that owns them.
    asio::post(impl_->io, [held = std::move(impl_->stalled)] {});
    impl_->stalled.clear();
}

}  // namespace ov::test
