#include "support/process.h"

#include <csignal>
#include <dirent.h>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/temp_dir.h"

namespace ov::test {

namespace {

std::vector<char*> c_strings(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           const std::string& stderr_file) {
    std::vector<std::string> args = argv;
    std::vector<std::string> vars;
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    auto c_args = c_strings(args);
    auto c_env = c_strings(vars);
    int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        if (err >= 0) ::dup2(err, 2);
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::execve(c_args[0], c_args.data(), c_env.data());
        ::_exit(127);
    }
    if (err >= 0) ::close(err);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int st;
        ::waitpid(pid_, &st, 0);
    }
}

void ChildProcess::signal(int sig) const { ::kill(pid_, sig); }

ActiveWindow::ActiveWindow(const std::string& program, const std::vector<std::string>& args,
                           const std::string& display) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    auto c_args = c_strings(argv);
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(pipe_ends[0], 0);
        int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 1);
        ::setenv("DISPLAY", display.c_str(), 1);
        ::execv(c_args[0], c_args.data());
        ::_exit(127);
    }
    ::close(pipe_ends[0]);
    keep_open_ = pipe_ends[1];
}

ActiveWindow::~ActiveWindow() {
    if (keep_open_ >= 0) ::close(keep_open_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        int st = 0;
        pid_t done = ::waitpid(pid_, &st, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

XvfbDisplay::XvfbDisplay(const std::string& screen) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::close(fds[0]);
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int st;
        ::waitpid(pid_, &st, 0);
    }
}

std::map<std::string, std::string> agent_environment(const std::string& home, const std::string& display,
                                                     const std::string& service_url) {
    auto env = base_environment();
    env["HOME"] = home;
    env["DISPLAY"] = display;
    env["NO_AT_BRIDGE"] = "1";
    env["OV_AUTH_PORT"] = "0";
    if (!service_url.empty()) {
        env["OV_API_URL"] = env["OV_WEB_URL"] = env["OV_AUTH_URL"] = env["OV_IDENTITY_URL"] = service_url;
        env["NO_PROXY"] = "127.0.0.1,localhost";
    }
    return env;
}

std::vector<pid_t> processes_running(const std::string& binary, const std::string& env_entry) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    auto read_all = [](const std::string& path) {
        std::string out;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        return out;
    };
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        std::string base = std::string("/proc/") + entry->d_name;
        std::string cmdline = read_all(base + "/cmdline");
        if (cmdline.compare(0, binary.size() + 1, binary + '\0') != 0) continue;
        std::string environ = read_all(base + "/environ");
        if (('\0' + environ).find('\0' + env_entry + '\0') != std::string::npos) found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (predicate()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

std::jthread member_at_work(const std::string& display) {
    return std::jthread([move = "DISPLAY=" + display + " xdotool mousemove_relative -- "](std::stop_token stop) {
        for (int step = 1; !stop.stop_requested(); step = -step) {
            std::system((move + std::to_string(step) + " 0 >/dev/null 2>&1").c_str());
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
    });
}

namespace {

// One runtime folder per test program, removed when it ends: agents of tests running side by side must not
// meet through the single-instance socket, which lives there.
class RuntimeFolder {
public:
    RuntimeFolder() {
        char name[] = "/tmp/orvane-test-run-XXXXXX";
        if (::mkdtemp(name)) path_ = name;  // mkdtemp creates it 0700
    }
    ~RuntimeFolder() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

void write_preferences_without_auto_sign_in(const std::string& home) {
    std::string folder = home + "/.orvane";
    ::mkdir(folder.c_str(), 0700);
    write_file(folder + "/preferences.json",
               "{\n  \"launchAtLogin\": true,\n  \"startHidden\": false,\n  \"autoSignIn\": false,\n"
               "  \"closeToTray\": true,\n  \"hasLaunchedBefore\": false,\n  \"trayNoticeShown\": false,\n"
               "  \"theme\": \"system\",\n  \"memberTimezone\": \"\"\n}\n");
}

std::map<std::string, std::string> signed_out_agent_environment(const std::string& home, const std::string& display,
                                                                const std::string& service_url) {
    write_file(home + "/xdg-open", "#!/bin/sh\nexit 0\n");
    ::chmod((home + "/xdg-open").c_str(), 0755);
    write_preferences_without_auto_sign_in(home);
    auto env = agent_environment(home, display, service_url);
    env["PATH"] = home + ":" + env["PATH"];
    return env;
}

std::map<std::string, std::string> base_environment() {
    static const RuntimeFolder runtime;
    std::map<std::string, std::string> env;
    for (const char* name : {"PATH", "LANG", "TMPDIR"})
        if (const char* v = std::getenv(name)) env[name] = v;
    if (!runtime.path().empty()) env["XDG_RUNTIME_DIR"] = runtime.path();
    return env;
}

}  // namespace ov::test
