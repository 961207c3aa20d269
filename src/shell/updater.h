// Software update on Linux: the check against the update endpoint, the download of a signed package (the new
// program file) beside the program, its minisign verification, the atomic replacement of the program file
// and the restart into it. Plain C++ over libcurl and libsodium: it tests without a display.
#pragma once

#include <cstdint>
#include <elf.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/bridge.h"
#include "shell/embedded_config.h"
#include "shell/worker_pool.h"

namespace ov::shell {

// Where updates come from and the key they are checked with. A development build may take both from
// OV_UPDATE_URL (scheme, host and port; https, or http on a loopback host) and OV_UPDATE_PUBLIC_KEY.
struct UpdateSource {
    std::string endpoint;    // with its placeholders
    std::string public_key;  // Base64 of a minisign public-key file
    bool dev_build = false;  // http is then allowed towards a loopback host
};

// The embedded settings with the development overrides applied; an unusable value gets one warning and the
// embedded one holds. A release build reads neither variable.
UpdateSource update_source(const UpdateSettings& embedded,
                           const std::function<std::optional<std::string>(const char*)>& env, bool dev_build);

// Whether the transport may fetch this address: https, or (development build) http on 127.0.0.1, localhost
// or [::1].
bool update_url_allowed(std::string_view url, bool dev_build);

// Numeric comparison of "major.minor.patch" texts ("1.0.10" is newer than "1.0.9"); false when either is not
// of that form.
bool version_newer(std::string_view candidate, std::string_view current);

// The version a package's trusted comment names: its one "version:" field among fields separated by blanks
// or tabs, as in "version:1.0.4 file:orvane-agent". nullopt when it names none, or more than one.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// The processor an update package must be built for: this build's own (its ELF machine number).
#if defined(__x86_64__)
inline constexpr std::uint16_t kPackageMachine = EM_X86_64;
#elif defined(__aarch64__)
inline constexpr std::uint16_t kPackageMachine = EM_AARCH64;
#else
#error "no ELF machine number for this processor"
#endif

// Largest check answer and package taken; past them the transfer stops and the operation fails.
inline constexpr std::size_t kMaxCheckAnswerBytes = 64 * 1024;
inline constexpr std::uint64_t kMaxPackageBytes = 256ull * 1024 * 1024;

struct UpdateOffer {
    std::string version;
    std::string notes;
    std::string url;
    std::string signature;  // the text of the package's .minisig file
};

// nullopt: no update; otherwise the offer, or why the check failed.
using CheckResult = std::variant<std::optional<UpdateOffer>, std::string>;

// Reads the endpoint's answer: 204 is no update; 200 carries {"version", "notes", "url", "signature" (Base64
// of the .minisig text)}, and a version not newer than the current one is no update. Any other status or
// body, or a url the transport would refuse, fails the check. The signature's binding to the version is
// checked by the download, which holds the key.
CheckResult read_check_answer(long status, std::string_view body, std::string_view current_version, bool dev_build);

inline constexpr const char* kSessionOpenRefusal = "An update can't be installed while a session is open";

struct Updater {
    UpdateSource source;
    std::string current_version;
    // The program file the update replaces, as /proc/self/exe named it at start-up; one that was deleted or
    // replaced before start reads "… (deleted)" and is never written to.
    std::string program_path;
    std::uint64_t max_package_bytes = kMaxPackageBytes;

    std::mutex mutex;  // held through each operation: check, download and install never overlap
    std::optional<UpdateOffer> last_offer;
    struct Pending {
        std::string version;
        std::string path;  // verified package beside the program
        std::string signature;
    };
    std::optional<Pending> pending;

    Updater() = default;
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;
    ~Updater();  // a package downloaded but never installed goes with it
};

// Asks the endpoint (15 s in all); remembers an offer for the download.
CheckResult check_for_update(Updater& updater);

// Downloads the offer of the last check, which must carry this version, into a unique temporary file beside
// the program and verifies it, then checks that it is a program for this machine (a 64-bit ELF executable of
// kPackageMachine); it becomes the pending update. A signature whose trusted comment does not name the
// offered version is refused before any byte is fetched. Any failure removes the file.
std::optional<std::string> download_update(Updater& updater, const std::string& version);

// Replaces the program file with the pending package: refused with nothing pending, while a session is open,
// when the package no longer verifies for its version or is not a program for this machine; on every failure
// the old program stays and the package goes.
std::optional<std::string> install_update(Updater& updater, bool session_open);

// Removes a package that was downloaded but not installed, unless an operation is running; for the end of
// the run, when no restart will install it.
void discard_pending_update(Updater& updater);

// Removes the downloads that runs killed before their install left beside the program (this user's own
// regular files named as the download names them). For the start, while no other agent of this user runs.
void remove_stale_downloads(const std::string& program_path);

// The window-shell operations the page reaches the updater with.
bool is_update_operation(std::string_view operation);

struct UpdateServices {
    std::function<bool()> session_open;  // blocking; runs on a worker thread
    std::function<void()> restart;       // does not return when it works
};

// "updater:check" answers null or {version, currentVersion, notes}; "updater:download" {version} answers null
// once the package is verified; "updater:install" null once the program file is replaced; "process:restart"
// never answers. The network work runs on the pool, the restart on the caller's (event-loop) thread.
void run_update_operation(const std::shared_ptr<Updater>& updater, const UpdateServices& services, WorkerPool& pool,
                          const std::string& operation, const Json& args, Respond respond);

// Marks every descriptor above 2 close-on-exec, then replaces the process image with the program, the
// arguments (the program name first) and the environment given. Answers only when that failed, with why.
std::string exec_program(const std::string& program_path, const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment);

}  // namespace ov::shell
