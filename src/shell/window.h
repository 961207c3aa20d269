// Window "main": a GTK window holding the web view that shows the embedded page and carries the bridge.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "commands.h"
#include "shell/bridge.h"
#include "shell/embedded_config.h"
#include "shell/page_events.h"

namespace ov::shell {

struct MainWindowOptions {
    bool open_links_with_system = false;  // the URL opener plug-in's page hook
    bool developer_tools = false;         // web inspector and context menu
    bool automation = false;              // may be driven by WebKitWebDriver
    std::string web_extensions_folder;    // its modules are loaded into the web process; none when empty
    // The updater's operations and the restart, once the capability allowed them; they answer later.
    std::function<void(const std::string& operation, const Json& args, Respond respond)> update_operation;
};

// Creates window "main" from the configuration, serves its page from the embedded files and hands its
// bridge messages to the dispatcher. Both must outlive the event loop. Answers an error text on failure.
// The window is not mapped yet: map_main_window does that once the setup step has run.
std::optional<std::string> create_main_window(const EmbeddedAppConfig& config, Dispatcher& dispatcher,
                                              const MainWindowOptions& options);

// Minimize, hide and start dragging of a window found by its label, and the loop's exit.
WindowOps window_ops();

// Maps window "main" for the first time, unless it was hidden since it was made (a start hidden): then it
// stays unmapped until it is shown. Event-loop thread only.
void map_main_window();

// Whether window "main" exists and carries its web view. Event-loop thread only.
bool main_window_exists();

// Shows window "main", takes it out of the minimized state and gives it the focus, each step on its own;
// without the window nothing happens. Callable from any thread: the steps run on the event loop.
void show_main_window();

// Holds back every close request of window "main" (the window manager's close) and calls `on_close`
// instead. Event-loop thread only.
void on_main_window_close(std::function<void()> on_close);

// A listener for one of the page-event lists: callable from any thread; the script is evaluated in the page
// of window "main" on the event loop, in the order the texts came. Without that window nothing happens.
TextCallback page_event_listener(PageEvent event);

}  // namespace ov::shell
