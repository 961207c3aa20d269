// A stand-in for the compositor's idle monitor on the session bus of DBUS_SESSION_BUS_ADDRESS:
//   orvane-fake-idle-monitor --idle-file PATH [--screensaver]
// owns org.gnome.Mutter.IdleMonitor (GetIdletime on /org/gnome/Mutter/IdleMonitor/Core, a 64-bit count), or
// with --screensaver org.freedesktop.ScreenSaver (GetSessionIdleTime on /org/freedesktop/ScreenSaver and
// /ScreenSaver, a 32-bit count, as KDE's screen locker). Every call answers the milliseconds written in PATH,
// read again for each call, so a test changes the answer by rewriting the file; a missing or unreadable file
// answers a D-Bus error, as GNOME Shell does for GetSessionIdleTime. Prints "ready" once the name is owned;
// ends with status 0 on SIGTERM or SIGINT, and with 1 when the bus goes away or the name can't be had.
#include <gio/gio.h>
#include <glib-unix.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name='org.gnome.Mutter.IdleMonitor'>
    <method name='GetIdletime'><arg type='t' direction='out'/></method>
  </interface>
  <interface name='org.freedesktop.ScreenSaver'>
    <method name='GetSessionIdleTime'><arg type='u' direction='out'/></method>
  </interface>
</node>)";

struct Monitor {
    std::string idle_file;
    bool screensaver = false;
    GMainLoop* loop = nullptr;
    int status = 0;
};

std::optional<std::uint64_t> read_millis(const std::string& path) {
    gchar* text = nullptr;
    if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) return std::nullopt;
    const char* start = text;
    while (g_ascii_isspace(*start)) ++start;
    char* end = nullptr;
    errno = 0;
    unsigned long long value = g_ascii_isdigit(*start) ? std::strtoull(start, &end, 10) : 0;
    bool whole = end && end != start && errno == 0;
    while (whole && *end) whole = g_ascii_isspace(*end++);
    g_free(text);
    if (!whole) return std::nullopt;
    return value;
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             GDBusMethodInvocation* invocation, gpointer data) {
    auto* monitor = static_cast<Monitor*>(data);
    auto millis = read_millis(monitor->idle_file);
    if (!millis) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   ("no idle time in " + monitor->idle_file).c_str());
    } else if (monitor->screensaver) {
        auto clipped = std::min<std::uint64_t>(*millis, std::numeric_limits<guint32>::max());
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(clipped)));
    } else {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(t)", static_cast<guint64>(*millis)));
    }
}

gboolean on_signal(gpointer data) {
    g_main_loop_quit(static_cast<Monitor*>(data)->loop);
    return G_SOURCE_CONTINUE;
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
    auto* monitor = static_cast<Monitor*>(data);
    std::fprintf(stderr, "fake idle monitor: the bus went away\n");
    monitor->status = 1;
    g_main_loop_quit(monitor->loop);
}

int fail(const char* what, GError* error) {
    std::fprintf(stderr, "fake idle monitor: %s%s%s\n", what, error ? ": " : "", error ? error->message : "");
    if (error) g_error_free(error);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Monitor monitor;
    bool usable = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--idle-file") == 0 && i + 1 < argc) monitor.idle_file = argv[++i];
        else if (std::strcmp(argv[i], "--screensaver") == 0) monitor.screensaver = true;
        else usable = false;
    }
    if (!usable || monitor.idle_file.empty()) {
        std::fprintf(stderr, "usage: %s --idle-file PATH [--screensaver]\n", argv[0]);
        return 2;
    }

    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return fail("no session bus", error);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus) return fail("cannot connect to the session bus", error);
    g_dbus_connection_set_exit_on_close(bus, FALSE);

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    const char* name = monitor.screensaver ? "org.freedesktop.ScreenSaver" : "org.gnome.Mutter.IdleMonitor";
    GDBusInterfaceInfo* interface = node->interfaces[monitor.screensaver ? 1 : 0];
    if (monitor.screensaver) {
        g_dbus_connection_register_object(bus, "/org/freedesktop/ScreenSaver", interface, &vtable, &monitor, nullptr,
                                          nullptr);
        g_dbus_connection_register_object(bus, "/ScreenSaver", interface, &vtable, &monitor, nullptr, nullptr);
    } else {
        g_dbus_connection_register_object(bus, "/org/gnome/Mutter/IdleMonitor/Core", interface, &vtable, &monitor,
                                          nullptr, nullptr);
    }

    // The objects are in place before the name is taken, so a call that finds the name finds them too.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) return fail("RequestName failed", error);
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != 1) return fail((std::string(name) + " is owned by another program").c_str(), nullptr);

    monitor.loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, on_signal, &monitor);
    g_unix_signal_add(SIGINT, on_signal, &monitor);
    g_signal_connect(bus, "closed", G_CALLBACK(on_closed), &monitor);
    std::printf("ready\n");
    std::fflush(stdout);
    g_main_loop_run(monitor.loop);

    g_signal_handlers_disconnect_by_data(bus, &monitor);
    // Given back before the end, so whoever comes next finds the name free, not held by a closing connection.
    if (monitor.status == 0) {
        reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "ReleaseName", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(monitor.loop);
    return monitor.status;
}
