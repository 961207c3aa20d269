// The window shell's application and its event loop.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ov::shell {

struct AppHooks {
    std::function<std::optional<std::string>()> create_window;  // when the loop is ready; answers an error
    std::function<void()> setup;                                // once, right after the window exists
    std::function<void()> map_window;                           // at the end of the same loop turn
    std::function<void()> on_exit;                              // when the loop has ended, before the process goes
};

// From now on SIGTERM and SIGINT end the event loop normally instead of killing the process; one that
// arrives before the loop runs ends it as soon as it starts.
void catch_quit_signals();

// Tells GIO to fail at once instead of starting a session bus of its own where none is configured. It sets
// an environment variable, so it runs before the process starts any thread.
void refuse_bus_autolaunch();

// Opens the display; answers GTK's error text when it cannot.
std::optional<std::string> build_app();

// Runs the loop of a built application until it is told to quit, then hands what waits to go out on the
// session bus to the bus; answers the exit status (101 when the window cannot be created).
int run_app(const AppHooks& hooks);

// Queues the work for the event loop from any thread, behind what is already queued; it is dropped
// unrun when the loop ends first.
void run_on_loop(std::function<void()> work);

// Sends the GLib and GTK records through the agent's logger and level filter.
void route_glib_logs();

}  // namespace ov::shell
