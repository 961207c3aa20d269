// A tracking controller built directly for tests of the tracker's pieces: data files in a test folder, the
// given client, a meter of its own without an input feed whose member is always at the keyboard, and a clock
// that moves only when told.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "agent/controller.h"
#include "agent/counted_time.h"

namespace ov::test {

class TempDir;

std::shared_ptr<agent::AgentController> controller_for(const TempDir& dir,
                                                       std::shared_ptr<client::ApiClient> client = nullptr);

// The controller's adopted session id, read under its lock.
std::optional<std::string> current_session_id(agent::AgentController& controller);

// The boot clock steps with the monotonic one, and on its own for the time the machine slept.
struct SteppedClock {
    agent::Instant now{std::chrono::hours(1)};
    std::chrono::nanoseconds slept{0};
    agent::MonotonicClock fn() {
        return [this] { return now; };
    }
    BootInstant boot() const { return BootInstant(now.time_since_epoch() + slept); }
    agent::BootClockFn boot_fn() {
        return [this] { return boot(); };
    }
};

}  // namespace ov::test
