// The operating system's current time zone.
#pragma once

#include <optional>
#include <string>

namespace ov::platform {

// The zone's name ("Europe/Paris"), read afresh at every call; nullopt when it can't be read, is empty or is
// longer than 64 bytes.
std::optional<std::string> system_time_zone();

}  // namespace ov::platform
