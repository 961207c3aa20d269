#include "support/webdriver.h"

#include <arpa/inet.h>
#include <csignal>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov::test {

using namespace std::chrono_literals;
using nlohmann::json;

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

WebDriverSession::WebDriverSession(const std::string& binary, const std::map<std::string, std::string>& env,
                                   const std::string& log_file) {
    int port = free_port();
    driver_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)}, env, log_file);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    client_->set_read_timeout(60, 0);
    if (!wait_until([this] { return client_->Get("/status") != nullptr; }, 20s)) return;
    json request = {{"capabilities",
                     {{"alwaysMatch",
                       {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", json::array({"--automation"})}}}}}}}};
    json answer = post("/session", request);
    if (!answer["value"].contains("sessionId")) return;
    session_ = "/session/" + answer["value"]["sessionId"].get<std::string>();
    capabilities_ = answer["value"]["capabilities"];
}

WebDriverSession::~WebDriverSession() {
    close();
    if (driver_) {
        driver_->signal(SIGTERM);
        driver_->wait(10s);
    }
}

json WebDriverSession::post(const std::string& path, const json& body) {
    auto response = client_->Post(path.c_str(), body.dump(), "application/json");
    if (!response) return json{{"value", {{"error", "no answer"}}}};
    return json::parse(response->body, nullptr, false);
}

json WebDriverSession::get(const std::string& path) {
    auto response = client_->Get(path.c_str());
    if (!response) return json{{"value", {{"error", "no answer"}}}};
    return json::parse(response->body, nullptr, false);
}

json WebDriverSession::page(const std::string& script, const json& args) {
    std::string body = "const done = arguments[arguments.length - 1];\n" + script;
    return post(session_ + "/execute/async", {{"script", body}, {"args", args}})["value"];
}

json WebDriverSession::invoke(const json& message) {
    return page("window.webkit.messageHandlers.ov.postMessage(arguments[0]).then(done, (e) => done({rejected: String(e)}));",
                json::array({message}));
}

bool WebDriverSession::shows(const std::string& selector) {
    return page("done(document.querySelector(arguments[0]) !== null);", json::array({selector})) == true;
}

std::string WebDriverSession::text_of(const std::string& selector) {
    json text = page("done(document.querySelector(arguments[0])?.textContent ?? null);", json::array({selector}));
    return text.is_string() ? text.get<std::string>() : "";
}

bool WebDriverSession::click(const std::string& selector) {
    return page("const e = document.querySelector(arguments[0]);"
                "if (!e || e.disabled) { done(false); } else { e.click(); done(true); }",
                json::array({selector})) == true;
}

long long session_clock_seconds(WebDriverSession& agent) {
    json seconds = agent.page("done(Number(document.querySelector('.session-time')?.dataset.seconds ?? -1));");
    return seconds.is_number() ? seconds.get<long long>() : -1;
}

bool sign_in_from_page(WebDriverSession& agent, const std::string& email, const std::string& password) {
    using namespace std::chrono_literals;
    if (!wait_until([&] { return agent.shows(".screen-signin"); }, 20s)) return false;
    json signed_in = agent.invoke({{"cmd", "sign_in_with_password"}, {"args", {{"email", email}, {"password", password}}}});
    if (signed_in["value"].value("success", false) != true) return false;
    return wait_until([&] { return agent.shows(".screen-notice"); }, 20s) && agent.click(".notice-accept");
}

void WebDriverSession::close() {
    if (client_ && !session_.empty()) client_->Delete(session_.c_str());
    session_.clear();
}

}  // namespace ov::test
