#include "shell/app.h"

#include <cstdio>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include "log.h"

namespace ov::shell {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::shell";

gboolean quit_on_signal(gpointer) {
    // Dispatched only while the loop iterates, so there is always a loop to leave.
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

struct LoopStart {
    const AppHooks* hooks;
    int* status;
};

gboolean on_ready(gpointer data) {
    auto* start = static_cast<LoopStart*>(data);
    if (start->hooks->create_window) {
        if (auto error = start->hooks->create_window()) {
            OV_ERROR(kTarget, "Window main could not be created: {}", *error);
            std::fprintf(stderr, "Failed to create window main: %s\n", error->c_str());
            *start->status = 101;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }
    }
    if (start->hooks->setup) start->hooks->setup();
    if (start->hooks->map_window) start->hooks->map_window();
    return G_SOURCE_REMOVE;
}

log::Level level_of(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
    if (flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
    return log::Level::Debug;
}

GLogWriterOutput write_glib_record(GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer) {
    log::Level level = level_of(flags);
    if (!log::enabled(level, kTarget)) return G_LOG_WRITER_HANDLED;
    const char* domain = nullptr;
    const char* message = nullptr;
    for (gsize i = 0; i < n; ++i) {
        if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0) domain = static_cast<const char*>(fields[i].value);
        if (g_strcmp0(fields[i].key, "MESSAGE") == 0) message = static_cast<const char*>(fields[i].value);
    }
    log::write(level, kTarget, format("{}: {}", domain ? domain : "glib", message ? message : ""));
    return G_LOG_WRITER_HANDLED;
}

// GDBus writes on a thread of its own: what the process has sent or answered on the session bus may still
// wait there when the loop ends. The tray answers a panel's click before the item's action runs, so a Quit
// ends the loop right after its answer was queued; a process gone before that thread ran would leave the
// panel an error for a click that worked. GApplication flushes its bus the same way when its loop ends.
void deliver_session_bus_messages() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

}  // namespace

// Without a configured session bus GIO starts one of its own through X11 autolaunch (dbus-launch) the first
// time GTK or WebKit asks for it: that blocks the loop's thread, for many seconds on a busy machine, and
// leaves a daemon behind. The window needs no bus, and a bus started that way would carry none of the
// desktop services the agent talks to, so GIO is told to fail at once instead.
void refuse_bus_autolaunch() {
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime) {
        gchar* bus = g_build_filename(runtime, "bus", nullptr);
        bool exists = g_file_test(bus, G_FILE_TEST_EXISTS);
        g_free(bus);
        if (exists) return;
    }
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
}

void catch_quit_signals() {
    g_unix_signal_add(SIGTERM, quit_on_signal, nullptr);
    g_unix_signal_add(SIGINT, quit_on_signal, nullptr);
}

void run_on_loop(std::function<void()> work) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void route_glib_logs() { g_log_set_writer_func(write_glib_record, nullptr, nullptr); }

std::optional<std::string> build_app() {
    // A plain GTK loop, not GtkApplication: that one wants a session bus and starts one of its own through
    // dbus-launch where none runs (refuse_bus_autolaunch has run at start).
    GError* error = nullptr;
    if (gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) return std::nullopt;
    std::string text = error ? error->message : "cannot open the display";
    if (error) g_error_free(error);
    return text;
}

int run_app(const AppHooks& hooks) {
    int status = 0;
    LoopStart start{&hooks, &status};
    g_idle_add_full(G_PRIORITY_HIGH, on_ready, &start, nullptr);
    gtk_main();
    if (hooks.on_exit) hooks.on_exit();
    deliver_session_bus_messages();
    return status;
}

}  // namespace ov::shell
