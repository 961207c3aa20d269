// Signs update packages the way minisign does, with a key pair made at test time, and builds the tampered
// forms the verifier must refuse.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ov::test {

struct MinisignKeyPair {
    std::array<std::uint8_t, 8> key_id;
    std::array<std::uint8_t, 32> public_key;
    std::array<std::uint8_t, 64> secret_key;
};

MinisignKeyPair make_minisign_key_pair();

// The same key id over another Ed25519 key: a forger who copied the trusted key's id.
MinisignKeyPair with_key_id(MinisignKeyPair pair, const std::array<std::uint8_t, 8>& key_id);

// One line of Base64 of the public-key file (its comment line and its key line), 152 characters.
std::string minisign_public_key_text(const MinisignKeyPair& pair);

// The .minisig text for these bytes: a prehashed "ED" signature; `algorithm` "Ed" writes the legacy form
// (signing the bytes themselves).
std::string minisign_signature(const MinisignKeyPair& pair, std::string_view bytes,
                               std::string_view trusted_comment = "timestamp:1765700000\tfile:orvane-agent",
                               std::string_view algorithm = "ED");

// The signature of an update package as releases are signed: the trusted comment names the version the
// package is offered as ("version:1.0.4 file:orvane-agent").
std::string update_signature(const MinisignKeyPair& pair, std::string_view bytes, std::string_view version);

// The signature text with its trusted comment line changed and the global signature left as it was.
std::string with_trusted_comment(const std::string& signature_text, std::string_view comment);

// Standard Base64 with padding.
std::string base64_text(std::string_view bytes);

}  // namespace ov::test
