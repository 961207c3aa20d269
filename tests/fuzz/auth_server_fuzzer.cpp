// The local sign-in and health server: one input is everything one connection sends, given to the real
// server on 127.0.0.1, with a browser link pending. Whatever arrives, the server answers with one whole
// HTTP/1.1 response or with nothing, and ends the connection.
//
// Inputs name the agent's default port ":17389" (in Host); it stands for the port the server was given, so
// that the corpus reaches past the Host check.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "auth/link_flow.h"
#include "auth/server.h"
#include "client/http.h"
#include "fuzz/support.h"
#include "state.h"
#include "support/memory_keychain.h"
#include "support/raw_http.h"
#include "util.h"

namespace ov::fuzz {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLinkToken = "link-token-1";

struct World {
    AppStateHandle state;
    std::uint16_t port = 0;
};

World& world() {
    // Never destroyed: the server's threads serve until the process ends.
    static World* made = [] {
        prepare_process();
        auto* w = new World;
        AgentConfig config;
        // Nothing listens on port 9 of loopback: a link poll the server starts fails at once.
        config.api_url = config.auth_url = config.identity_url = "http://127.0.0.1:9";
        config.web_url = "https://app.orvane.test";
        auto http = std::get<std::shared_ptr<client::HttpClient>>(client::make_http_client(1s));
        w->state = make_app_state(config, http, std::make_shared<test::MemoryKeychain>(), 0);
        w->state->link_flow->timings.poll_interval = 1ms;
        w->state->link_flow->timings.poll_window = 1ms;
        {
            std::lock_guard lock(w->state->link_flow->on_credentials->mutex);
            w->state->link_flow->on_credentials->callback = [](const std::string&, const std::string&) {};
        }
        auto bound = auth::bind_auth_server(0);
        auto* listening = std::get_if<auth::ListeningServer>(&bound);
        if (!listening) fail("cannot bind the server: " + std::get<std::string>(bound));
        w->port = listening->port;
        auto server = std::make_shared<auth::ListeningServer>(std::move(*listening));
        auth::AuthServerContext context = w->state->auth_server;
        context.port = w->port;
        std::thread([server, context] { auth::run_auth_server(*server, context); }).detach();
        return w;
    }();
    return *made;
}

void set_pending_link(World& w) {
    std::lock_guard lock(w.state->link_flow->pending->mutex);
    w.state->link_flow->pending->link = auth::PendingLink{kLinkToken, "agent-secret-1"};
}

// The inputs before the current one: a server left in a bad state by one of them fails a later input.
std::deque<std::string>& recent_inputs() {
    static std::deque<std::string> inputs;
    return inputs;
}

[[noreturn]] void fail_with_history(std::uint16_t port, const std::string& what);

// Everything the server sends until it ends the connection; nullopt when it keeps it open for `wait`.
std::optional<std::string> one_connection(std::uint16_t port, std::string_view request, std::chrono::seconds wait) {
    int fd = test::open_connection(port);
    if (fd < 0) fail("cannot connect");
    // The server may stop reading early (a refusal); what it did not take is dropped.
    while (!request.empty()) {
        ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        request.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char chunk[16384];
    while (true) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(wait.count() * 1000)) != 1) {
            tcp_info info{};
            socklen_t size = sizeof info;
            ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size);
            std::fprintf(stderr, "a connection stayed open %llds: TCP state %u, %u segments not acknowledged\n",
                         static_cast<long long>(wait.count()), static_cast<unsigned>(info.tcpi_state),
                         info.tcpi_unacked);
            ::close(fd);
            return std::nullopt;
        }
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        reply.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

// The server's answer to the input. Under a heavy load of parallel runs the system now and then leaves a
// loopback connection half open, with no socket of the server's behind it (seen with the server idle); the
// input is then sent once more on a new connection. Only an input the server holds twice is a fault.
std::string answer_of(std::uint16_t port, const std::string& request) {
    // The server's own deadline is 5 s; past it and more, it never ended the connection.
    if (auto reply = one_connection(port, request, std::chrono::seconds(10))) return *reply;
    if (auto reply = one_connection(port, request, std::chrono::seconds(20))) return *reply;
    fail_with_history(port, "the server kept the connection open");
}

void fail_with_history(std::uint16_t port, const std::string& what) {
    std::fprintf(stderr, "The inputs before this one, oldest first:\n");
    for (const auto& input : recent_inputs()) {
        std::fprintf(stderr, "  \"");
        for (unsigned char c : input.substr(0, 512)) {
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') std::fputc(c, stderr);
            else std::fprintf(stderr, "\\x%02x", c);
        }
        std::fprintf(stderr, "\"%s\n", input.size() > 512 ? " (cut)" : "");
    }
    // Where every thread stands, when a debugger is at hand.
    if (::access("/usr/bin/gdb", X_OK) == 0) {
        ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
        std::string command = "gdb -p " + std::to_string(::getpid()) +
                              " -batch -ex 'set pagination off' -ex 'thread apply all bt 30' </dev/null 1>&2";
        (void)std::system(command.c_str());
    }
    // Whether the server still serves a request of its own: else an earlier input stopped it.
    auto probe = one_connection(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n",
                                std::chrono::seconds(10));
    fail(what + (probe && !probe->empty() ? " (the server still answers others)" : " (the server answers nobody)"));
}

// One response: a status line, header lines, and a body as long as its Content-Length says (or none, the
// answer to a HEAD).
void check_reply(const std::string& reply) {
    if (reply.empty()) return;
    if (reply.compare(0, 9, "HTTP/1.1 ") != 0 || reply.size() < 12) fail("not an HTTP/1.1 response: " + reply);
    int status = std::atoi(reply.substr(9, 3).c_str());
    if (status < 200 || status > 599) fail("no final status: " + reply);
    if (status >= 500) fail("a server error answered: " + reply);
    std::size_t head_end = reply.find("\r\n\r\n");
    if (head_end == std::string::npos) fail("a response without the end of its head: " + reply);
    std::string head = reply.substr(0, head_end + 2);
    for (char& c : head)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::size_t length_at = head.find("\r\ncontent-length: ");
    std::size_t body = reply.size() - head_end - 4;
    std::size_t announced = length_at == std::string::npos ? 0 : std::strtoul(head.c_str() + length_at + 18, nullptr, 10);
    if (body != 0 && body != announced) fail("a body of another length than announced: " + reply);
}

}  // namespace
}  // namespace ov::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ov::fuzz;
    World& w = world();
    set_pending_link(w);
    std::string request(reinterpret_cast<const char*>(data), size);
    std::string port = ":" + std::to_string(w.port);
    for (std::size_t at = 0; (at = request.find(":17389", at)) != std::string::npos; at += port.size())
        request.replace(at, 6, port);
    std::string reply = answer_of(w.port, request);
    auto& recent = recent_inputs();
    recent.push_back(request);
    if (recent.size() > 8) recent.pop_front();
    // An interim "100 Continue" comes before the final response.
    std::size_t final_at = 0;
    if (reply.compare(0, 12, "HTTP/1.1 100") == 0) {
        std::size_t end = reply.find("\r\n\r\n");
        final_at = end == std::string::npos ? reply.size() : end + 4;
    }
    check_reply(reply.substr(final_at));
    return 0;
}
