// Checks update packages against a minisign public key: Ed25519 over the BLAKE2b-512 digest of the file
// ("ED" signatures), with the global signature binding the trusted comment. Plain libsodium, no display.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ov::shell {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id;
    std::array<std::uint8_t, 32> public_key;
};

// Reads the one-line Base64 of a minisign public-key file (its comment line and its key line); answers the
// key or why it can't be used.
std::variant<MinisignKey, std::string> parse_minisign_key(std::string_view base64_key_file);

// Verifies the file at `path` against the text of its .minisig file. nullopt when both the signature and
// the global signature hold for this key; otherwise why the file is refused.
std::optional<std::string> verify_minisign_file(const MinisignKey& key, const std::string& path,
                                                std::string_view signature_text);

// The trusted comment of a signature whose global signature holds for this key: believable before the file
// is at hand, since the global signature binds it to the file's signature. Otherwise why not.
struct TrustedComment {
    std::string text;
};
std::variant<TrustedComment, std::string> verified_trusted_comment(const MinisignKey& key,
                                                                   std::string_view signature_text);

// Standard Base64 with padding, strict; nullopt for anything else.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace ov::shell
