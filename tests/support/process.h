// Starting real programs from tests: the agent itself and the Xvfb display it needs.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace ov::test {

class ChildProcess {
public:
    // Starts `argv` with exactly `env` as its environment; its standard error goes to `stderr_file`.
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& stderr_file = "/dev/null");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig) const;
    // The exit status (or 128 + signal) once the process has ended within the time, else nullopt.
    std::optional<int> wait(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The window helper program (orvane-x-window) running on a display as the active window, until the object
// goes: `program` is the helper under the file name its process is to have, `args` its options.
class ActiveWindow {
public:
    ActiveWindow(const std::string& program, const std::vector<std::string>& args, const std::string& display);
    ~ActiveWindow();
    ActiveWindow(const ActiveWindow&) = delete;
    ActiveWindow& operator=(const ActiveWindow&) = delete;

private:
    pid_t pid_ = -1;
    int keep_open_ = -1;  // the window lives until its standard input closes
};

// An Xvfb server on a display it picks itself; killed with the object.
class XvfbDisplay {
public:
    explicit XvfbDisplay(const std::string& screen = "1280x1024x24");  // Xvfb's -screen 0 WxHxD
    ~XvfbDisplay();
    const std::string& name() const { return name_; }  // ":N"

private:
    pid_t pid_ = -1;
    std::string name_;
};

// The environment of an agent under test: base_environment() with its own home folder and display, no
// accessibility bus, any free port for the local server, and every service URL pointing at `service_url`
// (never through a proxy) when one is given.
std::map<std::string, std::string> agent_environment(const std::string& home, const std::string& display,
                                                     const std::string& service_url = "");

// Processes running `binary` whose environment holds `env_entry` (such as "HOME=/tmp/x"): the agents a test
// started, also those started for it by another program (WebKitWebDriver).
std::vector<pid_t> processes_running(const std::string& binary, const std::string& env_entry);

// Polls until the predicate holds or the time runs out; answers whether it held.
bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds limit);

// The member at work on the display: the pointer moves a pixel to and fro every two seconds until the thread
// is stopped, so time away never holds counting back.
std::jthread member_at_work(const std::string& display);

// Writes the default preferences with the automatic sign-in off into a fresh home, for agents whose test
// expects them to stay signed out (or to be signed in by the test alone).
void write_preferences_without_auto_sign_in(const std::string& home);

// agent_environment() for an agent that a test signs in itself: the automatic sign-in off, and a stand-in
// system opener first on PATH, so that nothing the agent opens starts a browser.
std::map<std::string, std::string> signed_out_agent_environment(const std::string& home, const std::string& display,
                                                                const std::string& service_url);

// The environment variables every test child gets: PATH and the like, nothing of the developer's session,
// and a runtime folder of this test program's own.
std::map<std::string, std::string> base_environment();

}  // namespace ov::test
