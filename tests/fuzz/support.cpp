#include "fuzz/support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <variant>

#include "auth/server.h"
#include "log.h"
#include "support/raw_http.h"
#include "util.h"

namespace ov::fuzz {

namespace {

std::string& home_folder() {
    static std::string folder;
    return folder;
}

void remove_home() {
    std::error_code ignored;
    if (!home_folder().empty()) std::filesystem::remove_all(home_folder(), ignored);
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::size_t content_length(std::string_view head) {
    std::string lower(head);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::strtoul(lower.c_str() + at + 17, nullptr, 10);
}

// One whole HTTP message of a kept-alive connection, taken from the front of `buffer` (topped up from the
// socket); a client that waits for leave to send its body gets it. nullopt once the peer has gone.
std::optional<std::string> read_message(int fd, std::string& buffer) {
    char chunk[4096];
    auto receive = [&] {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos)
        if (!receive()) return std::nullopt;
    std::string_view head(buffer.data(), head_end + 2);
    std::size_t wanted = head_end + 4 + content_length(head);
    if (buffer.size() < wanted && head.find("100-continue") != std::string_view::npos &&
        !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
        return std::nullopt;
    while (buffer.size() < wanted)
        if (!receive()) return std::nullopt;
    std::string message = buffer.substr(0, wanted);
    buffer.erase(0, wanted);
    return message;
}

// The service's answer to one request, or a 502 when it gave none.
Answer forward(std::uint16_t port, const std::string& request) {
    int fd = test::open_connection(port);
    std::string buffer;
    std::optional<std::string> reply;
    if (fd >= 0 && send_all(fd, request)) reply = read_message(fd, buffer);
    if (fd >= 0) ::close(fd);
    if (!reply || reply->size() < 12) return {502, ""};
    std::size_t body_at = reply->find("\r\n\r\n") + 4;
    return {std::atoi(reply->substr(9, 3).c_str()), reply->substr(body_at)};
}

}  // namespace

void prepare_process() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Memory rather than disk where there is some: the readers write and sync files on every input.
        std::string pattern = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/orvane-fuzz-XXXXXX" : "/tmp/orvane-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        home_folder() = pattern;
        std::atexit(remove_home);
        ::setenv("HOME", pattern.c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            ::setenv(name, (pattern + "/" + name).c_str(), 1);
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            ::unsetenv(name);
        ::setenv("no_proxy", "*", 1);
        ::setenv("NO_PROXY", "*", 1);
        log::Settings settings;
        settings.filter = log::Filter::parse("trace");
        const char* log_file = std::getenv("ORVANE_FUZZ_LOG");
        settings.file = log_file && *log_file ? log_file : "/dev/null";
        log::install(settings);
    });
}

const std::string& private_home() { return home_folder(); }

void fail(std::string_view what) {
    std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

std::string join_answers(const std::vector<Answer>& answers) {
    std::string input;
    for (const auto& answer : answers) {
        if (!input.empty()) input += "\n%%\n";
        if (answer.status != 200) input += format("{}\n", answer.status);
        input += answer.body;
    }
    return input;
}

std::vector<Answer> split_answers(std::string_view input) {
    std::vector<Answer> answers;
    constexpr std::string_view kSeparator = "\n%%\n";
    while (true) {
        std::size_t end = input.find(kSeparator);
        std::string_view section = input.substr(0, end);
        Answer answer;
        if (section.size() >= 4 && section[3] == '\n' && section.substr(0, 3).find_first_not_of("0123456789") ==
                                                             std::string_view::npos) {
            int status = std::atoi(std::string(section.substr(0, 3)).c_str());
            if (status >= 200 && status <= 599) answer.status = status;
            section.remove_prefix(4);
        }
        answer.body = std::string(section);
        answers.push_back(std::move(answer));
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + kSeparator.size());
    }
    return answers;
}

struct AnswerServer::State {
    int listener = -1;
    std::uint16_t port = 0;
    std::mutex mutex;  // guards the four below
    std::vector<Answer> answers;
    std::size_t next = 0;
    std::uint16_t upstream = 0;
    std::vector<Answer> recorded;
    std::thread thread;

    Answer take(const std::string& request) {
        std::unique_lock lock(mutex);
        if (upstream) {
            std::uint16_t port = upstream;
            lock.unlock();
            Answer answer = forward(port, request);
            lock.lock();
            recorded.push_back(answer);
            return answer;
        }
        if (answers.empty()) return {};
        Answer answer = answers[std::min(next, answers.size() - 1)];
        ++next;
        return answer;
    }

    // Connections stay open as long as the client keeps them, so its pool reuses them as it would the
    // service's; a 204 or 304 carries no body, as the client expects none.
    void answer_all(int fd) {
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        std::string buffer;
        while (auto request = read_message(fd, buffer)) {
            Answer answer = take(*request);
            if (answer.status == 204 || answer.status == 304) answer.body.clear();
            std::string reply = format("HTTP/1.1 {} Fuzz\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n",
                                       answer.status, answer.body.size());
            if (!send_all(fd, reply + answer.body)) break;
        }
        ::close(fd);
    }

    void run(const std::shared_ptr<State>& self) {
        while (true) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            std::thread([self, fd] { self->answer_all(fd); }).detach();
        }
    }
};

AnswerServer::AnswerServer() : state_(std::make_shared<State>()) {
    // Bound as the agent binds its own local server: 127.0.0.1, a port the system picks.
    auto bound = auth::bind_auth_server(0);
    auto* listening = std::get_if<auth::ListeningServer>(&bound);
    if (!listening) throw std::runtime_error("cannot listen on 127.0.0.1: " + std::get<std::string>(bound));
    state_->listener = std::exchange(listening->fd, -1);
    state_->port = listening->port;
    state_->thread = std::thread([state = state_] { state->run(state); });
}

AnswerServer::~AnswerServer() {
    ::shutdown(state_->listener, SHUT_RDWR);
    state_->thread.join();
    ::close(state_->listener);
}

std::uint16_t AnswerServer::port() const { return state_->port; }

std::string AnswerServer::url() const { return format("http://127.0.0.1:{}", state_->port); }

void AnswerServer::serve(std::vector<Answer> answers) {
    std::lock_guard lock(state_->mutex);
    state_->answers = std::move(answers);
    state_->next = 0;
}

void AnswerServer::forward_to(std::uint16_t port) {
    std::lock_guard lock(state_->mutex);
    state_->upstream = port;
}

std::vector<Answer> AnswerServer::take_recorded() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->recorded, {});
}

std::string token_with_payload(std::string_view payload_json) {
    std::string payload = base64_encode(payload_json);
    for (char& c : payload) c = c == '+' ? '-' : c == '/' ? '_' : c;
    payload.erase(payload.find_last_not_of('=') + 1);
    return "eyJhbGciOiJSUzI1NiJ9." + payload + ".c2lnbmF0dXJl";
}

}  // namespace ov::fuzz
