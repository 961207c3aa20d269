// WebKit's memory allocator as the agent runs it, in its own process and in its web process.
#pragma once

#include <cstdint>

namespace ov::shell {

// The two settings of the loaded WebKit's scavenger, the allocator thread that gives freed memory back to
// the system: how often it wakes while there is freed memory to look at, and how long freed memory must have
// stayed unused to go back. Null where the loaded WebKit has no such setting (or no WebKit is loaded).
struct ScavengerSettings {
    double* period_ms = nullptr;
    std::uint64_t* unused_for_ns = nullptr;
};

ScavengerSettings loaded_scavenger_settings();

// Makes the scavenger wake once a minute and give back what stayed unused for two minutes, and answers
// whether it did. Only settings still at the values this was measured against change: another WebKit may give
// them other meanings.
bool slow_scavenger(const ScavengerSettings& settings);

// Both, for the calling process: the agent's start and its web process extension call it.
bool slow_webkit_scavenger();

// The folder beside the program that holds the web process extension.
inline constexpr const char* kWebExtensionsFolder = "web-extensions";

}  // namespace ov::shell
