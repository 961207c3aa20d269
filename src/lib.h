// Start-up of the agent: from the process entry to the running event loop and back out of it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "state.h"

namespace ov {

inline constexpr const char* kAppVersion = "1.0.3";
inline constexpr const char* kAppIdentifier = "com.orvane.agent";

// A log file larger than this is deleted at start-up; no copy is kept.
inline constexpr long long kMaxLogBytes = 5LL * 1024 * 1024;

// Deletes the file when its size exceeds kMaxLogBytes; every failure is ignored.
void remove_oversized_log(const std::string& path);

// Writes the two records of a start-up without an HTTP client and answers the exit status.
int fail_without_http_client(const std::string& error);

// Opens /dev/null in place of any closed descriptor 0-2, ignores SIGPIPE, names the thread "main" and sets
// the JavaScriptCore options of the agent's web views. Before any thread starts.
void prepare_process();

// Whether the program was asked to let WebKitWebDriver drive window "main": "--automation" among the
// arguments, in a development build only. A release build ignores every argument.
bool automation_requested(int argc, char** argv);

// The three preferences the setup step takes as they were read at start-up.
struct SetupInputs {
    bool launch_at_login = true;
    bool start_hidden = false;
    bool has_launched_before = false;
};

// What the setup step wires together, each a service of the window shell or of another module; an unset
// one is skipped. Tests hand in fakes that record the order.
struct SetupServices {
    std::function<void()> register_shortcuts;  // Control+Shift+P and Control+Shift+X; failures are ignored
    std::function<void()> listen_deep_links;
    std::function<TextCallback(int event)> page_listener;  // 0 status, 1 warning, 2 live, 3 landed action
    std::function<std::optional<std::string>(bool wanted)> apply_launch_at_login;
    std::function<void(const AppStateHandle&)> start_local_server;  // binds, logs and starts its thread
    std::function<bool(const AppStateHandle&)> is_signed_in;
    std::function<void(const AppStateHandle&)> auto_sign_in;  // the body of "ov-auto-signin"
    std::function<std::optional<std::string>()> build_tray;    // an error ends the setup step
    std::function<bool()> main_window_exists;
    std::function<void()> install_close_handler;
    std::function<void()> hide_main_window;
};

// Wires the agent together once the loop is ready and window "main" exists. Answers the error that ends
// the process (the tray could not be built).
std::optional<std::string> setup_app(const AppStateHandle& state, const SetupInputs& inputs,
                                     const SetupServices& services);

// Brings the agent to an orderly stop: the pending browser link forgotten, the open session closed with
// "quit", the local server told to stop and woken. A second run finds nothing left to do.
void shutdown_agent(const AppStateHandle& state);

// Runs the agent; answers the process's exit status.
int run(int argc, char** argv);

}  // namespace ov
