#include "util.h"

#include "log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <pthread.h>
#include <system_error>
#include <ctime>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace ov {

namespace {

// Decodes one UTF-8 sequence at `i`; answers its length, or 0 when it is not well formed.
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t* code = nullptr) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    std::size_t len;
    char32_t cp;
    if (b0 < 0x80) {
        if (code) *code = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    if (code) *code = cp;
    return len;
}

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8_sequence(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = utf8_sequence(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    // Leading: walk forward over whole code points.
    std::size_t start = 0;
    while (start < text.size()) {
        char32_t cp;
        std::size_t n = utf8_sequence(text, start, &cp);
        if (n == 0 || !is_unicode_whitespace(cp)) break;
        start += n;
    }
    // Trailing: find the last code point that is not white space.
    std::size_t end = start;
    for (std::size_t i = start; i < text.size();) {
        char32_t cp;
        std::size_t n = utf8_sequence(text, i, &cp);
        if (n == 0) n = 1, cp = 0xFFFD;
        i += n;
        if (!is_unicode_whitespace(cp)) end = i;
    }
    return text.substr(start, end - start);
}

std::string to_lower_unicode(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string strip_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

std::string join_path(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string parent_path(const std::string& path) {
    auto end = path.find_last_not_of('/');
    if (end == std::string::npos) return "";
    auto slash = path.rfind('/', end);
    if (slash == std::string::npos) return "";
    auto keep = path.find_last_not_of('/', slash);
    return keep == std::string::npos ? "/" : path.substr(0, keep + 1);
}

std::string os_error_text(int error_number) {
    char buf[256];
    const char* text = strerror_r(error_number, buf, sizeof buf);
    return format("{} (os error {})", text, error_number);
}

std::optional<std::string> create_dirs(const std::string& path, unsigned mode) {
    if (path.empty()) return std::nullopt;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::nullopt;
        return os_error_text(EEXIST);
    }
    std::string parent = parent_path(path);
    if (!parent.empty() && parent != path) {
        if (auto err = create_dirs(parent, mode)) return err;
    }
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return os_error_text(errno);
    return std::nullopt;
}

namespace {

// `fd` is an open folder; every entry is opened relative to it without following links, so nothing outside
// the folder can be reached through a name inside it.
void tighten_entries(int fd, int depth) {
    int listing = ::dup(fd);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    uid_t me = ::geteuid();
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        int child = ::openat(fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (child < 0) continue;  // a link (ELOOP), or nothing this user may open
        struct stat st{};
        if (::fstat(child, &st) == 0 && st.st_uid == me) {
            if (S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600) {
                ::fchmod(child, 0600);
            } else if (S_ISDIR(st.st_mode)) {
                if ((st.st_mode & 07777) != 0700) ::fchmod(child, 0700);
                if (depth < 8) tighten_entries(child, depth + 1);
            }
        }
        ::close(child);
    }
    ::closedir(dir);
}

}  // namespace

namespace {

bool is_link(int folder, const char* name) {
    struct stat st{};
    return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

std::variant<int, std::string> open_own_folder(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        // Refused for a link, the kernel says "Not a directory": say what it is.
        if ((error == ENOTDIR || error == ELOOP) && is_link(AT_FDCWD, path.c_str()))
            return path + " is a link, which is not followed";
        return os_error_text(error);
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        return os_error_text(error);
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return path + " belongs to another user";
    }
    return fd;
}

std::variant<int, std::string> open_own_file(const std::string& path, int flags, unsigned mode) {
    std::string folder_path = parent_path(path);
    auto folder = open_own_folder(folder_path.empty() ? "." : folder_path);
    if (auto* why = std::get_if<std::string>(&folder)) return *why;
    int dir = std::get<int>(folder);
    std::string name = path.substr(folder_path.empty() ? 0 : path.find_last_of('/') + 1);
    // Non-blocking: a pipe put in the file's place must not hold the caller up.
    int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, mode);
    std::optional<std::string> why;
    if (fd < 0) {
        int error = errno;
        why = error == ELOOP && is_link(dir, name.c_str()) ? path + " is a link, which is not followed"
                                                            : os_error_text(error);
    } else {
        struct stat st{};
        if (::fstat(fd, &st) != 0)
            why = os_error_text(errno);
        else if (!S_ISREG(st.st_mode))
            why = path + " is not a regular file";
        else if (st.st_uid != ::geteuid())
            why = path + " belongs to another user";
        if (why) ::close(fd);
    }
    ::close(dir);
    if (why) return *why;
    return fd;
}

std::optional<std::string> tighten_private_folder(const std::string& path) {
    auto opened = open_own_folder(path);
    if (auto* why = std::get_if<std::string>(&opened)) return *why;
    int fd = std::get<int>(opened);
    struct stat st{};
    int error = ::fstat(fd, &st) != 0 ? errno : 0;
    if (error) {
        ::close(fd);
        return os_error_text(error);
    }
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        error = errno;
        ::close(fd);
        return os_error_text(error);
    }
    tighten_entries(fd, 0);
    ::close(fd);
    return std::nullopt;
}

SaveFile::~SaveFile() { save_file_abort(*this); }

std::optional<std::string> save_file_open(SaveFile& file, const std::string& target) {
    save_file_abort(file);
    std::string temp = target + ".tmp-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return os_error_text(errno);
    file.target = target;
    file.temp = std::move(temp);
    file.fd = fd;
    return std::nullopt;
}

std::optional<std::string> save_file_append(SaveFile& file, std::string_view bytes) {
    if (file.fd < 0) return os_error_text(EBADF);
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(file.fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error_text(errno);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

std::optional<std::string> save_file_commit(SaveFile& file) {
    if (file.fd < 0) return os_error_text(EBADF);
    auto fail = [&](int err) {
        save_file_abort(file);
        return std::optional<std::string>(os_error_text(err));
    };
    if (::fsync(file.fd) != 0) return fail(errno);
    int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) return fail(errno);
    if (::rename(file.temp.c_str(), file.target.c_str()) != 0) return fail(errno);
    file.temp.clear();
    // The rename itself lives in the folder: without this a power cut can bring the old file back.
    std::string folder = parent_path(file.target);
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

void save_file_abort(SaveFile& file) {
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
    if (!file.temp.empty()) ::unlink(file.temp.c_str());
    file.temp.clear();
}

void remove_stale_temporaries(const std::string& folder, std::string_view prefix) {
    int dir_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return;
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return;
    }
    auto mkstemp_letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
        std::string_view letters = name.substr(prefix.size());
        if (!std::all_of(letters.begin(), letters.end(), mkstemp_letter)) continue;
        // In a folder others may write to, a look-alike may be someone else's, or a link to what is not ours.
        struct stat st{};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) stale.emplace_back(name);
    }
    for (const auto& name : stale) ::unlinkat(dir_fd, name.c_str(), 0);
    ::closedir(dir);
}

void remove_stale_save_files(const std::string& target) {
    auto slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    remove_stale_temporaries(folder, target.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp-");
}

std::optional<std::string> replace_file(const std::string& path, std::string_view bytes) {
    SaveFile file;
    if (auto error = save_file_open(file, path)) return error;
    if (auto error = save_file_append(file, bytes)) return error;
    return save_file_commit(file);
}

std::optional<std::string> read_whole_file(const std::string& path, int* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return std::nullopt;
    }
    std::string out;
    char buf[16384];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

bool path_exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

namespace {
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

std::string_view utf8_prefix_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    while (end > 0 && is_continuation_byte(text[end])) --end;
    return text.substr(0, end);
}

std::string_view utf8_prefix_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
        ++end;
        while (end < text.size() && is_continuation_byte(text[end])) ++end;
    }
    return text.substr(0, end);
}

bool spawn_named_thread(const std::string& name, std::function<void()> body) {
    try {
        std::thread([name, body = std::move(body)] {
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            try {
                body();
            } catch (const std::exception& e) {
                OV_ERROR("orvane_agent_lib", "Thread {} failed: {}", name, e.what());
            } catch (...) {
                OV_ERROR("orvane_agent_lib", "Thread {} failed", name);
            }
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

BootClock::time_point BootClock::now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

std::uint64_t unix_millis_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {

int base64_url_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16 | static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                          static_cast<std::uint8_t>(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (std::size_t rest = bytes.size() - i) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_url_decode(std::string_view text, bool padded) {
    if (padded) {
        if (text.size() % 4 != 0) return std::nullopt;
        std::size_t pads = 0;
        while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
        text.remove_suffix(pads);
        // Padding only makes up the last group: "xx==" and "xxx=", never a whole group or a missing one.
        if (pads != (4 - text.size() % 4) % 4) return std::nullopt;
    }
    // A lone character carries fewer than 8 bits: no byte can end there.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v = base64_url_value(c);
        if (v < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    if ((bits & ((1u << count) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace ov
