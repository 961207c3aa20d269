// The fake service's front door: a Boost.Beast acceptor on the service's public port. Upgrades of
// "/api/presence/ws" become live WebSocket connections that tests script; every other connection is relayed
// byte for byte to the HTTP server on its internal loopback port. With TLS files it speaks TLS first (the
// relay then carries the decrypted bytes).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov::test {

struct LiveUpgrade {
    std::string method;
    std::string target;  // as sent, query included
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string sni;     // the TLS server name the client sent; empty without TLS or without a name

    std::optional<std::string> header(std::string_view name) const;  // first match, any letter case
};

// A frame the fake received on a live connection (close: the payload is the code in decimal).
struct LiveFrame {
    enum class Kind { Text, Binary, Ping, Pong, Close } kind;
    std::string payload;
};

struct TlsFiles {
    std::string certificate_chain;  // PEM file: the leaf, then any intermediates
    std::string private_key;        // PEM file
};

class LiveFront {
public:
    struct Options {
        std::uint16_t port = 0;  // 0: any free port
        std::uint16_t backend_port = 0;
        std::optional<TlsFiles> tls;
        // The member whose live identity token the upgrade carries; none answers 401.
        std::function<std::optional<std::string>(const std::string& token)> member_of_token;
        // One line per live event (connection opened or closed, message pushed); never a token.
        std::function<void(const std::string&)> observer;
    };

    explicit LiveFront(Options options);
    ~LiveFront();
    LiveFront(const LiveFront&) = delete;
    LiveFront& operator=(const LiveFront&) = delete;

    std::uint16_t port() const;

    // --- What the fake saw.
    std::vector<LiveUpgrade> upgrades() const;  // every upgrade request of "/api/presence/ws", answered or not
    std::vector<LiveFrame> frames() const;      // from every live connection, in order of arrival
    std::size_t open_connections() const;       // accepted upgrades not yet closed
    std::size_t accepted_connections() const;   // accepted upgrades in all
    std::size_t tls_failures() const;           // TLS handshakes that failed
    std::size_t request_heads() const;          // connections that got as far as an HTTP request head
    void clear();

    // --- Scripting. Pushes go to every open connection, or only to one member's; each answers how many
    // connections it went to.
    std::size_t push_text(const std::string& text, const std::optional<std::string>& member = std::nullopt);
    std::size_t push_binary(const std::string& bytes);
    std::size_t push_ping(const std::string& payload);
    std::size_t close_all(std::uint16_t code);  // a close frame with the code
    std::size_t drop_all();                     // the TCP connection dropped without a close frame
    // A close frame with the code, then, once the client has answered and ended its side, the TCP connection
    // closed without the TLS close_notify.
    std::size_t close_then_cut_all(std::uint16_t code);
    void stall_handshakes(bool stall);          // hold new upgrades unanswered

    struct Impl;  // the connections' shared state, in fake_live.cpp

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov::test
