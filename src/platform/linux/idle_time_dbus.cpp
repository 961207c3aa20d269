// The time since the member's last input, from the compositor over the session bus: on Wayland the X11 input
// feed sees only input to X11 windows.
#include "platform/idle_time.h"

#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/linux/bus_link.h"

namespace ov::platform {

namespace {

struct CompositorInterface {
    IdleTimeSource source;
    const char* bus_name;
    const char* object_path;
    const char* interface;
    const char* method;
    const char* reply_type;
};

// GNOME answers a 64-bit count of milliseconds. KDE's screen locker answers GetSessionIdleTime with its
// idle-time library's count, which is in milliseconds too, although the interface's description calls the
// value seconds. The object path is the freedesktop one; KDE used /ScreenSaver alone only up to
// kde-workspace 4.11.8, which had no Wayland session, so one path serves.
constexpr CompositorInterface kMutter{IdleTimeSource::GnomeIdleMonitor, "org.gnome.Mutter.IdleMonitor",
                                      "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
                                      "GetIdletime", "(t)"};
constexpr CompositorInterface kScreenSaver{IdleTimeSource::ScreenSaver, "org.freedesktop.ScreenSaver",
                                           "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                           "GetSessionIdleTime", "(u)"};

struct Answer {
    std::optional<std::uint64_t> millis;
    std::string failure;  // why there is none
};

// A D-Bus error is no answer: GNOME Shell owns org.freedesktop.ScreenSaver too and refuses GetSessionIdleTime.
Answer ask(BusLink& bus, const CompositorInterface& target) {
    Answer answer;
    GVariant* reply = call_on_bus(bus, target.bus_name, target.object_path, target.interface, target.method, nullptr,
                                  target.reply_type, answer.failure);
    if (!reply) return answer;
    GVariant* value = g_variant_get_child_value(reply, 0);
    answer.millis = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64) ? g_variant_get_uint64(value)
                                                                        : g_variant_get_uint32(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return answer;
}

}  // namespace

bool is_wayland_session() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    if (type && std::string_view(type) == "wayland") return true;
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display && *display;
}

namespace {

IdleTimeSource choose_on(BusLink& bus, std::string* why) {
    auto tell = [why](IdleTimeSource source, std::string line) {
        if (why) *why = std::move(line);
        return source;
    };
    if (!is_wayland_session()) return tell(IdleTimeSource::InputFeed, "X11 session: idle time from the input feed");
    std::string failure;
    if (!bus_connection(bus, failure))
        return tell(IdleTimeSource::NoSource, "Wayland session and " + failure + "; idle detection is off");
    Answer mutter = ask(bus, kMutter);
    if (mutter.millis)
        return tell(IdleTimeSource::GnomeIdleMonitor, "Wayland session: idle time from org.gnome.Mutter.IdleMonitor");
    Answer screen_saver = ask(bus, kScreenSaver);
    // On Wayland KDE's screen locker runs inside the compositor, whose idle-time count has only timeouts and
    // reads 0 whatever the input: a source that says 0 at start is taken for one that counts nothing, which
    // would keep the member present through any absence. A count that works reads 0 only within a millisecond
    // of an input.
    if (screen_saver.millis && *screen_saver.millis > 0)
        return tell(IdleTimeSource::ScreenSaver, "Wayland session: idle time from org.freedesktop.ScreenSaver");
    if (screen_saver.millis) screen_saver.failure = "org.freedesktop.ScreenSaver: answers 0 ms, which counts nothing";
    return tell(IdleTimeSource::NoSource, "Wayland session and no idle time source (" + mutter.failure + "; " +
                                          screen_saver.failure + "); idle detection is off");
}

}  // namespace

IdleTimeSource choose_idle_time_source(std::string* why) {
    BusLink bus(G_BUS_TYPE_SESSION);
    return choose_on(bus, why);
}

IdleSourceChooser idle_time_source_chooser() {
    auto bus = std::make_shared<BusLink>(G_BUS_TYPE_SESSION);
    return [bus](std::string* why) { return choose_on(*bus, why); };
}

CompositorIdleReader compositor_idle_reader(IdleTimeSource source) {
    const CompositorInterface* target = source == IdleTimeSource::GnomeIdleMonitor ? &kMutter
                                        : source == IdleTimeSource::ScreenSaver    ? &kScreenSaver
                                                                                   : nullptr;
    if (!target) return [] { return std::optional<std::uint64_t>(); };
    auto bus = std::make_shared<BusLink>(G_BUS_TYPE_SESSION);
    return [target, bus] { return ask(*bus, *target).millis; };
}

}  // namespace ov::platform
