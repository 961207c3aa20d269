// Where the tracker reads the member's last input on this desktop: the X11 input feed (the activity meter's),
// the compositor's idle count on a Wayland session, or nothing. A compositor that isn't there yet when the
// tracker starts (the agent started at login before the shell's bus names were up) is looked for again.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "agent/counted_time.h"
#include "agent/tracker.h"
#include "platform/idle_time.h"

namespace ov::agent {

// How long a Wayland session without an idle-time source waits before the compositor is looked for again.
inline constexpr std::chrono::seconds kSourceLookInterval{60};

// What choosing the source asks of the desktop; tests stand in for the bus and the compositor.
struct IdleSourceProbe {
    // The source, with the line that names it and why (platform::choose_idle_time_source). NoSource is
    // looked for again; the input feed is chosen once.
    std::function<platform::IdleTimeSource(std::string* why)> choose;
    // Reads of the chosen compositor interface for the rest of the run.
    std::function<platform::CompositorIdleReader(platform::IdleTimeSource)> reader;
    // Whether the X11 display gives the input feed XInput 2.2.
    std::function<bool()> input_feed_available;
};

// The probe of this desktop: its session bus (one connection kept for the looks) and its X11 display.
IdleSourceProbe desktop_idle_source_probe();

// The tracker's read of the member's last input (TrackerEnv::last_input), the source chosen now with one log
// line that says which and why; empty for the input feed, whose instant the activity meter keeps. Without a
// source the reads answer NoSource and, at most once every kSourceLookInterval of `clock`, first look for one
// again (each call to the bus waits at most about a second, as a read does); the one found is named in one log
// line and read from then on. A compositor's count of milliseconds becomes an instant on `boot_clock`.
std::function<InputReading()> last_input_reader(IdleSourceProbe probe, MonotonicClock clock, BootClockFn boot_clock);

// last_input_reader of this desktop on the system's clocks, for one run of the tracker, on its thread.
std::function<InputReading()> desktop_last_input();

}  // namespace ov::agent
