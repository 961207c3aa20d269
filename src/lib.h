// Start-up of the agent: from the process entry to the running event loop and back out of it.
#pragma once

#include <string>

namespace ov {

inline constexpr const char* kAppVersion = "1.0.3";
inline constexpr const char* kAppIdentifier = "com.orvane.agent";

// A log file larger than this is deleted at start-up; no copy is kept.
inline constexpr long long kMaxLogBytes = 5LL * 1024 * 1024;

// Deletes the file when its size exceeds kMaxLogBytes; every failure is ignored.
void remove_oversized_log(const std::string& path);

// Writes the two records of a start-up without an HTTP client and answers the exit status.
int fail_without_http_client(const std::string& error);

// Opens /dev/null in place of any closed descriptor 0-2, ignores SIGPIPE and names the thread "main".
void prepare_process();

// Whether the program was asked to let WebKitWebDriver drive window "main": "--automation" among the
// arguments, in a development build only. A release build ignores every argument.
bool automation_requested(int argc, char** argv);

// Runs the agent; answers the process's exit status.
int run(int argc, char** argv);

}  // namespace ov
