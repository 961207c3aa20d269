#include "agent/idle_source.h"

#include <memory>
#include <optional>
#include <utility>

#include "log.h"
#include "platform/input_feed.h"

namespace ov::agent {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::agent::idle_source";

// The compositor's count of milliseconds as the instant of the last input.
std::function<InputReading()> compositor_reads(platform::CompositorIdleReader read, BootClockFn boot_clock) {
    auto last = std::make_shared<std::optional<BootInstant>>();
    return [read = std::move(read), boot_clock = std::move(boot_clock), last]() -> InputReading {
        std::optional<std::uint64_t> idle = read();
        if (!idle) return {InputReading::Kind::NoAnswer, {}};
        BootInstant now = boot_clock();
        auto since_boot = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        BootInstant at = *idle >= static_cast<std::uint64_t>(since_boot)
                             ? BootInstant{}
                             : now - std::chrono::milliseconds(static_cast<std::int64_t>(*idle));
        // The count arrives a few milliseconds after the compositor took it, a little differently each time:
        // an instant within a second after the last one is the same input, not a new one.
        if (*last && at > **last && at - **last < std::chrono::seconds(1)) at = **last;
        *last = at;
        return {InputReading::Kind::Told, at};
    };
}

// Reads that look for the compositor again while there is none: it may come up after the agent (a start at
// login), and until it does nothing tells when the member last acted.
std::function<InputReading()> looking_reads(IdleSourceProbe probe, MonotonicClock clock, BootClockFn boot_clock) {
    struct Looking {
        IdleSourceProbe probe;
        MonotonicClock clock;
        BootClockFn boot_clock;
        Instant next_look;
        std::function<InputReading()> found;
    };
    auto looking = std::make_shared<Looking>();
    looking->next_look = clock() + kSourceLookInterval;
    looking->probe = std::move(probe);
    looking->clock = std::move(clock);
    looking->boot_clock = std::move(boot_clock);
    return [looking]() -> InputReading {
        Looking& l = *looking;
        if (l.found) return l.found();
        Instant now = l.clock();
        if (now < l.next_look) return {};
        l.next_look = now + kSourceLookInterval;
        std::string why;
        platform::IdleTimeSource source = l.probe.choose(&why);
        if (source != platform::IdleTimeSource::GnomeIdleMonitor && source != platform::IdleTimeSource::ScreenSaver) {
            OV_DEBUG(kTarget, "{}", why);
            return {};
        }
        OV_INFO(kTarget, "{} (found after the start); time away counts from now", why);
        l.found = compositor_reads(l.probe.reader(source), l.boot_clock);
        // The bus connection of the looks is not needed any more.
        l.probe = {};
        return l.found();
    };
}

}  // namespace

IdleSourceProbe desktop_idle_source_probe() {
    return {platform::idle_time_source_chooser(), platform::compositor_idle_reader, platform::input_feed_available};
}

std::function<InputReading()> last_input_reader(IdleSourceProbe probe, MonotonicClock clock, BootClockFn boot_clock) {
    std::string why;
    platform::IdleTimeSource source = probe.choose(&why);
    switch (source) {
    case platform::IdleTimeSource::InputFeed:
        if (probe.input_feed_available()) {
            OV_INFO(kTarget, "{}", why);
            return nullptr;
        }
        OV_WARN(kTarget, "X11 session whose display doesn't give the input feed XInput 2.2; idle detection is off");
        return [] { return InputReading{}; };
    case platform::IdleTimeSource::NoSource:
        OV_WARN(kTarget, "{}; the compositor is looked for again every {}s", why, kSourceLookInterval.count());
        return looking_reads(std::move(probe), std::move(clock), std::move(boot_clock));
    case platform::IdleTimeSource::GnomeIdleMonitor:
    case platform::IdleTimeSource::ScreenSaver:
        break;
    }
    OV_INFO(kTarget, "{}", why);
    return compositor_reads(probe.reader(source), std::move(boot_clock));
}

std::function<InputReading()> desktop_last_input() {
    return last_input_reader(desktop_idle_source_probe(), steady_now, BootClock::now);
}

}  // namespace ov::agent
