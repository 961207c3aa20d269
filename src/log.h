// The process-wide logger: one line per record, written in one piece, to the log file or standard error.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util.h"

namespace ov::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::optional<Level> parse_level(std::string_view name);
const char* level_name(Level level);

// A level filter in the "info,orvane_agent_lib::client=debug" syntax: a bare level sets the default,
// "target=level" sets it for a target and everything below it, a bare target allows all its records.
// The longest matching target wins.
struct Filter {
    struct Directive {
        std::string target;  // empty for the default
        Level level;
    };
    std::vector<Directive> directives;

    static Filter parse(std::string_view spec);
    bool enabled(Level level, std::string_view target) const;
    Level max_level() const;
};

// One record as it stands in the file; `colour` wraps the level and the brackets in ANSI codes.
std::string format_record(std::time_t when, Level level, std::string_view target, std::string_view message,
                          bool colour);

struct Settings {
    Filter filter;
    std::optional<std::string> file;  // append to this file; standard error when unset or it can't be opened
    std::optional<std::string> style;  // "always", "never" or anything else
};

// Settings from the environment: filter from OV_LOG (default "info"), style from OV_LOG_STYLE.
Settings settings_from_env(std::optional<std::string> file);

// Installs the process-wide logger. Answers false, and changes nothing, when one is already installed.
bool install(const Settings& settings);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

}  // namespace ov::log

#define OV_LOG_AT(level, target, ...)                                        \
    do {                                                                     \
        if (::ov::log::enabled(level, target))                               \
            ::ov::log::write(level, target, ::ov::format(__VA_ARGS__));      \
    } while (0)

#define OV_ERROR(target, ...) OV_LOG_AT(::ov::log::Level::Error, target, __VA_ARGS__)
#define OV_WARN(target, ...) OV_LOG_AT(::ov::log::Level::Warn, target, __VA_ARGS__)
#define OV_INFO(target, ...) OV_LOG_AT(::ov::log::Level::Info, target, __VA_ARGS__)
#define OV_DEBUG(target, ...) OV_LOG_AT(::ov::log::Level::Debug, target, __VA_ARGS__)
#define OV_TRACE(target, ...) OV_LOG_AT(::ov::log::Level::Trace, target, __VA_ARGS__)
