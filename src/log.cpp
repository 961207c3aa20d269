#include "log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace ov::log {

namespace {

struct Logger {
    Filter filter;
    Level max_level = Level::Info;
    int fd = 2;
    bool colour = false;
    std::mutex write_lock;
};

// The one global of the program: set once, never freed, so records written during exit stay safe.
std::atomic<Logger*> g_logger{nullptr};

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

const char* level_colour(Level level) {
    switch (level) {
        case Level::Error: return "\x1b[1m\x1b[31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[32m";
        case Level::Debug: return "\x1b[34m";
        default: return "\x1b[36m";
    }
}

bool target_matches(std::string_view target, std::string_view prefix) {
    return target.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<Level> parse_level(std::string_view name) {
    std::string l = lower(name);
    if (l == "off") return Level::Off;
    if (l == "error") return Level::Error;
    if (l == "warn") return Level::Warn;
    if (l == "info") return Level::Info;
    if (l == "debug") return Level::Debug;
    if (l == "trace") return Level::Trace;
    return std::nullopt;
}

const char* level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        default: return "OFF";
    }
}

Filter Filter::parse(std::string_view spec) {
    Filter f;
    std::size_t start = 0;
    while (start <= spec.size()) {
        auto comma = spec.find(',', start);
        std::string_view part = spec.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                   : comma - start);
        while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) part.remove_prefix(1);
        while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.remove_suffix(1);
        if (!part.empty()) {
            auto eq = part.find('=');
            if (eq == std::string_view::npos) {
                if (auto level = parse_level(part))
                    f.directives.push_back({"", *level});
                else
                    f.directives.push_back({std::string(part), Level::Trace});
            } else if (part.find('=', eq + 1) == std::string_view::npos) {
                if (auto level = parse_level(part.substr(eq + 1)))
                    f.directives.push_back({std::string(part.substr(0, eq)), *level});
                // A directive with an unknown level is dropped; the rest still apply.
            }
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // Nothing usable in the text: only errors pass, as with an empty filter.
    if (f.directives.empty()) f.directives.push_back({"", Level::Error});
    return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives) {
        if (!target_matches(target, d.target)) continue;
        if (!best || d.target.size() >= best->target.size()) best = &d;
    }
    if (!best) return false;
    return level != Level::Off && static_cast<int>(level) <= static_cast<int>(best->level);
}

Level Filter::max_level() const {
    Level m = Level::Off;
    for (const auto& d : directives)
        if (static_cast<int>(d.level) > static_cast<int>(m)) m = d.level;
    return m;
}

std::string format_record(std::time_t when, Level level, std::string_view target, std::string_view message,
                          bool colour) {
    std::tm tm{};
    gmtime_r(&when, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);

    std::string name = level_name(level);
    name.resize(5, ' ');

    std::string line;
    line.reserve(message.size() + target.size() + 48);
    line += colour ? "\x1b[90m[\x1b[0m" : "[";
    line += stamp;
    line += ' ';
    if (colour) {
        line += level_colour(level);
        line += name;
        line += "\x1b[0m";
    } else {
        line += name;
    }
    line += ' ';
    line += target;
    line += colour ? "\x1b[90m]\x1b[0m " : "] ";
    for (char c : message) {
        line += c;
        if (c == '\n') line += "    ";
    }
    line += '\n';
    return line;
}

Settings settings_from_env(std::optional<std::string> file) {
    Settings s;
    const char* spec = std::getenv("OV_LOG");
    s.filter = Filter::parse(spec && is_valid_utf8(spec) ? spec : "info");
    if (const char* style = std::getenv("OV_LOG_STYLE")) s.style = style;
    s.file = std::move(file);
    return s;
}

bool install(const Settings& settings) {
    auto* logger = new Logger;
    logger->filter = settings.filter;
    logger->max_level = settings.filter.max_level();
    int fd = -1;
    if (settings.file) fd = ::open(settings.file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        logger->fd = fd;
        logger->colour = settings.style && *settings.style == "always";
    } else {
        logger->fd = 2;
        if (settings.style && *settings.style == "always")
            logger->colour = true;
        else if (settings.style && *settings.style == "never")
            logger->colour = false;
        else
            logger->colour = ::isatty(2) == 1;
    }
    Logger* expected = nullptr;
    if (!g_logger.compare_exchange_strong(expected, logger)) {
        if (fd >= 0) ::close(fd);
        delete logger;
        return false;
    }
    return true;
}

bool enabled(Level level, std::string_view target) {
    Logger* logger = g_logger.load(std::memory_order_acquire);
    if (!logger || static_cast<int>(level) > static_cast<int>(logger->max_level)) return false;
    return logger->filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
    Logger* logger = g_logger.load(std::memory_order_acquire);
    if (!logger) return;
    std::string line = format_record(std::time(nullptr), level, target, message, logger->colour);
    std::lock_guard lock(logger->write_lock);
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(logger->fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace ov::log
