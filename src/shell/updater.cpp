#include "shell/updater.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "client/http.h"
#include "log.h"
#include "shell/minisign.h"
#include "util.h"

namespace ov::shell {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::shell::updater";
constexpr long kCheckTimeoutMs = 15000;
constexpr long kConnectTimeoutMs = 15000;
constexpr long kLowSpeedBytes = 1024;  // per second; slower than this for kLowSpeedSeconds aborts
constexpr long kLowSpeedSeconds = 30;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The authority of "scheme://authority/…" without any user part; "" when there is none.
std::string_view host_and_port(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    auto at = rest.rfind('@');
    return at == std::string_view::npos ? rest : rest.substr(at + 1);
}

std::string_view host_of(std::string_view url) {
    std::string_view authority = host_and_port(url);
    if (starts_with(authority, "[")) {
        auto close = authority.find(']');
        return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

bool is_loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

bool is_loopback_http(std::string_view url) { return starts_with(url, "http://") && is_loopback_host(host_of(url)); }

// "https://host[:port]" with nothing after it but an optional "/"; the development base URL.
std::optional<std::string> base_of(std::string_view value, bool dev_build) {
    std::string text(trim_unicode_whitespace(value));
    text = strip_trailing_slashes(text);
    if (!update_url_allowed(text, dev_build)) return std::nullopt;
    std::string_view authority = host_and_port(text);
    std::string_view scheme = starts_with(text, "https://") ? "https://" : "http://";
    if (authority.empty() || text.size() != scheme.size() + authority.size()) return std::nullopt;
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    return text;
}

std::optional<std::array<unsigned long, 3>> version_numbers(std::string_view text) {
    std::array<unsigned long, 3> parts{};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t start = at;
        unsigned long value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + static_cast<unsigned long>(text[at] - '0');
            if (value > 1'000'000'000) return std::nullopt;
            ++at;
        }
        if (at == start) return std::nullopt;
        parts[static_cast<std::size_t>(i)] = value;
        if (i < 2) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
    }
    if (at != text.size()) return std::nullopt;
    return parts;
}

// The URL without its query and fragment, which may carry access tokens of the download host.
std::string_view loggable_host(std::string_view url) { return host_of(url); }

struct CurlHandle {
    CURL* curl = curl_easy_init();
    ~CurlHandle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

// The transport rule: https with the peer and host checked; a development build also takes plain http to a
// loopback host. Redirects may only lead to https.
void restrict_transport(CURL* curl, const std::string& url, bool dev_build, char* error) {
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, dev_build && is_loopback_http(url) ? "http" : "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
}

std::string transfer_error(CURLcode code, const char* error) {
    return error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
}

// "64 KiB", "256 MiB", or bytes for a limit that is neither.
std::string size_text(std::uint64_t bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return format("{} MiB", bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0) return format("{} KiB", bytes / 1024);
    return format("{} bytes", bytes);
}

// A transfer's destination with the most it may take; past that the transfer stops. curl also refuses an
// announced length over the limit before the body, but a body without one is counted here.
struct Sink {
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    bool over_limit = false;
    std::string* text = nullptr;  // a body collected in memory, or
    int fd = -1;                  // one written to a file

    void bound(CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Sink::take);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    }

    bool too_large(CURLcode code) const { return over_limit || code == CURLE_FILESIZE_EXCEEDED; }
    std::string too_large_text(std::string_view what) const {
        return format("{} is larger than {}", what, size_text(limit));
    }

    static std::size_t take(char* data, std::size_t size, std::size_t count, void* user) {
        auto* sink = static_cast<Sink*>(user);
        std::size_t total = size * count;
        if (total > sink->limit - sink->received) {
            sink->over_limit = true;
            return 0;  // aborts the transfer
        }
        sink->received += total;
        if (sink->text) {
            sink->text->append(data, total);
            return total;
        }
        for (std::size_t done = 0; done < total;) {
            ssize_t n = ::write(sink->fd, data + done, total - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return 0;
            }
            done += static_cast<std::size_t>(n);
        }
        return total;
    }
};

std::variant<MinisignKey, std::string> update_key(const UpdateSource& source) {
    auto key = parse_minisign_key(source.public_key);
    if (auto* error = std::get_if<std::string>(&key)) return format("the update key is unusable: {}", *error);
    return key;
}

// The signature must name the version it is offered for: the genuine package of an older release, offered
// again under a newer number, is refused.
std::optional<std::string> check_signed_version(const MinisignKey& key, const std::string& signature,
                                                const std::string& version) {
    auto comment = verified_trusted_comment(key, signature);
    if (auto* error = std::get_if<std::string>(&comment)) return *error;
    auto named = signed_version(std::get<TrustedComment>(comment).text);
    if (!named) return std::string("the signature names no version");
    if (*named != version) return format("the signature is for version {}, not {}", *named, version);
    return std::nullopt;
}

std::optional<std::string> verify_package(const UpdateSource& source, const std::string& path,
                                          const std::string& signature, const std::string& version) {
    auto key = update_key(source);
    if (auto* error = std::get_if<std::string>(&key)) return *error;
    if (auto refused = verify_minisign_file(std::get<MinisignKey>(key), path, signature)) return refused;
    return check_signed_version(std::get<MinisignKey>(key), signature, version);
}

// Where a download goes: the program's folder, and the start of its name, to which mkstemp adds six
// characters.
struct DownloadPlace {
    std::string folder;
    std::string prefix;
};

DownloadPlace download_place(const std::string& program_path) {
    std::string folder = parent_path(program_path);
    std::string name = program_path.substr(folder.empty() ? 0 : folder.size() + 1);
    return {folder.empty() ? "." : folder, format(".{}.update-", name)};
}

constexpr unsigned char kByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

// Why the file open at `fd` is not a program this build can run, or nullopt when it is one: a 64-bit ELF
// executable (fixed or position-independent) in this machine's byte order for kPackageMachine. The release
// key also signs the builds for other processors: one of those renamed over the program would fail to start
// at every login, with nothing left to update it.
std::optional<std::string> foreign_program(int fd) {
    Elf64_Ehdr header{};
    ssize_t n;
    do {
        n = ::pread(fd, &header, sizeof header, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return os_error_text(errno);
    auto got = static_cast<std::size_t>(n);
    if (got < EI_NIDENT || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return std::string("it is not an ELF file");
    if (header.e_ident[EI_CLASS] != ELFCLASS64) return std::string("it is not a 64-bit program");
    if (header.e_ident[EI_DATA] != kByteOrder) return std::string("its byte order is not this machine's");
    if (got < sizeof header) return std::string("its ELF header is cut short");
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN) return std::string("it is not an executable");
    if (header.e_machine != kPackageMachine)
        return format("it is built for ELF machine {}, not {}", header.e_machine, kPackageMachine);
    return std::nullopt;
}

std::optional<std::string> foreign_program_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return os_error_text(errno);
    auto foreign = foreign_program(fd);
    ::close(fd);
    return foreign;
}

void forget_pending(Updater& updater) {
    if (updater.pending) ::unlink(updater.pending->path.c_str());
    updater.pending.reset();
}

std::optional<std::string> sync_folder(const std::string& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error_text(errno);
    int result = ::fsync(fd);
    int error = errno;
    ::close(fd);
    if (result != 0) return os_error_text(error);
    return std::nullopt;
}

}  // namespace

UpdateSource update_source(const UpdateSettings& embedded,
                           const std::function<std::optional<std::string>(const char*)>& env, bool dev_build) {
    UpdateSource source{embedded.endpoint, embedded.public_key, dev_build};
    if (!dev_build) return source;
    if (auto value = env("OV_UPDATE_URL"); value && !value->empty()) {
        if (auto base = base_of(*value, true)) {
            // Scheme, host and port change; the path with its placeholders stays.
            std::string_view embedded_authority = host_and_port(embedded.endpoint);
            auto path_at = embedded.endpoint.find(embedded_authority) + embedded_authority.size();
            source.endpoint = *base + embedded.endpoint.substr(path_at);
        } else {
            OV_WARN(kTarget, "Ignoring OV_UPDATE_URL: it must be https://host[:port] (http only on a loopback host)");
        }
    }
    if (auto value = env("OV_UPDATE_PUBLIC_KEY"); value && !value->empty()) {
        std::string key(trim_unicode_whitespace(*value));
        if (key.size() == 152 && std::holds_alternative<MinisignKey>(parse_minisign_key(key))) {
            source.public_key = key;
        } else {
            OV_WARN(kTarget, "Ignoring OV_UPDATE_PUBLIC_KEY: it is not a minisign public key");
        }
    }
    return source;
}

bool update_url_allowed(std::string_view url, bool dev_build) {
    if (starts_with(url, "https://")) return !host_of(url).empty();
    return dev_build && is_loopback_http(url);
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
    constexpr std::string_view kField = "version:";
    std::optional<std::string> found;
    while (!trusted_comment.empty()) {
        auto start = trusted_comment.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        trusted_comment.remove_prefix(start);
        std::string_view field = trusted_comment.substr(0, trusted_comment.find_first_of(" \t"));
        trusted_comment.remove_prefix(field.size());
        if (field.substr(0, kField.size()) != kField) continue;
        if (found) return std::nullopt;
        found = std::string(field.substr(kField.size()));
    }
    if (found && found->empty()) return std::nullopt;
    return found;
}

bool version_newer(std::string_view candidate, std::string_view current) {
    auto a = version_numbers(candidate);
    auto b = version_numbers(current);
    return a && b && *a > *b;
}

CheckResult read_check_answer(long status, std::string_view body, std::string_view current_version, bool dev_build) {
    if (status == 204) return std::optional<UpdateOffer>{};
    if (status != 200) return format("the update service answered {}", status);
    auto json = client::parse_json(body);
    if (!json || !json->is_object()) return std::string("the update answer is not a JSON object");
    const std::string* version = client::json_string(*json, "version");
    const std::string* url = client::json_string(*json, "url");
    const std::string* signature = client::json_string(*json, "signature");
    const std::string* notes = client::json_string(*json, "notes");
    if (!version || !version_numbers(*version)) return std::string("the update answer has no usable version");
    if (!version_newer(*version, current_version)) return std::optional<UpdateOffer>{};
    if (!url) return std::string("the update answer has no url");
    if (!update_url_allowed(*url, dev_build)) return std::string("the update url is not an https address");
    if (!signature) return std::string("the update answer has no signature");
    auto signature_text = base64_decode(*signature);
    if (!signature_text) return std::string("the update signature is not Base64");
    return std::optional<UpdateOffer>{UpdateOffer{*version, notes ? *notes : "", *url, std::move(*signature_text)}};
}

Updater::~Updater() { forget_pending(*this); }

CheckResult check_for_update(Updater& updater) {
    std::lock_guard lock(updater.mutex);
    std::string url = update_request_url({updater.source.endpoint, updater.source.public_key}, kUpdateTarget,
                                         kUpdateArch, updater.current_version);
    if (!update_url_allowed(url, updater.source.dev_build)) return std::string("the update endpoint is not https");
    CurlHandle handle;
    if (!handle.curl) return std::string("could not create a transfer handle");
    char error[CURL_ERROR_SIZE] = {0};
    std::string body;
    restrict_transport(handle.curl, url, updater.source.dev_build, error);
    curl_easy_setopt(handle.curl, CURLOPT_TIMEOUT_MS, kCheckTimeoutMs);
    Sink sink{.limit = kMaxCheckAnswerBytes, .text = &body};
    sink.bound(handle.curl);
    CURLcode code = curl_easy_perform(handle.curl);
    CheckResult result;
    if (code != CURLE_OK) {
        result = sink.too_large(code) ? sink.too_large_text("the update answer")
                                      : format("no answer: {}", transfer_error(code, error));
    } else {
        long status = 0;
        curl_easy_getinfo(handle.curl, CURLINFO_RESPONSE_CODE, &status);
        result = read_check_answer(status, body, updater.current_version, updater.source.dev_build);
    }
    if (auto* failed = std::get_if<std::string>(&result)) OV_WARN(kTarget, "Update check failed: {}", *failed);
    if (auto* offer = std::get_if<std::optional<UpdateOffer>>(&result)) {
        updater.last_offer = *offer;
        if (*offer) OV_INFO(kTarget, "Update {} offered from {}", (*offer)->version, loggable_host((*offer)->url));
        else OV_INFO(kTarget, "No update for {}", updater.current_version);
    }
    return result;
}

std::optional<std::string> download_update(Updater& updater, const std::string& version) {
    std::lock_guard lock(updater.mutex);
    if (!updater.last_offer || updater.last_offer->version != version)
        return format("version {} was not offered by the last check", version);
    const UpdateOffer offer = *updater.last_offer;
    if (updater.pending && updater.pending->version == version) return std::nullopt;
    forget_pending(updater);
    auto key = update_key(updater.source);
    std::optional<std::string> refused = std::get_if<std::string>(&key)
                                             ? std::get<std::string>(key)
                                             : check_signed_version(std::get<MinisignKey>(key), offer.signature, version);
    if (refused) {
        std::string why = format("the update signature is refused: {}", *refused);
        OV_WARN(kTarget, "Update {} download failed: {}", version, why);
        return why;
    }

    DownloadPlace place = download_place(updater.program_path);
    std::string temp = join_path(place.folder, place.prefix + "XXXXXX");
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return format("no temporary file beside the program: {}", os_error_text(errno));
    auto fail = [&](std::string why) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        OV_WARN(kTarget, "Update {} download failed: {}", version, why);
        return std::optional<std::string>(std::move(why));
    };

    OV_INFO(kTarget, "Downloading update {} from {}", version, loggable_host(offer.url));
    CurlHandle handle;
    if (!handle.curl) return fail("could not create a transfer handle");
    char error[CURL_ERROR_SIZE] = {0};
    restrict_transport(handle.curl, offer.url, updater.source.dev_build, error);
    curl_easy_setopt(handle.curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(handle.curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl_easy_setopt(handle.curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    Sink sink{.limit = updater.max_package_bytes, .fd = fd};
    sink.bound(handle.curl);
    CURLcode code = curl_easy_perform(handle.curl);
    if (code != CURLE_OK)
        return fail(sink.too_large(code) ? sink.too_large_text("the package")
                                         : format("the download failed: {}", transfer_error(code, error)));
    long status = 0;
    curl_easy_getinfo(handle.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return fail(format("the download answered {}", status));
    if (::fsync(fd) != 0) return fail(os_error_text(errno));
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(os_error_text(errno));
    if (auto refused = verify_package(updater.source, temp, offer.signature, version))
        return fail(format("the package does not verify: {}", *refused));
    if (auto foreign = foreign_program_file(temp))
        return fail(format("the package is not a program for this machine: {}", *foreign));
    updater.pending = Updater::Pending{version, temp, offer.signature};
    OV_INFO(kTarget, "Update {} downloaded and verified", version);
    return std::nullopt;
}

std::optional<std::string> install_update(Updater& updater, bool session_open) {
    std::lock_guard lock(updater.mutex);
    if (!updater.pending) return std::string("no update has been downloaded");
    if (session_open) return std::string(kSessionOpenRefusal);
    Updater::Pending pending = *updater.pending;
    auto fail = [&](std::string why) {
        forget_pending(updater);
        OV_WARN(kTarget, "Update {} was not installed: {}", pending.version, why);
        return std::optional<std::string>(std::move(why));
    };
    const std::string& program = updater.program_path;
    if (program.empty() || program.ends_with(" (deleted)"))
        return fail("the program file is no longer where the agent started from");
    struct stat current{};
    if (::stat(program.c_str(), &current) != 0) return fail(format("the program file: {}", os_error_text(errno)));
    // Checked again: the file sat in the program's folder since the download.
    if (auto refused = verify_package(updater.source, pending.path, pending.signature, pending.version))
        return fail(format("the package no longer verifies: {}", *refused));

    int fd = ::open(pending.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(os_error_text(errno));
    if (auto foreign = foreign_program(fd)) {
        ::close(fd);
        return fail(format("the package is not a program for this machine: {}", *foreign));
    }
    bool ready = ::fchmod(fd, current.st_mode & 07777) == 0 && ::fsync(fd) == 0;
    int error = errno;
    ::close(fd);
    if (!ready) return fail(os_error_text(error));
    if (::rename(pending.path.c_str(), program.c_str()) != 0) return fail(os_error_text(errno));
    updater.pending.reset();
    if (auto synced = sync_folder(parent_path(program)))
        OV_WARN(kTarget, "The program folder was not flushed after the update: {}", *synced);
    OV_INFO(kTarget, "Update {} installed", pending.version);
    return std::nullopt;
}

void discard_pending_update(Updater& updater) {
    std::unique_lock lock(updater.mutex, std::try_to_lock);
    if (lock.owns_lock()) forget_pending(updater);
}

void remove_stale_downloads(const std::string& program_path) {
    if (program_path.empty() || program_path.ends_with(" (deleted)")) return;
    DownloadPlace place = download_place(program_path);
    remove_stale_temporaries(place.folder, place.prefix);
}

bool is_update_operation(std::string_view operation) {
    return operation == "updater:check" || operation == "updater:download" || operation == "updater:install" ||
           operation == "process:restart";
}

void run_update_operation(const std::shared_ptr<Updater>& updater, const UpdateServices& services, WorkerPool& pool,
                          const std::string& operation, const Json& args, Respond respond) {
    if (operation == "process:restart") {
        // Never answered: the process image is replaced, or the process ends.
        if (services.restart) services.restart();
        return;
    }
    std::function<Outcome()> work;
    if (operation == "updater:check") {
        work = [updater] {
            CheckResult result = check_for_update(*updater);
            if (auto* error = std::get_if<std::string>(&result)) return Outcome::reject(*error);
            const auto& offer = std::get<std::optional<UpdateOffer>>(result);
            if (!offer) return Outcome::resolve(nullptr);
            Json answer;
            answer["version"] = offer->version;
            answer["currentVersion"] = updater->current_version;
            answer["notes"] = offer->notes;
            return Outcome::resolve(std::move(answer));
        };
    } else if (operation == "updater:download") {
        auto version = args.find("version");
        if (version == args.end() || !version->is_string()) {
            respond(Outcome::reject(argument_error(operation, "version", "expected a string")));
            return;
        }
        work = [updater, wanted = version->get<std::string>()] {
            if (auto error = download_update(*updater, wanted)) return Outcome::reject(*error);
            return Outcome::resolve(nullptr);
        };
    } else if (operation == "updater:install") {
        work = [updater, session_open = services.session_open] {
            if (auto error = install_update(*updater, session_open && session_open())) return Outcome::reject(*error);
            return Outcome::resolve(nullptr);
        };
    } else {
        respond(Outcome::reject(format("{} is not supported by this window shell", operation)));
        return;
    }
    Respond answer = respond;
    bool queued = pool.submit([work = std::move(work), respond = std::move(respond)] {
        try {
            respond(work());
        } catch (const std::exception& e) {
            respond(Outcome::reject(std::string(e.what())));
        }
    });
    if (!queued) answer(Outcome::reject("no thread could be started for the update"));
}

std::string exec_program(const std::string& program_path, const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment) {
    // Whatever a library opened without the flag must not reach the new image: it binds the same port and
    // socket again.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    auto pointers = [](const std::vector<std::string>& texts) {
        std::vector<char*> out;
        for (const auto& text : texts) out.push_back(const_cast<char*>(text.c_str()));
        out.push_back(nullptr);
        return out;
    };
    std::vector<char*> args = pointers(argv);
    std::vector<char*> env = pointers(environment);
    ::execve(program_path.c_str(), args.data(), env.data());
    return os_error_text(errno);
}

}  // namespace ov::shell
