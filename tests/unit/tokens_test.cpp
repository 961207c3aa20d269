#include <gtest/gtest.h>

#include "auth/tokens.h"
#include "log.h"
#include "state.h"
#include "support/memory_keychain.h"
#include "support/temp_dir.h"

namespace ov::auth {
namespace {

// Every record of this program goes to one file; each test reads what it added.
class TokensTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        log_dir_ = new test::TempDir;
        log::Settings settings;
        settings.filter = log::Filter::parse("info");
        settings.file = log_dir_->file("agent.log");
        log::install(settings);
    }

    void SetUp() override {
        log_start_ = test::read_file(log_dir_->file("agent.log")).size();
        keychain_ = std::make_shared<test::MemoryKeychain>();
        store_.legacy_file = dir_.file("agent-store.json");
        store_.store = keychain_;
    }

    std::string new_log() const { return test::read_file(log_dir_->file("agent.log")).substr(log_start_); }
    std::optional<std::string> stored() const { return keychain_->secret("com.orvane.agent", "tokens"); }
    void store_secret(const std::string& s) { keychain_->set_secret("com.orvane.agent", "tokens", s); }

    static test::TempDir* log_dir_;
    std::size_t log_start_ = 0;
    test::TempDir dir_;
    std::shared_ptr<test::MemoryKeychain> keychain_;
    TokenStore store_;
};

test::TempDir* TokensTest::log_dir_ = nullptr;

const StorePayload kFull{"id.token.x", "refresh-1", "dev-1", "secret-1"};

TEST_F(TokensTest, PayloadIsCompactInMemberOrder) {
    EXPECT_EQ(payload_to_json(kFull),
              R"({"idToken":"id.token.x","refreshToken":"refresh-1","deviceId":"dev-1","agentSecret":"secret-1"})");
    EXPECT_EQ(payload_to_json({}), R"({"idToken":"","refreshToken":"","deviceId":"","agentSecret":""})");
    EXPECT_EQ(payload_to_json({"a\"b", "é", "", ""}), R"({"idToken":"a\"b","refreshToken":"é","deviceId":"","agentSecret":""})");
}

TEST_F(TokensTest, PayloadReadingRules) {
    const std::vector<std::pair<std::string, std::optional<StorePayload>>> cases = {
        {R"({"idToken":"i","refreshToken":"r"})", StorePayload{"i", "r", "", ""}},
        {R"({"agentSecret":"s","deviceId":"d","refreshToken":"r","idToken":"i","other":[1]})", StorePayload{"i", "r", "d", "s"}},
        {R"({"idToken":"i"})", std::nullopt},
        {R"({"idToken":"i","refreshToken":"r","deviceId":null})", std::nullopt},
        {R"({"idToken":"i","refreshToken":5})", std::nullopt},
        {R"({"idToken":"i","refreshToken":"r","idToken":"j"})", std::nullopt},
        {R"({"idToken":"i","refreshToken":"r"} x)", std::nullopt},
        {std::string(R"({"idToken":"i","refreshToken":"r"})") + '\0' + " x", std::nullopt},
        {R"(["idToken"])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        std::string error;
        auto got = payload_from_json(text, &error);
        EXPECT_EQ(got, expected) << text;
        if (!expected) {
            EXPECT_FALSE(error.empty()) << text;
        }
    }
}

TEST_F(TokensTest, SaveAndLoadThroughTheKeychainLeaveTheOlderFileAlone) {
    test::write_file(store_.legacy_file, payload_to_json({"old", "old", "", ""}));
    ASSERT_TRUE(save_token_store(store_, kFull));
    EXPECT_EQ(stored(), payload_to_json(kFull));
    EXPECT_EQ(load_token_store(store_), kFull);
    EXPECT_TRUE(path_exists(store_.legacy_file)) << "a readable keychain entry never touches the older file";
    EXPECT_EQ(new_log(), "");
}

TEST_F(TokensTest, OlderFileMovesIntoTheKeychainOnlyAfterASuccessfulSave) {
    test::write_file(store_.legacy_file, R"({"idToken":"i","refreshToken":"r","deviceId":"d"})");
    keychain_->set_faults({.write = "keyring locked"});
    StorePayload expected{"i", "r", "d", ""};
    EXPECT_EQ(load_token_store(store_), expected);
    EXPECT_TRUE(path_exists(store_.legacy_file)) << "kept for the next try";
    EXPECT_NE(new_log().find("WARN  orvane_agent_lib::auth::tokens] Could not write token store to OS credential store: keyring locked"),
              std::string::npos);

    keychain_->set_faults({});
    EXPECT_EQ(load_token_store(store_), expected);
    EXPECT_FALSE(path_exists(store_.legacy_file));
    EXPECT_EQ(stored(), payload_to_json(expected));
}

TEST_F(TokensTest, UnreadableEntryIsReplacedByTheOlderFile) {
    store_secret(R"({"idToken":"i","refreshToken":"r","deviceId":null})");
    test::write_file(store_.legacy_file, payload_to_json(kFull));
    EXPECT_EQ(load_token_store(store_), kFull);
    EXPECT_EQ(stored(), payload_to_json(kFull));
    EXPECT_FALSE(path_exists(store_.legacy_file));
    std::string log = new_log();
    EXPECT_NE(log.find("] Could not parse token store from OS credential store: "), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(TokensTest, UnreadablePayloadsNeverPutTheirTokensInTheLog) {
    const std::string id_token = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJtZW1iZXItNDIiLCJleHAiOjQxMDI0NDQ4MDB9.c2lnbmVkLWJ5LXRoZS1zZXJ2aWNl";
    const std::string refresh = "AMf-vBxRefreshTokenThatMustStaySecret0123456789";
    const std::string whole = payload_to_json({id_token, refresh, "dev-1", "secret-1"});
    struct Case {
        const char* name;
        std::string text;
        std::string why;  // what the log says after the colon
    } cases[] = {
        {"cut inside the identity token", whole.substr(0, 80), "syntax error at byte 81"},
        {"cut inside the refresh token", whole.substr(0, 150), "syntax error at byte 151"},
        {"an escape the reader refuses", R"({"refreshToken":")" + refresh + R"(\q"})", "syntax error at byte 66"},
        {"a control character", R"({"idToken":")" + id_token + "\x01\"}", "syntax error at byte 111"},
        {"bytes after the object", whole + " " + refresh, "syntax error at byte 223"},
    };
    for (const auto& c : cases) {
        store_secret(c.text);
        test::write_file(store_.legacy_file, c.text);
        EXPECT_EQ(load_token_store(store_), StorePayload{}) << c.name;
        std::string log = new_log();
        log_start_ += log.size();
        EXPECT_NE(log.find("] Could not parse token store from OS credential store: " + c.why + "\n"), std::string::npos)
            << c.name << "\n" << log;
        EXPECT_NE(log.find("] Could not parse legacy token file: " + c.why + "\n"), std::string::npos) << c.name << "\n" << log;
        // Not even a piece of either token.
        for (const std::string* secret : {&id_token, &refresh})
            for (std::size_t at = 0; at + 8 <= secret->size(); ++at)
                ASSERT_EQ(log.find(secret->substr(at, 8)), std::string::npos) << c.name << "\n" << log;
    }
}

TEST_F(TokensTest, NothingStoredIsSilent) {
    EXPECT_EQ(load_token_store(store_), StorePayload{});
    clear_token_store(store_);
    EXPECT_EQ(new_log(), "");
}

TEST_F(TokensTest, BrokenOlderFileIsKeptAndLogged) {
    test::write_file(store_.legacy_file, "{broken");
    EXPECT_EQ(load_token_store(store_), StorePayload{});
    EXPECT_TRUE(path_exists(store_.legacy_file));
    EXPECT_NE(new_log().find("] Could not parse legacy token file: "), std::string::npos);

    ::unlink(store_.legacy_file.c_str());
    ASSERT_EQ(::mkdir(store_.legacy_file.c_str(), 0700), 0);
    EXPECT_EQ(load_token_store(store_), StorePayload{});
    EXPECT_NE(new_log().find("] Could not read legacy token file: Is a directory (os error 21)"), std::string::npos) << new_log();
}

TEST_F(TokensTest, StoreFailuresAreLoggedWithTheirTexts) {
    keychain_->set_faults({.open = "no secret service"});
    EXPECT_FALSE(save_token_store(store_, kFull));
    std::string log = new_log();
    auto first = log.find("WARN  orvane_agent_lib::auth::tokens] OS credential store unavailable: no secret service\n");
    auto second = log.find("WARN  orvane_agent_lib::auth::tokens] No OS credential store available; tokens were not persisted\n");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);

    keychain_->set_faults({.read = "bus error"});
    EXPECT_EQ(load_token_store(store_), StorePayload{});
    EXPECT_NE(new_log().find("] Could not read token store from OS credential store: bus error"), std::string::npos);
}

TEST_F(TokensTest, ClearRemovesEntryAndOlderFileEvenWhenTheKeychainFails) {
    store_secret(payload_to_json(kFull));
    test::write_file(store_.legacy_file, "x");
    clear_token_store(store_);
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_FALSE(path_exists(store_.legacy_file));

    store_secret(payload_to_json(kFull));
    test::write_file(store_.legacy_file, "x");
    keychain_->set_faults({.remove = "denied"});
    clear_token_store(store_);
    EXPECT_NE(new_log().find("] Could not clear token store: denied"), std::string::npos);
    EXPECT_FALSE(path_exists(store_.legacy_file));
}

TEST_F(TokensTest, RefreshedTokensAreSavedWithTheHeldCredentialAndFailuresWarnThePage) {
    AgentConfig config;
    auto state = make_app_state(config, std::make_shared<client::HttpClient>(), keychain_, 0);
    std::vector<std::string> warnings;
    state->warning_listeners->append([&](std::string t) { warnings.push_back(t); });
    TokensRefreshed callback{"dev-1", "secret-1", state};

    callback("new.id.token", "new-refresh");
    EXPECT_EQ(stored(), payload_to_json({"new.id.token", "new-refresh", "dev-1", "secret-1"}));
    EXPECT_TRUE(warnings.empty());

    keychain_->set_faults({.write = "locked"});
    callback("newer.id.token", "r2");
    callback("newest.id.token", "r3");
    EXPECT_EQ(warnings, std::vector<std::string>(2, "Could not save your refreshed sign-in securely on this device. "
                                                    "You may need to sign in again after restarting."));
    EXPECT_EQ(stored(), payload_to_json({"new.id.token", "new-refresh", "dev-1", "secret-1"}));
}

}  // namespace
}  // namespace ov::auth
