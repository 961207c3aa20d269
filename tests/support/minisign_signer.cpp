#include "support/minisign_signer.h"

#include <cstdio>
#include <sodium.h>
#include <stdexcept>

namespace ov::test {

namespace {

void ready() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
}

std::string key_id_hex(const std::array<std::uint8_t, 8>& id) {
    std::string out;
    char digits[3];
    for (int i = 7; i >= 0; --i) {
        std::snprintf(digits, sizeof digits, "%02X", id[static_cast<std::size_t>(i)]);
        out += digits;
    }
    return out;
}

std::string bytes_of(const auto& array) { return std::string(reinterpret_cast<const char*>(array.data()), array.size()); }

}  // namespace

std::string base64_text(std::string_view bytes) {
    ready();
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

MinisignKeyPair make_minisign_key_pair() {
    ready();
    MinisignKeyPair pair{};
    randombytes_buf(pair.key_id.data(), pair.key_id.size());
    crypto_sign_keypair(pair.public_key.data(), pair.secret_key.data());
    return pair;
}

MinisignKeyPair with_key_id(MinisignKeyPair pair, const std::array<std::uint8_t, 8>& key_id) {
    pair.key_id = key_id;
    return pair;
}

std::string minisign_public_key_text(const MinisignKeyPair& pair) {
    std::string file = "untrusted comment: minisign public key " + key_id_hex(pair.key_id) + "\n" +
                       base64_text("Ed" + bytes_of(pair.key_id) + bytes_of(pair.public_key)) + "\n";
    return base64_text(file);
}

std::string minisign_signature(const MinisignKeyPair& pair, std::string_view bytes, std::string_view trusted_comment,
                               std::string_view algorithm) {
    ready();
    std::string message(bytes);
    if (algorithm == "ED") {
        unsigned char digest[64];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                           nullptr, 0);
        message.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    std::array<std::uint8_t, 64> signature;
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), pair.secret_key.data());
    std::string global_message = bytes_of(signature) + std::string(trusted_comment);
    std::array<std::uint8_t, 64> global;
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), pair.secret_key.data());
    return "untrusted comment: signature from minisign secret key\n" +
           base64_text(std::string(algorithm) + bytes_of(pair.key_id) + bytes_of(signature)) + "\n" +
           "trusted comment: " + std::string(trusted_comment) + "\n" + base64_text(bytes_of(global)) + "\n";
}

std::string update_signature(const MinisignKeyPair& pair, std::string_view bytes, std::string_view version) {
    return minisign_signature(pair, bytes, "version:" + std::string(version) + " file:orvane-agent");
}

std::string with_trusted_comment(const std::string& signature_text, std::string_view comment) {
    auto start = signature_text.find("trusted comment: ", signature_text.find('\n'));
    auto end = signature_text.find('\n', start);
    return signature_text.substr(0, start) + "trusted comment: " + std::string(comment) + signature_text.substr(end);
}

}  // namespace ov::test
