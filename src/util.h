// Small helpers shared by every module: text formatting, UTF-8 checks, paths and whole-file replacement.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

namespace ov {

namespace detail {
template <typename T>
void append_value(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        out += std::string_view(value);
    } else {
        std::ostringstream s;
        s << value;
        out += s.str();
    }
}

inline void format_into(std::string& out, std::string_view pattern) { out += pattern; }

template <typename T, typename... Rest>
void format_into(std::string& out, std::string_view pattern, const T& value, const Rest&... rest) {
    auto at = pattern.find("{}");
    if (at == std::string_view::npos) {
        out += pattern;
        return;
    }
    out += pattern.substr(0, at);
    append_value(out, value);
    format_into(out, pattern.substr(at + 2), rest...);
}
}  // namespace detail

// Replaces each "{}" in the pattern with the next value, in order; booleans read as true/false.
template <typename... Args>
std::string format(std::string_view pattern, const Args&... args) {
    std::string out;
    out.reserve(pattern.size() + 32);
    detail::format_into(out, pattern, args...);
    return out;
}

bool is_valid_utf8(std::string_view text);

// Bytes that are not valid UTF-8 become U+FFFD, so a path can always be shown as text.
std::string to_utf8_lossy(std::string_view bytes);

// The longest prefix of at most `max_bytes` bytes that does not end inside a UTF-8 sequence.
std::string_view utf8_prefix_bytes(std::string_view text, std::size_t max_bytes);

// The first `count` characters (code points) of UTF-8 text, or all of it when it is shorter.
std::string_view utf8_prefix_chars(std::string_view text, std::size_t count);

// Trims white space in the Unicode sense (the White_Space property) from both ends of UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

// Full Unicode lower-casing of UTF-8 text in the root locale, whatever the process locale says: "İ" becomes
// "i" + U+0307 and a final sigma becomes "ς". Bytes that are not valid UTF-8 come out as U+FFFD.
std::string to_lower_unicode(std::string_view text);

// Removes every trailing "/", one after another.
std::string strip_trailing_slashes(std::string text);

// Appends a file name to a folder, inserting "/" only when the folder does not already end with one.
std::string join_path(const std::string& folder, const std::string& name);

// The folder part of a path ("" when it has none).
std::string parent_path(const std::string& path);

// The text the system gives for an errno value, with its number, as "Permission denied (os error 13)".
std::string os_error_text(int error_number);

// Creates a folder and its missing parents with the given mode; answers an error text on failure.
std::optional<std::string> create_dirs(const std::string& path, unsigned mode);

// Opens a folder of this user's own without following a link to it (O_RDONLY | O_DIRECTORY): the descriptor,
// or why not: "<path> is a link, which is not followed", "<path> belongs to another user", or the system's
// error text.
std::variant<int, std::string> open_own_folder(const std::string& path);

// Opens a regular file of this user's own inside a folder of this user's own, following a link at neither
// place (`flags` are open(2) flags; with O_CREAT a missing file is made with `mode`): the descriptor, or why
// not, in the words of open_own_folder, or "<path> is not a regular file".
std::variant<int, std::string> open_own_file(const std::string& path, int flags, unsigned mode = 0600);

// Brings a private folder that exists with looser modes back to 0700, with 0700 for its sub-folders and 0600
// for its files, touching only entries owned by this user and following no link (a link inside the folder
// stays as it is, and so does whatever it points to). Answers an error text when the folder itself can't be
// opened; entries that can't be changed are passed over.
std::optional<std::string> tighten_private_folder(const std::string& path);

// A file being written whole in pieces: a unique sibling temporary file ("<target>.tmp-XXXXXX", mode 0600)
// that replaces the target only on commit, so readers see the old content or the new one, never a part.
// Dropping one that was neither committed nor aborted aborts it.
struct SaveFile {
    std::string target;
    std::string temp;
    int fd = -1;

    SaveFile() = default;
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;
    ~SaveFile();
};

// Creates the temporary sibling; answers an error text when it can't be made.
std::optional<std::string> save_file_open(SaveFile& file, const std::string& target);
std::optional<std::string> save_file_append(SaveFile& file, std::string_view bytes);
// Flushes the temporary file to disk, renames it over the target and flushes the folder. On failure the
// temporary file is removed and the target keeps its old content.
std::optional<std::string> save_file_commit(SaveFile& file);
// Removes the temporary file; the target is untouched.
void save_file_abort(SaveFile& file);

// Removes the temporary files a process killed while writing left in a folder: those named `prefix` and six
// letters or digits (as mkstemp fills them in) that are regular files of this user's own. Links (not
// followed), folders and other users' files stay. Only for the one process that makes such files.
void remove_stale_temporaries(const std::string& folder, std::string_view prefix);

// Removes the temporary siblings of a target ("<target>.tmp-" and six characters) that a process killed while
// writing left behind, in the words of remove_stale_temporaries. Only for the one process that writes the
// target.
void remove_stale_save_files(const std::string& target);

// Writes the bytes through a SaveFile. Answers an error text on failure.
std::optional<std::string> replace_file(const std::string& path, std::string_view bytes);

// Reads a whole file; nullopt with the errno value in `error` when it can't be opened or read.
std::optional<std::string> read_whole_file(const std::string& path, int* error);

// Whether the file status of a path can be read (links followed).
bool path_exists(const std::string& path);

// Starts a detached thread with a name (cut to the 15 bytes Linux keeps). A body that throws is logged and
// ends only its thread. Answers false, and runs nothing, when the thread cannot be started.
bool spawn_named_thread(const std::string& name, std::function<void()> body);

// Wall-clock milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t unix_millis_now();

// CLOCK_BOOTTIME: like the monotonic clock, but it runs on while the machine sleeps, so time away measured on
// it includes a suspend.
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};
using BootInstant = BootClock::time_point;

// a + b, held at the largest count instead of wrapping.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Standard Base64 ("+" and "/"), padded with "=".
std::string base64_encode(std::string_view bytes);

// Strict URL-safe Base64 ("-" and "_"): without padding when `padded` is false, with canonical "=" padding
// when it is true. The unused low bits of the last character must be zero. Anything else answers nullopt.
std::optional<std::string> base64_url_decode(std::string_view text, bool padded);

}  // namespace ov
