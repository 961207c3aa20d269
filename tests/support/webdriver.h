// Driving the real program through WebKitWebDriver: a session on window "main", scripts run in its page, and
// agent commands called through the page's bridge.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace httplib {
class Client;
}

namespace ov::test {

// A loopback port that was free a moment ago.
int free_port();

class WebDriverSession {
public:
    // Starts WebKitWebDriver with `env` and opens a session on `binary --automation`; `log_file` takes the
    // driver's standard error. `capabilities()` tells what the session answered.
    WebDriverSession(const std::string& binary, const std::map<std::string, std::string>& env,
                     const std::string& log_file);
    ~WebDriverSession();
    WebDriverSession(const WebDriverSession&) = delete;
    WebDriverSession& operator=(const WebDriverSession&) = delete;

    bool ok() const { return !session_.empty(); }
    const nlohmann::json& capabilities() const { return capabilities_; }
    const std::string& path() const { return session_; }

    nlohmann::json post(const std::string& path, const nlohmann::json& body);
    nlohmann::json get(const std::string& path);
    // Runs an async script in the page; it answers by calling `done`.
    nlohmann::json page(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
    // Posts one bridge message and answers its envelope (or {"rejected": text}).
    nlohmann::json invoke(const nlohmann::json& message);
    // Whether an element matches the selector; the text of the first (empty without one); a click on the first
    // when it is enabled, false when there is none to click.
    bool shows(const std::string& selector);
    std::string text_of(const std::string& selector);
    bool click(const std::string& selector);
    // Ends the session, which ends the program.
    void close();

private:
    std::unique_ptr<ChildProcess> driver_;
    std::unique_ptr<httplib::Client> client_;
    std::string session_;
    nlohmann::json capabilities_;
};

// The seconds the page's session clock shows (its `data-seconds`), or -1 while there is none.
long long session_clock_seconds(WebDriverSession& agent);

// Signs in with the password through the page's bridge and accepts the monitoring notice in the page, as a
// member does from the sign-in screen; false at the first step that does not come.
bool sign_in_from_page(WebDriverSession& agent, const std::string& email, const std::string& password);

}  // namespace ov::test
