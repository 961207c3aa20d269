// The real Secret Service (run by with-keyring.sh on a private bus with an unlocked gnome-keyring).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "auth/tokens.h"
#include "platform/keychain.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov::auth {
namespace {

std::string command_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 512> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
    ::pclose(pipe);
    return out;
}

TEST(KeychainIntegrationTest, SaveLoadMoveAndClear) {
    test::TempDir dir;
    TokenStore store{dir.file("agent-store.json"), platform::system_credential_store()};
    const StorePayload old{"old.id.token", "old-refresh", "dev-1", "secret-1"};
    test::write_file(store.legacy_file, payload_to_json(old));

    EXPECT_EQ(load_token_store(store), old);
    EXPECT_FALSE(path_exists(store.legacy_file)) << "moved into the keychain";
    EXPECT_EQ(command_output("secret-tool lookup service com.orvane.agent account tokens"), payload_to_json(old));

    const StorePayload fresh{"new.id.token", "new-refresh", "dev-2", "secret-2"};
    ASSERT_TRUE(save_token_store(store, fresh));
    EXPECT_EQ(load_token_store(store), fresh);
    EXPECT_EQ(command_output("secret-tool lookup service com.orvane.agent account tokens"), payload_to_json(fresh));
    EXPECT_EQ(command_output("secret-tool search --all service com.orvane.agent account tokens 2>&1 | grep -c '^\\[/'"),
              "1\n")
        << "one item, replaced in place";

    clear_token_store(store);
    EXPECT_EQ(load_token_store(store), StorePayload{});
    EXPECT_EQ(command_output("secret-tool lookup service com.orvane.agent account tokens"), "");
    clear_token_store(store);  // nothing left: no error
}

// An entry of the agent's service and account that another program stored (here secret-tool, under another
// schema) is not left beside the agent's own: a read could find either.
TEST(KeychainIntegrationTest, OneEntryRemainsWhoeverStoredTheOthers) {
    test::TempDir dir;
    TokenStore store{dir.file("agent-store.json"), platform::system_credential_store()};
    // Stored under another schema name: a write of the agent's does not replace it.
    auto store_elsewhere = [](const StorePayload& payload) {
        std::string command = "printf '%s' '" + payload_to_json(payload) +
                              "' | secret-tool store --label=elsewhere service com.orvane.agent account tokens "
                              "xdg:schema org.example.Other";
        ASSERT_EQ(std::system(command.c_str()), 0);
    };
    auto entries = [] {
        return command_output("secret-tool search --all service com.orvane.agent account tokens 2>&1 | grep -c '^\\[/'");
    };
    const StorePayload expired{"expired.id.token", "refresh-1", "dev-1", "secret-1"};
    const StorePayload refreshed{"refreshed.id.token", "refresh-2", "dev-1", "secret-1"};
    store_elsewhere(expired);
    ASSERT_TRUE(save_token_store(store, refreshed));
    EXPECT_EQ(entries(), "1\n");
    EXPECT_EQ(command_output("secret-tool lookup service com.orvane.agent account tokens"), payload_to_json(refreshed));
    EXPECT_EQ(load_token_store(store), refreshed);

    // Two entries (left by an earlier version): the one changed last is read. The keychain counts in seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const StorePayload later{"later.id.token", "refresh-3", "dev-1", "secret-1"};
    store_elsewhere(later);
    ASSERT_EQ(entries(), "2\n");
    EXPECT_EQ(load_token_store(store), later);
    clear_token_store(store);
    EXPECT_EQ(entries(), "0\n");
}

}  // namespace
}  // namespace ov::auth
