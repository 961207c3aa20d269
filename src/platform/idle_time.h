// Where the member's time since the last input comes from on this desktop: the X11 input feed (the activity
// meter's), or on a Wayland session the compositor's own count over the session bus, or nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ov::platform {

enum class IdleTimeSource {
    InputFeed,         // X11: the input feed's last event
    GnomeIdleMonitor,  // org.gnome.Mutter.IdleMonitor, GetIdletime on /org/gnome/Mutter/IdleMonitor/Core
    ScreenSaver,       // org.freedesktop.ScreenSaver, GetSessionIdleTime (KDE answers it, in milliseconds)
    NoSource,          // nothing tells: idle detection is off
};

// Whether this is a Wayland session: XDG_SESSION_TYPE is "wayland", or WAYLAND_DISPLAY is set and not empty.
bool is_wayland_session();

// The source for this session, asked once at start: on X11 the input feed, without asking the bus; on Wayland
// the first of the compositor's interfaces above that answers one call on the session bus (an error is no
// answer, and so is a ScreenSaver count of 0: Plasma's Wayland session answers 0 whatever the input), else
// NoSource. `why` (when given) receives one line naming the choice and, for NoSource, the reason (for the
// start-up log line).
IdleTimeSource choose_idle_time_source(std::string* why = nullptr);

// choose_idle_time_source for a run that may ask more than once: every look asks on one connection to the
// session bus, opened at the first look that needs it and kept for the next. Used by one thread at a time.
using IdleSourceChooser = std::function<IdleTimeSource(std::string* why)>;
IdleSourceChooser idle_time_source_chooser();

// Milliseconds since the member's last input, one call to the compositor's interface a read; nullopt when the
// source gives no answer (or is InputFeed / NoSource, which the compositor doesn't answer for).
using CompositorIdleReader = std::function<std::optional<std::uint64_t>()>;

// A reader for one run of the tracker, used by one thread at a time. It keeps one connection to the session
// bus, opened at its first read and again after it closes; no read waits longer than about a second for the
// connection, nor as long again for the answer.
CompositorIdleReader compositor_idle_reader(IdleTimeSource source);

}  // namespace ov::platform
