#include "support/fake_launcher.h"

#include <httplib.h>

#include <stdexcept>

namespace ov::test {

FakeLauncher::FakeLauncher(int status) : server_(std::make_unique<httplib::Server>()) {
    server_->Get("/open", [this, status](const httplib::Request& req, httplib::Response& res) {
        LauncherRequest seen;
        seen.target = req.target;
        auto query = req.target.find('?');
        if (query != std::string::npos) {
            std::string rest = req.target.substr(query + 1);
            auto amp = rest.find('&');
            std::string link = rest.substr(0, amp);
            if (link.rfind("link=", 0) == 0) seen.link = httplib::detail::decode_url(link.substr(5), false);
            if (amp != std::string::npos) seen.hint = rest.substr(amp + 1);
        }
        std::function<void(const LauncherRequest&)> hook;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(seen);
            hook = hook_;
        }
        if (hook) hook(seen);
        res.status = status;
    });
    int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("the fake launcher could not bind");
    port_ = static_cast<std::uint16_t>(port);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing to a server that is not listening yet.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeLauncher::~FakeLauncher() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::vector<LauncherRequest> FakeLauncher::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeLauncher::clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void FakeLauncher::on_open(std::function<void(const LauncherRequest&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

}  // namespace ov::test
