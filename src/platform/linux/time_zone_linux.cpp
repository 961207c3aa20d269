// The zone comes from TZ when set, else from where /etc/localtime points, else from /etc/timezone.
#include "platform/time_zone.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "util.h"

namespace ov::platform {

namespace {

// A zone file path names its zone by what follows "zoneinfo/"; any other text is the name itself.
std::string zone_of(std::string text) {
    auto at = text.rfind("zoneinfo/");
    if (at != std::string::npos) text = text.substr(at + 9);
    return text;
}

std::optional<std::string> checked(std::string name) {
    name = std::string(trim_unicode_whitespace(name));
    if (name.empty() || name.size() > 64 || !is_valid_utf8(name)) return std::nullopt;
    return name;
}

}  // namespace

std::optional<std::string> system_time_zone() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string value = tz;
        if (value.front() == ':') value.erase(0, 1);
        return checked(zone_of(value));
    }
    char target[PATH_MAX];
    ssize_t n = ::readlink("/etc/localtime", target, sizeof target - 1);
    if (n > 0) {
        std::string link(target, static_cast<std::size_t>(n));
        if (link.find("zoneinfo/") != std::string::npos) return checked(zone_of(link));
    }
    int error = 0;
    if (auto text = read_whole_file("/etc/timezone", &error)) {
        auto line = text->substr(0, text->find('\n'));
        return checked(line);
    }
    return std::nullopt;
}

}  // namespace ov::platform
