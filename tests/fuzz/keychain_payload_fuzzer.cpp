// The stored sign-in: the keychain's secret and the older token file, read through the token store as the
// agent reads them at start. A payload the reader takes writes back as text that reads as the same payload.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "auth/tokens.h"
#include "fuzz/support.h"
#include "support/memory_keychain.h"
#include "support/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ov;
    fuzz::prepare_process();
    std::string text(reinterpret_cast<const char*>(data), size);

    std::string error;
    auto parsed = auth::payload_from_json(text, &error);

    auto keychain = std::make_shared<test::MemoryKeychain>();
    auth::TokenStore store{fuzz::private_home() + "/agent-store.json", keychain};
    std::filesystem::remove(store.legacy_file);
    keychain->set_secret(auth::kKeychainService, auth::kKeychainAccount, text);
    auth::StorePayload from_keychain = auth::load_token_store(store);
    if (parsed && from_keychain != *parsed) fuzz::fail("the keychain's secret and its text read differently");

    // The older file, moved into the keychain when it reads.
    keychain = std::make_shared<test::MemoryKeychain>();
    store.store = keychain;
    test::write_file(store.legacy_file, text);
    auth::StorePayload from_file = auth::load_token_store(store);
    if (parsed && from_file != *parsed) fuzz::fail("the older file and its text read differently");

    if (!parsed) return 0;
    std::string written = auth::payload_to_json(*parsed);
    auto again = auth::payload_from_json(written, &error);
    if (!again) fuzz::fail("a written payload does not read back: " + error);
    if (*again != *parsed) fuzz::fail("a written payload reads back as another payload");
    return 0;
}
