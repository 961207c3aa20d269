#include "shell/single_instance.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "log.h"
#include "util.h"

namespace ov::shell {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::shell::single_instance";
constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr auto kPeerTimeout = std::chrono::seconds(2);
constexpr auto kConnectWindow = std::chrono::seconds(3);

// A folder of this user that nobody else can enter, and not a link to one.
std::optional<std::string> private_folder_error(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return format("{}: {}", path, os_error_text(errno));
    if (!S_ISDIR(st.st_mode)) return format("{} is not a folder", path);
    if (st.st_uid != ::geteuid()) return format("{} belongs to another user", path);
    if (st.st_mode & 077) return format("{} is open to other users", path);
    return std::nullopt;
}

void set_timeouts(int fd) {
    timeval tv{static_cast<time_t>(kPeerTimeout.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads up to the first line feed; nothing when the peer ends early, goes quiet or sends too much.
std::optional<std::string> read_line(int fd) {
    std::string line;
    char buffer[4096];
    while (line.size() <= kMaxMessage) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(n));
        if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
    }
    return std::nullopt;
}

bool fill_address(sockaddr_un& address, const std::string& path) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::copy(path.begin(), path.end(), address.sun_path);
    return true;
}

std::optional<std::string> hand_over(const sockaddr_un& address, const SecondStart& me) {
    nlohmann::json message = {{"args", me.args}, {"cwd", me.working_folder}};
    std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // The running agent may hold the lock a moment before it listens.
    auto deadline = std::chrono::steady_clock::now() + kConnectWindow;
    std::string last_error;
    while (true) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return os_error_text(errno);
        set_timeouts(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            bool answered = write_all(fd, text) && read_line(fd) == std::optional<std::string>("ok");
            ::close(fd);
            if (answered) return std::nullopt;
            return std::string("the running agent did not confirm the hand-over");
        }
        last_error = os_error_text(errno);
        ::close(fd);
        if (std::chrono::steady_clock::now() >= deadline) return format("the running agent does not answer: {}", last_error);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::optional<SecondStart> parse_second_start(const std::string& line) {
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    SecondStart start;
    auto args = value.find("args");
    auto cwd = value.find("cwd");
    if (args == value.end() || !args->is_array() || cwd == value.end() || !cwd->is_string()) return std::nullopt;
    for (const auto& arg : *args) {
        if (!arg.is_string()) return std::nullopt;
        start.args.push_back(arg.get<std::string>());
    }
    start.working_folder = cwd->get<std::string>();
    return start;
}

void serve_one(int fd, const std::function<void(SecondStart)>& on_second_start) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
        OV_WARN(kTarget, "Refused a start hand-over from user {}", static_cast<long long>(peer.uid));
        return;
    }
    set_timeouts(fd);
    auto line = read_line(fd);
    auto start = line ? parse_second_start(*line) : std::nullopt;
    if (!start) {
        OV_WARN(kTarget, "Dropped an unreadable start hand-over");
        return;
    }
    write_all(fd, "ok\n");
    on_second_start(std::move(*start));
}

}  // namespace

RendezvousFolder rendezvous_folder(const std::optional<std::string>& xdg_runtime_dir) {
    if (xdg_runtime_dir && !xdg_runtime_dir->empty() && xdg_runtime_dir->front() == '/' &&
        !private_folder_error(*xdg_runtime_dir))
        return {*xdg_runtime_dir, ""};
    std::string fallback = format("/tmp/orvane-agent-{}", static_cast<unsigned long>(::geteuid()));
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST)
        return {std::nullopt, format("{}: {}", fallback, os_error_text(errno))};
    if (auto error = private_folder_error(fallback)) return {std::nullopt, *error};
    return {fallback, ""};
}

std::variant<InstanceListener, HandedOver, NoAnswer, std::string> claim_single_instance(const std::string& folder,
                                                                                        const std::string& identifier,
                                                                                        const SecondStart& me) {
    std::string lock_path = join_path(folder, identifier + ".lock");
    std::string socket_path = join_path(folder, identifier + ".sock");
    sockaddr_un address{};
    if (!fill_address(address, socket_path)) return format("socket path too long: {}", socket_path);
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return format("{}: {}", lock_path, os_error_text(errno));
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(lock_fd);
        if (error != EWOULDBLOCK) return format("{}: {}", lock_path, os_error_text(error));
        if (auto failed = hand_over(address, me)) return NoAnswer{*failed};
        return HandedOver{};
    }
    // The lock is ours, so a socket file still there was left by an agent that ended without removing it.
    ::unlink(socket_path.c_str());
    int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd, 8) != 0) {
        std::string error = format("{}: {}", socket_path, os_error_text(errno));
        if (listen_fd >= 0) ::close(listen_fd);
        ::close(lock_fd);
        return error;
    }
    ::chmod(socket_path.c_str(), 0600);
    return InstanceListener{lock_fd, listen_fd, socket_path};
}

bool serve_second_starts(const InstanceListener& listener, std::function<void(SecondStart)> on_second_start) {
    return spawn_named_thread("ov-single-inst", [fd = listener.listen_fd, on_second_start = std::move(on_second_start)] {
        while (true) {
            int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                OV_WARN(kTarget, "Stopped listening for later starts: {}", os_error_text(errno));
                return;
            }
            serve_one(peer, on_second_start);
            ::close(peer);
        }
    });
}

void release_single_instance(const InstanceListener& listener) {
    ::unlink(listener.socket_path.c_str());
    if (listener.listen_fd >= 0) {
        ::shutdown(listener.listen_fd, SHUT_RDWR);  // wakes the accepting thread
        ::close(listener.listen_fd);
    }
    if (listener.lock_fd >= 0) ::close(listener.lock_fd);
}

}  // namespace ov::shell
