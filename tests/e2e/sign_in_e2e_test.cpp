// The real program against the fake service with its demo member: the sign-in screen shows in window "main",
// and a password sign-in typed into the page's own form signs the agent in and changes the screen.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <httplib.h>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// WebDriver's key for an element reference in its answers.
constexpr const char* kElement = "element-6066-11e4-a52e-4f735466cecf";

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

class Driver {
public:
    explicit Driver(int port) : client_("127.0.0.1", port) { client_.set_read_timeout(60, 0); }

    bool up() { return client_.Get("/status") != nullptr; }

    json post(const std::string& path, const json& body) {
        auto response = client_.Post(path.c_str(), body.dump(), "application/json");
        if (!response) return json{{"value", {{"error", "no answer"}}}};
        return json::parse(response->body, nullptr, false);
    }

    bool open_session(const std::string& binary) {
        json capabilities = {{"capabilities",
                              {{"alwaysMatch",
                                {{"webkitgtk:browserOptions",
                                  {{"binary", binary}, {"args", json::array({"--automation"})}}}}}}}};
        json session = post("/session", capabilities);
        if (!session["value"].contains("sessionId")) return false;
        session_ = "/session/" + session["value"]["sessionId"].get<std::string>();
        return true;
    }

    void close_session() {
        if (!session_.empty()) client_.Delete(session_.c_str());
    }

    // Runs an async script in the page; `done` is its callback.
    json script(const std::string& body, const json& args = json::array()) {
        return post(session_ + "/execute/async",
                    {{"script", "const done = arguments[arguments.length - 1];\n" + body}, {"args", args}})["value"];
    }

    json command(const std::string& name) {
        return script("window.webkit.messageHandlers.ov.postMessage({cmd: arguments[0], args: {}})"
                      ".then(done, (e) => done({rejected: String(e)}));",
                      json::array({name}));
    }

    bool shows(const std::string& selector) {
        return script("done(document.querySelector(arguments[0]) !== null);", json::array({selector})) == true;
    }

    std::string element(const std::string& selector) {
        json found = post(session_ + "/element", {{"using", "css selector"}, {"value", selector}})["value"];
        if (found.is_object() && found.contains(kElement)) return found[kElement].get<std::string>();
        ADD_FAILURE() << selector << ": " << found.dump();
        return {};
    }

    // Typed as key presses, so the page sees what a member's typing gives it.
    json type(const std::string& element, const std::string& text) {
        return post(session_ + "/element/" + element + "/value", {{"text", text}});
    }

    json click(const std::string& element) { return post(session_ + "/element/" + element + "/click", json::object()); }

private:
    httplib::Client client_;
    std::string session_;
};

TEST(SignInE2eTest, PasswordSignInThroughThePageFormSignsTheAgentIn) {
    test::FakeService service;
    test::seed_demo_data(service);
    test::XvfbDisplay display;
    test::TempDir home;
    // A stand-in system opener, so that nothing the agent opens starts a browser.
    test::write_file(home.file("xdg-open"), "#!/bin/sh\nexit 0\n");
    ::chmod(home.file("xdg-open").c_str(), 0755);

    auto env = test::base_environment();
    env["HOME"] = home.path();
    env["DISPLAY"] = display.name();
    env["PATH"] = home.path() + ":" + env["PATH"];
    env["NO_AT_BRIDGE"] = "1";
    env["OV_AUTH_PORT"] = "0";
    for (const char* name : {"OV_API_URL", "OV_WEB_URL", "OV_AUTH_URL", "OV_IDENTITY_URL"}) env[name] = service.url();

    int port = free_port();
    test::ChildProcess driver_process({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)}, env,
                                      home.file("driver.txt"));
    Driver driver(port);
    ASSERT_TRUE(test::wait_until([&] { return driver.up(); }, 20s)) << "no WebDriver";
    ASSERT_TRUE(driver.open_session(ORVANE_AGENT_BIN));

    ASSERT_TRUE(test::wait_until([&] { return driver.shows(".screen-signin input[type=email]"); }, 20s))
        << "the sign-in screen did not show";
    EXPECT_EQ(driver.command("get_status"), (json{{"ok", true}, {"value", "Not signed in"}}));

    std::string email = driver.element(".screen-signin input[type=email]");
    std::string password = driver.element(".screen-signin input[autocomplete=current-password]");
    ASSERT_FALSE(email.empty());
    ASSERT_FALSE(password.empty());
    driver.type(email, test::kDemoEmail);
    driver.type(password, test::kDemoPassword);
    std::string submit = driver.element(".screen-signin button[type=submit]");
    ASSERT_FALSE(submit.empty());
    driver.click(submit);

    json status;
    EXPECT_TRUE(test::wait_until(
        [&] {
            status = driver.command("get_status");
            return status == json{{"ok", true}, {"value", "Signed in — waiting for timer"}};
        },
        20s))
        << status.dump();
    EXPECT_TRUE(test::wait_until([&] { return !driver.shows(".screen-signin") && driver.shows("main.agent-tray"); }, 20s))
        << "the screen did not change";
    EXPECT_EQ(driver.command("get_profile")["value"]["signedIn"], true);

    driver.close_session();
    driver_process.signal(SIGTERM);
    driver_process.wait(10s);
}

}  // namespace
}  // namespace ov
