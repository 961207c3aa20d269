// The local sign-in and health server: one input is everything one connection sends, served by the server's
// own connection code over a socket pair, with a browser link pending. Whatever arrives, the server answers
// with one whole HTTP/1.1 response (after an interim "100 Continue") or with nothing, and ends the
// connection.
//
// The server is told it listens on the agent's default port, so the corpus's "Host: 127.0.0.1:17389" reaches
// past the Host check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

#include "auth/link_flow.h"
#include "auth/server.h"
#include "client/http.h"
#include "fuzz/support.h"
#include "state.h"
#include "support/memory_keychain.h"

namespace ov::fuzz {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 17389;

const AppStateHandle& app_state() {
    // Never destroyed: a link poll started by a request may outlive the input.
    static const AppStateHandle* made = [] {
        prepare_process();
        AgentConfig config;
        // Nothing listens on port 9 of loopback: a link poll the server starts fails at once.
        config.api_url = config.auth_url = config.identity_url = "http://127.0.0.1:9";
        config.web_url = "https://app.orvane.test";
        auto http = std::get<std::shared_ptr<client::HttpClient>>(client::make_http_client(1s));
        auto* state = new AppStateHandle(make_app_state(config, http, std::make_shared<test::MemoryKeychain>(), 0));
        auto& link_flow = *(*state)->link_flow;
        link_flow.timings.poll_interval = 1ms;
        link_flow.timings.poll_window = 1ms;
        std::lock_guard lock(link_flow.on_credentials->mutex);
        link_flow.on_credentials->callback = [](const std::string&, const std::string&) {};
        return state;
    }();
    return *made;
}

void set_pending_link(const AppStateHandle& state) {
    std::lock_guard lock(state->link_flow->pending->mutex);
    state->link_flow->pending->link = auth::PendingLink{"link-token-1", "agent-secret-1"};
}

// Everything the server sends for `request` until it ends the connection.
std::string answer_of(const AppStateHandle& state, std::string_view request) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail("no socket pair");
    // The pair's buffer holds far more than the longest input; what would not fit is dropped, as from a
    // client the server stopped reading.
    while (!request.empty()) {
        ssize_t sent = ::send(pair[0], request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0) break;
        request.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(pair[0], SHUT_WR);
    auth::serve_auth_connection(pair[1], state->auth_server, kPort);
    std::string reply;
    char chunk[16384];
    for (ssize_t n; (n = ::recv(pair[0], chunk, sizeof chunk, MSG_DONTWAIT)) > 0;)
        reply.append(chunk, static_cast<std::size_t>(n));
    ::close(pair[0]);
    return reply;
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
    const auto& state = app_state();
    set_pending_link(state);
    std::string reply = answer_of(state, std::string_view(reinterpret_cast<const char*>(data), size));
    // An interim "100 Continue" comes before the final response.
    std::size_t final_at = 0;
    if (reply.compare(0, 12, "HTTP/1.1 100") == 0) {
        std::size_t end = reply.find("\r\n\r\n");
        final_at = end == std::string::npos ? reply.size() : end + 4;
    }
    check_reply(reply.substr(final_at));
    return 0;
}
