#include "support/api_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

#include "config.h"
#include "state.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov::test {

AppStateHandle signed_in_state(FakeService& fake, const TempDir& dir, const std::string& member_id) {
    AgentConfig config;
    config.api_url = config.auth_url = config.identity_url = fake.url();
    config.classifications_file = dir.file("classifications.json");
    config.queue_file = dir.file("pending-events.jsonl");
    config.progress_file = dir.file("tracker-progress.json");
    auto http = std::get<std::shared_ptr<client::HttpClient>>(client::make_http_client(std::chrono::seconds(15)));
    AppStateHandle state = make_app_state(config, http, nullptr, 0);
    state->activity_meter->feed = nullptr;
    state->api_client->id_token =
        fake.mint_id_token(member_id, static_cast<std::int64_t>(unix_millis_now() / 1000) + 86400);
    return state;
}

std::shared_ptr<client::ApiClient> api_client_for(const std::string& api_url, const std::string& auth_url,
                                                  const std::string& identity_url) {
    auto built = client::make_http_client(std::chrono::seconds(15));
    if (auto* error = std::get_if<std::string>(&built)) throw std::runtime_error(*error);
    return client::make_api_client(api_url, auth_url, std::get<std::shared_ptr<client::HttpClient>>(built),
                                   client::identity_hosts(identity_url));
}

std::shared_ptr<client::ApiClient> api_client_for(const FakeService& service) {
    return api_client_for(service.url(), service.url(), service.url());
}

std::string token_with_payload(const std::string& payload_json) {
    return base64_url(R"({"alg":"RS256","typ":"JWT"})") + "." + base64_url(payload_json) + ".c2ln";
}

std::string token_expiring_in(std::chrono::seconds from_now) {
    auto exp = static_cast<std::int64_t>(unix_millis_now() / 1000) + from_now.count();
    return token_with_payload(format(R"({"exp":{},"sub":"member-1"})", exp));
}

namespace {

// A socket bound to 127.0.0.1 on a port the system chose, and that port.
std::pair<int, std::uint16_t> bind_any_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no free loopback port");
    return {fd, ntohs(addr.sin_port)};
}

}  // namespace

std::uint16_t free_port() {
    auto [fd, port] = bind_any_loopback_port();
    ::close(fd);
    return port;
}

std::uint16_t unused_port() {
    auto [fd, port] = bind_any_loopback_port();
    // Bound but never listening: a connection is refused for as long as the socket stays open.
    static std::vector<int> held;
    held.push_back(fd);
    return port;
}

}  // namespace ov::test
