#include "shell/minisign.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sodium.h>
#include <unistd.h>
#include <vector>

#include "util.h"

namespace ov::shell {

namespace {

constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

// The file's lines without their "\n" (and a "\r" before it, as files written on Windows carry).
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// BLAKE2b-512 of the file, read in pieces so a large package needs no large buffer. On failure `error` holds
// the errno value.
std::optional<std::array<unsigned char, 64>> file_digest(const std::string& path, int& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 64);
    std::vector<unsigned char> buffer(64 * 1024);
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            ok = false;
            break;
        }
        crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    std::array<unsigned char, 64> digest;
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    if (!sodium_ready() || text.empty()) return std::nullopt;
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

std::variant<MinisignKey, std::string> parse_minisign_key(std::string_view base64_key_file) {
    if (!sodium_ready()) return std::string("the signature library could not start");
    auto file = base64_decode(base64_key_file);
    if (!file) return std::string("the public key is not Base64");
    auto lines = lines_of(*file);
    if (lines.size() < 2) return std::string("the public key has no key line");
    auto key_line = base64_decode(lines[1]);
    if (!key_line || key_line->size() != kKeyLineBytes) return std::string("the public key line is malformed");
    if (key_line->compare(0, 2, "Ed") != 0) return std::string("the public key is not an Ed25519 key");
    MinisignKey key;
    std::memcpy(key.key_id.data(), key_line->data() + 2, key.key_id.size());
    std::memcpy(key.public_key.data(), key_line->data() + 10, key.public_key.size());
    return key;
}

namespace {

struct SignatureParts {
    std::string signature_line;  // algorithm, key id, signature of the file's digest
    std::string trusted;         // the trusted comment
    std::string global;          // signature of that signature and the comment
};

std::variant<SignatureParts, std::string> signature_parts(const MinisignKey& key, std::string_view signature_text) {
    if (!sodium_ready()) return std::string("the signature library could not start");
    auto lines = lines_of(signature_text);
    if (lines.size() < 4) return std::string("the signature is incomplete");
    auto signature_line = base64_decode(lines[1]);
    if (!signature_line || signature_line->size() != kSignatureLineBytes)
        return std::string("the signature line is malformed");
    // Only the pre-hashed form: the legacy "Ed" form signs the whole file in memory.
    if (signature_line->compare(0, 2, "ED") != 0) return std::string("the signature algorithm is not supported");
    if (std::memcmp(signature_line->data() + 2, key.key_id.data(), key.key_id.size()) != 0)
        return std::string("the signature was made with another key");
    if (lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix)
        return std::string("the signature has no trusted comment");
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) return std::string("the global signature is malformed");
    return SignatureParts{std::move(*signature_line), std::string(lines[2].substr(kTrustedPrefix.size())),
                          std::move(*global)};
}

const unsigned char* file_signature(const SignatureParts& parts) {
    return reinterpret_cast<const unsigned char*>(parts.signature_line.data() + 10);
}

std::optional<std::string> check_global_signature(const MinisignKey& key, const SignatureParts& parts) {
    std::string signed_comment(reinterpret_cast<const char*>(file_signature(parts)), crypto_sign_BYTES);
    signed_comment.append(parts.trusted);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(parts.global.data()),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), key.public_key.data()) != 0)
        return std::string("the trusted comment signature does not match");
    return std::nullopt;
}

}  // namespace

std::optional<std::string> verify_minisign_file(const MinisignKey& key, const std::string& path,
                                                std::string_view signature_text) {
    auto parts = signature_parts(key, signature_text);
    if (auto* error = std::get_if<std::string>(&parts)) return *error;
    const SignatureParts& signature = std::get<SignatureParts>(parts);
    int error = 0;
    auto digest = file_digest(path, error);
    if (!digest) return format("the package could not be read: {}", os_error_text(error));
    if (crypto_sign_verify_detached(file_signature(signature), digest->data(), digest->size(), key.public_key.data()) != 0)
        return std::string("the package signature does not match");
    return check_global_signature(key, signature);
}

std::variant<TrustedComment, std::string> verified_trusted_comment(const MinisignKey& key,
                                                                   std::string_view signature_text) {
    auto parts = signature_parts(key, signature_text);
    if (auto* error = std::get_if<std::string>(&parts)) return *error;
    const SignatureParts& signature = std::get<SignatureParts>(parts);
    if (auto refused = check_global_signature(key, signature)) return *refused;
    return TrustedComment{signature.trusted};
}

}  // namespace ov::shell
