// The window shell's application and its event loop.
#pragma once

#include <functional>

namespace ov::shell {

struct AppHooks {
    std::function<void()> setup;    // once, on the loop's thread, when the loop is ready
    std::function<void()> on_exit;  // when the loop has ended, before the process goes
};

// From now on SIGTERM and SIGINT end the event loop normally instead of killing the process; one that
// arrives before the loop runs ends it as soon as it starts.
void catch_quit_signals();

// Runs the GTK loop until it is told to quit; answers the exit status (101 when GTK cannot start).
int run_app(const AppHooks& hooks);

// Sends the GLib and GTK records through the agent's logger and level filter.
void route_glib_logs();

}  // namespace ov::shell
