#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "agent/controller.h"
#include "auth/tokens.h"
#include "client/api/link.h"
#include "platform/vm_probe.h"
#include "state.h"
#include "support/api_fixture.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/memory_keychain.h"
#include "support/temp_dir.h"

namespace ov::agent {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDevicePath = "/api/activity/agent/device/register";
constexpr const char* kAgentPath = "/api/activity/agent/register";

class AccountLinkingTest : public ::testing::Test {
protected:
    void SetUp() override {
        member_ = fake_.add_member({.email = "ada@orvane.test", .password = "pw"}).id;
        AgentConfig config;
        config.api_url = config.auth_url = config.identity_url = fake_.url();
        auto http = std::get<std::shared_ptr<client::HttpClient>>(client::make_http_client(15s));
        state_ = make_app_state(config, http, keychain_, 0);
        state_->warning_listeners->append([this](std::string t) { warnings_.push_back(t); });
        state_->status_listeners->append([this](std::string t) { statuses_.push_back(t); });
    }

    std::string token_for(const std::string& member) {
        return fake_.mint_id_token(member, std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                                   .count() +
                                               3600);
    }

    auth::StorePayload stored() {
        std::string error;
        auto secret = keychain_->secret("com.orvane.agent", "tokens");
        return secret ? auth::payload_from_json(*secret, &error).value_or(auth::StorePayload{}) : auth::StorePayload{};
    }

    std::vector<std::string> posted_paths() {
        std::vector<std::string> out;
        for (const auto& r : fake_.requests())
            if (r.method == "POST") out.push_back(r.path);
        return out;
    }

    test::LogCapture log_;
    test::FakeService fake_;
    std::string member_;
    std::shared_ptr<test::MemoryKeychain> keychain_ = std::make_shared<test::MemoryKeychain>();
    AppStateHandle state_;
    std::vector<std::string> warnings_;
    std::vector<std::string> statuses_;
};

TEST_F(AccountLinkingTest, FreshLinkRegistersTheDeviceThenTheAgent) {
    state_->refresh_failures->store(7);
    std::string id = token_for(member_);
    on_account_linked(state_, id, "refresh-1");

    EXPECT_EQ(posted_paths(), (std::vector<std::string>{kDevicePath, kAgentPath}));
    auto device = fake_.requests("POST", kDevicePath).at(0);
    bool vm = !platform::detect_vm_signals().empty();
    EXPECT_EQ(device.body, vm ? R"({"source":"desktop","vmDetected":true,"vmSignals":["macos_hv_vmm_present"]})"
                              : R"({"source":"desktop","vmDetected":false,"vmSignals":[]})");
    EXPECT_EQ(device.header("Authorization"), "Bearer " + id);
    EXPECT_EQ(device.header("Content-Type"), "application/json");
    EXPECT_EQ(fake_.requests("POST", kAgentPath).at(0).body, R"({"source":"desktop"})");

    auto payload = stored();
    EXPECT_EQ(payload.idToken, id);
    EXPECT_EQ(payload.refreshToken, "refresh-1");
    EXPECT_FALSE(payload.deviceId.empty());
    EXPECT_FALSE(payload.agentSecret.empty());
    {
        std::lock_guard lock(state_->api_client->mutex);
        EXPECT_EQ(state_->api_client->device_id, payload.deviceId);
        EXPECT_EQ(state_->api_client->agent_secret, payload.agentSecret);
        EXPECT_TRUE(state_->api_client->tokens_changed);
    }
    EXPECT_EQ(*state_->refresh_failures, 0u);
    EXPECT_EQ(statuses_, std::vector<std::string>{"Signed in — waiting for timer"});
    EXPECT_TRUE(state_->controller->controller);
    EXPECT_TRUE(warnings_.empty());
    auto registered = log_.text().find("INFO  orvane_agent_lib::client::api::link] Device credential registered for in-app reconnect");
    auto linked = log_.text().find("INFO  orvane_agent_lib::agent::controller] Account linked");
    ASSERT_NE(registered, std::string::npos) << log_.text();
    ASSERT_NE(linked, std::string::npos) << log_.text();
    EXPECT_LT(registered, linked);

    // The installed callback writes refreshed tokens with the credential that linking stored.
    client::set_tokens(*state_->api_client, "refreshed.id.token", "refresh-2");
    EXPECT_EQ(stored(), (auth::StorePayload{"refreshed.id.token", "refresh-2", payload.deviceId, payload.agentSecret}));
}

TEST_F(AccountLinkingTest, HeldCredentialSkipsRegistrationAndIsStored) {
    client::set_device_credential(*state_->api_client, "held-device", "held-secret");
    on_account_linked(state_, token_for(member_), "");
    EXPECT_EQ(posted_paths(), std::vector<std::string>{kAgentPath});
    EXPECT_EQ(fake_.count("POST", "/v1/token"), 0u);
    auto payload = stored();
    EXPECT_EQ(payload.deviceId, "held-device");
    EXPECT_EQ(payload.agentSecret, "held-secret");
    EXPECT_EQ(payload.refreshToken, "") << "an empty refresh token is stored as it came";
    std::lock_guard lock(state_->api_client->mutex);
    EXPECT_FALSE(state_->api_client->refresh_token) << "and held as none";
}

TEST_F(AccountLinkingTest, OnlyADeviceIdHeldRegistersAndReplacesBoth) {
    client::set_device_credential(*state_->api_client, "half-device", "");
    on_account_linked(state_, token_for(member_), "r");
    EXPECT_EQ(fake_.count("POST", kDevicePath), 1u);
    EXPECT_NE(stored().deviceId, "half-device");
    EXPECT_FALSE(stored().agentSecret.empty());
}

TEST_F(AccountLinkingTest, FailedRegistrationStillLinksWithoutACredential) {
    struct Case {
        const char* name;
        test::Answer answer;
        const char* record;  // nullptr: no record at all
    };
    const std::vector<Case> cases = {
        {"server error", test::Answer::json(500, {{"error", "boom"}}),
         "WARN  orvane_agent_lib::client::api::link] Device registration failed (500)"},
        {"empty secret", test::Answer::json(200, {{"data", {{"deviceId", "d"}, {"agentSecret", ""}}}}), nullptr},
        {"not json", test::Answer{200, "<html>", "text/html"}, nullptr},
    };
    for (const auto& c : cases) {
        SetUp();
        fake_.clear_log();
        fake_.script("POST", kDevicePath, c.answer);
        test::LogCapture log;
        on_account_linked(state_, token_for(member_), "r");
        EXPECT_EQ(posted_paths(), (std::vector<std::string>{kDevicePath, kAgentPath})) << c.name;
        EXPECT_EQ(stored().deviceId, "") << c.name;
        EXPECT_EQ(stored().agentSecret, "") << c.name;
        EXPECT_EQ(statuses_.back(), "Signed in — waiting for timer") << c.name;
        EXPECT_FALSE(log.contains("Device credential registered")) << c.name;
        if (c.record) {
            EXPECT_TRUE(log.contains(c.record)) << c.name << "\n" << log.text();
        }
        fake_.clear_scripts();
    }
}

TEST_F(AccountLinkingTest, UnreachableRegistrationIsLoggedAndLinkingGoesOn) {
    AgentConfig config;
    config.api_url = "http://127.0.0.1:" + std::to_string(test::unused_port());
    config.auth_url = config.identity_url = fake_.url();
    auto http = std::get<std::shared_ptr<client::HttpClient>>(client::make_http_client(15s));
    auto state = make_app_state(config, http, keychain_, 0);
    on_account_linked(state, token_for(member_), "r");
    EXPECT_TRUE(log_.contains(
        "WARN  orvane_agent_lib::client::api::link] Device registration unreachable; will retry on next link/launch"));
    EXPECT_EQ(status_text(*state), "Signed in — waiting for timer");
    EXPECT_TRUE(state->controller->controller);
}

TEST_F(AccountLinkingTest, KeychainFailureWarnsThePageAndLinkingGoesOn) {
    keychain_->set_faults({.write = "locked"});
    on_account_linked(state_, token_for(member_), "r");
    EXPECT_EQ(warnings_, std::vector<std::string>{"Could not save your sign-in securely on this device. You may need to "
                                                  "sign in again after restarting."});
    EXPECT_EQ(statuses_, std::vector<std::string>{"Signed in — waiting for timer"});
    EXPECT_TRUE(state_->controller->controller);
}

// A stored sign-in whose identity token has run out: whatever refreshes it, the keychain ends up with the
// refreshed pair, the one the client holds.
TEST_F(AccountLinkingTest, AnExpiredTokenRefreshedWhileLinkingIsWhatTheKeychainKeeps) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string expired = fake_.mint_id_token(member_, now - 60);
    const std::string refresh = fake_.issue_refresh_token(member_);
    auto held = [&] {
        std::lock_guard lock(state_->api_client->mutex);
        return state_->api_client->id_token.value_or("");
    };

    // Without a device credential the token is refreshed to register the device.
    on_account_linked(state_, expired, refresh);
    ASSERT_EQ(fake_.count("POST", "/v1/token"), 1u);
    EXPECT_NE(held(), expired);
    EXPECT_EQ(stored().idToken, held());
    EXPECT_EQ(stored().refreshToken, refresh);

    // With one, another thread (a page poll) refreshes the token while the sign-in is being stored: at once
    // when the client is free, else as soon as it is.
    SetUp();
    client::set_device_credential(*state_->api_client, "held-device", "held-secret");
    std::thread poll;
    keychain_->before_next_write([&] {
        std::promise<void> tried;
        poll = std::thread([&] {
            tried.set_value();
            client::ensure_fresh_token(*state_->api_client);
        });
        tried.get_future().wait();
    });
    on_account_linked(state_, expired, refresh);
    poll.join();
    EXPECT_NE(held(), expired);
    EXPECT_EQ(stored().idToken, held());
    EXPECT_EQ(stored(), (auth::StorePayload{held(), refresh, "held-device", "held-secret"}));
}

TEST_F(AccountLinkingTest, AnotherAccountDoesNotInheritTheHeldDeviceCredential) {
    on_account_linked(state_, token_for(member_), "r");
    auto first = stored();
    std::string other = fake_.add_member({.email = "bob@orvane.test", .password = "pw"}).id;
    on_account_linked(state_, token_for(other), "r2");
    EXPECT_EQ(fake_.count("POST", kDevicePath), 2u);
    EXPECT_NE(stored().deviceId, first.deviceId);
    EXPECT_FALSE(stored().deviceId.empty());

    // The same account again keeps its credential.
    on_account_linked(state_, token_for(other), "r3");
    EXPECT_EQ(fake_.count("POST", kDevicePath), 2u);
}

TEST(VmProbeTest, HypervisorFlagOfTheProcessorList) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"processor\t: 0\nflags\t\t: fpu vme hypervisor lahf_lm\n", {"macos_hv_vmm_present"}},
        {"processor\t: 0\nflags\t\t: fpu vme lahf_lm\nprocessor\t: 1\nflags\t\t: hypervisor\n", {}},
        {"processor\t: 0\nflags\t\t: fpu hypervisorx\n", {}},
        {"processor\t: 0\nvmx flags\t: hypervisor\n", {}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) {
        test::TempDir dir;
        test::write_file(dir.file("cpuinfo"), text);
        EXPECT_EQ(platform::detect_vm_signals(dir.file("cpuinfo")), expected) << text;
    }
    EXPECT_TRUE(platform::detect_vm_signals("/nonexistent/cpuinfo").empty());
}

}  // namespace
}  // namespace ov::agent
