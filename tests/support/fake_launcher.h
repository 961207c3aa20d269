// A stand-in for the local launcher on 127.0.0.1: it records what the agent asks it to open and answers as
// told. A test can let it act as the member's browser: `on_open` runs for each request before the answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace ov::test {

struct LauncherRequest {
    std::string target;               // as sent: "/open?link=…&hint"
    std::optional<std::string> link;  // the "link" parameter, decoded
    std::optional<std::string> hint;  // what follows the "&", as sent
};

class FakeLauncher {
public:
    explicit FakeLauncher(int status = 204);
    ~FakeLauncher();
    FakeLauncher(const FakeLauncher&) = delete;
    FakeLauncher& operator=(const FakeLauncher&) = delete;

    std::uint16_t port() const { return port_; }
    std::vector<LauncherRequest> requests() const;
    void clear();
    void on_open(std::function<void(const LauncherRequest&)> hook);

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<LauncherRequest> requests_;
    std::function<void(const LauncherRequest&)> hook_;
};

}  // namespace ov::test
