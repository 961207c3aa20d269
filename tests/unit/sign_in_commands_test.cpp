// The sign-in commands through dispatch_command against the fake service: password sign-in, sign-up and
// reset, connection state and reconnect, link status, sign-out and the profile record.
#include <gtest/gtest.h>

#include "agent/account.h"
#include "auth/link_flow.h"
#include "auth/tokens.h"
#include "support/api_fixture.h"
#include "support/command_harness.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/memory_keychain.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

class SignInCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { build(fake.url()); }

    void build(const std::string& api_url) {
        AgentConfig config;
        config.api_url = api_url;
        config.auth_url = config.identity_url = fake.url();
        auto http = std::get<std::shared_ptr<client::HttpClient>>(client::make_http_client(15s));
        state = make_app_state(config, http, keychain, 0);
        harness = std::make_unique<test::CommandHarness>(state);
    }

    Json call(const std::string& name, Json args = Json::object()) {
        auto answer = harness->call(name, std::move(args), "main", 20s);
        EXPECT_TRUE(answer && answer->ok) << name;
        return answer ? answer->value : Json();
    }

    Json sign_in(const std::string& email, const std::string& password) {
        return call("sign_in_with_password", {{"email", email}, {"password", password}});
    }

    std::string fresh_token(const std::string& member) { return fake.mint_id_token(member, std::time(nullptr) + 3600); }

    test::LogCapture log;
    test::FakeService fake;
    std::shared_ptr<test::MemoryKeychain> keychain = std::make_shared<test::MemoryKeychain>();
    AppStateHandle state;
    std::unique_ptr<test::CommandHarness> harness;
    test::Member ada = fake.add_member({.email = "Ada@orvane.test", .password = "  secret  ", .first_name = "Ada"});
};

TEST_F(SignInCommandsTest, PasswordSignInSucceedsAndIsStored) {
    EXPECT_EQ(sign_in("  Ada@orvane.test \t", "  secret  ").dump(), R"({"success":true})");
    auto identity = fake.requests("POST", "/v1/accounts:signInWithPassword").at(0).json();
    EXPECT_EQ(identity["email"], "Ada@orvane.test") << "trimmed, case kept";
    EXPECT_EQ(identity["password"], "  secret  ") << "never trimmed";
    EXPECT_EQ(fake.count("POST", "/api/auth/session-bootstrap"), 1u);
    EXPECT_EQ(status_text(*state), "Signed in — waiting for timer");
    EXPECT_NE(keychain->secret("com.orvane.agent", "tokens"), std::nullopt);
    auto profile = call("get_profile");
    EXPECT_EQ(profile.dump(), R"({"signedIn":true,"linkPending":false,"name":"Ada","email":"Ada@orvane.test","avatarUrl":"","serverLabel":"Ext-Server: )" +
                                  fake.url().substr(7) + "\"}");
    EXPECT_EQ(call("get_connection_state"), "connected");
}

TEST_F(SignInCommandsTest, PasswordSignInFailures) {
    struct Case {
        const char* name;
        std::string email, password;
        std::optional<test::Answer> methods, identity;
        std::string error;
        bool identity_called;
    };
    const std::vector<Case> cases = {
        {"blank address", "  ", "x", {}, {}, "Enter your email and password.", false},
        {"empty password", "ada@orvane.test", "", {}, {}, "Enter your email and password.", false},
        {"provider only", "ada@orvane.test", "x", test::Answer::json(200, {{"methods", {"google.com", 5}}}), {},
         "This account doesn't use a password. Use Link account to sign in with your provider.", false},
        {"wrong password", "Ada@orvane.test", "nope", {}, {}, "Email or password is incorrect.", true},
        {"methods 404 goes on", "Ada@orvane.test", "nope", test::Answer::json(404, {}), {},
         "Email or password is incorrect.", true},
        {"too many", "Ada@orvane.test", "x", {},
         test::Answer::json(400, {{"error", {{"message", "TOO_MANY_ATTEMPTS_TRY_LATER : wait"}}}}),
         "Too many attempts. Wait a few minutes, or use Link account instead.", true},
        {"disabled", "Ada@orvane.test", "x", {}, test::Answer::json(400, {{"error", {{"message", "USER_DISABLED"}}}}),
         "This account has been disabled. Contact your administrator.", true},
        {"lower-case code", "Ada@orvane.test", "x", {}, test::Answer::json(400, {{"error", {{"message", "user_disabled"}}}}),
         "Email or password is incorrect.", true},
        {"html error", "Ada@orvane.test", "x", {}, test::Answer::html(502, "<html>bad gateway</html>"),
         "Could not reach the sign-in service. Check your connection.", true},
        {"mfa pending with token", "Ada@orvane.test", "x", {},
         test::Answer::json(200, {{"mfaPendingCredential", "p"}, {"idToken", "a.b.c"}}),
         "This account needs an extra verification step. Use Link account to continue in your browser.", true},
        {"success without token", "Ada@orvane.test", "x", {}, test::Answer::json(200, {{"kind", "x"}}),
         "Could not reach the sign-in service. Check your connection.", true},
    };
    for (const auto& c : cases) {
        fake.clear_scripts();
        fake.clear_log();
        if (c.methods) fake.script("POST", "/api/auth/resolve-sign-in-methods", *c.methods);
        if (c.identity) fake.script("POST", "/v1/accounts:signInWithPassword", *c.identity);
        auto answer = sign_in(c.email, c.password);
        EXPECT_EQ(answer.dump(), Json({{"success", false}, {"error", c.error}}).dump()) << c.name;
        EXPECT_EQ(fake.count("POST", "/v1/accounts:signInWithPassword") > 0, c.identity_called) << c.name;
        EXPECT_EQ(status_text(*state), "Not signed in") << c.name;
    }
}

TEST_F(SignInCommandsTest, BootstrapOutcomes) {
    // Unavailable: signed in all the same.
    fake.script_once("POST", "/api/auth/session-bootstrap", test::Answer::json(503, {}));
    EXPECT_EQ(sign_in("Ada@orvane.test", "  secret  ").dump(), R"({"success":true})");
    EXPECT_TRUE(log.contains("WARN  orvane_agent_lib::client::api] Session bootstrap unavailable (503)"));
    EXPECT_TRUE(log.contains("WARN  orvane_agent_lib::agent::controller] Signed in, but could not confirm authorization yet"));
    EXPECT_EQ(status_text(*state), "Signed in — waiting for timer");

    // Refused with a text, then without JSON: the sign-in is undone.
    const std::vector<std::pair<test::Answer, std::string>> refusals = {
        {test::Answer::json(403, {{"error", "Seat limit reached"}}), "Seat limit reached"},
        {test::Answer::json(403, {{"error", ""}}), ""},
        {test::Answer::html(401, "nope"), "This account cannot use the desktop agent yet."},
    };
    for (const auto& [answer, error] : refusals) {
        fake.script_once("POST", "/api/auth/session-bootstrap", answer);
        EXPECT_EQ(sign_in("Ada@orvane.test", "  secret  ").dump(), Json({{"success", false}, {"error", error}}).dump());
        EXPECT_EQ(status_text(*state), "Not signed in");
        EXPECT_EQ(keychain->secret("com.orvane.agent", "tokens"), std::nullopt);
        std::lock_guard lock(state->api_client->mutex);
        EXPECT_FALSE(state->api_client->id_token);
        EXPECT_FALSE(state->api_client->device_id);
    }
}

TEST_F(SignInCommandsTest, SignUpAndReset) {
    auto sign_up = [&](std::string email, std::string password, std::string first, std::string last, std::string phone) {
        return call("sign_up_with_password", {{"email", email}, {"password", password}, {"firstName", first},
                                              {"lastName", last}, {"phone", phone}});
    };
    EXPECT_EQ(sign_up("", "", "", "x", "1")["error"], "Enter your email and password.");
    EXPECT_EQ(sign_up("b@o.test", "pw", "  ", "x", "1")["error"], "First and last name are required.");
    EXPECT_EQ(sign_up("b@o.test", "pw", "B", "x", " ")["error"], "Phone number is required.");
    EXPECT_EQ(sign_up("b@o.test", "12345", "B", "x", "1")["error"], "Password must be at least 6 characters.");
    EXPECT_EQ(sign_up("Ada@orvane.test", "123456", "B", "x", "1")["error"], "This email is already in use. Try signing in instead.");
    EXPECT_EQ(sign_up("no-at-sign", "123456", "B", "x", "1")["error"], "Enter a valid email address.");

    EXPECT_EQ(sign_up(" bo@orvane.test ", "123456", " Bo ", " Li ", " +1 555 ").dump(), R"({"success":true})");
    auto member = fake.member_by_email("bo@orvane.test");
    ASSERT_TRUE(member);
    EXPECT_EQ(member->first_name, "Bo");
    EXPECT_EQ(member->phone, "+1 555");
    ASSERT_EQ(fake.sent_mails().size(), 1u);
    EXPECT_EQ(fake.sent_mails()[0]["requestType"], "VERIFY_EMAIL");
    EXPECT_EQ(status_text(*state), "Not signed in") << "the new account is not signed in";
    EXPECT_EQ(keychain->secret("com.orvane.agent", "tokens"), std::nullopt);

    // The profile failing is only logged.
    fake.script_once("POST", "/api/auth/profile", test::Answer::json(500, {}));
    EXPECT_EQ(sign_up("cy@orvane.test", "123456", "Cy", "Ro", "2").dump(), R"({"success":true})");
    EXPECT_TRUE(log.contains("Could not save profile details after sign-up: Could not save your name and phone number."));

    const std::vector<std::pair<std::string, Json>> resets = {
        {" ", Json({{"success", false}, {"error", "Enter your email address."}})},
        {" Ada@orvane.test ", Json({{"success", true}})},
        {"nobody@orvane.test", Json({{"success", true}})},
    };
    for (const auto& [email, expected] : resets)
        EXPECT_EQ(call("send_password_reset", {{"email", email}}).dump(), expected.dump()) << email;
    fake.script_once("POST", "/v1/accounts:sendOobCode",
                     test::Answer::json(400, {{"error", {{"message", "TOO_MANY_ATTEMPTS_TRY_LATER"}}}}));
    EXPECT_EQ(call("send_password_reset", {{"email", "a@b.c"}})["error"], "Too many attempts. Wait a few minutes and try again.");
    fake.script_once("POST", "/v1/accounts:sendOobCode", test::Answer::json(400, {{"error", {{"message", "invalid_email"}}}}));
    EXPECT_EQ(call("send_password_reset", {{"email", "a@b.c"}})["error"],
              "Could not reach the sign-in service. Check your connection.");
}

TEST_F(SignInCommandsTest, ConnectionStateCountsFailuresFromTheFifth) {
    EXPECT_EQ(call("get_connection_state"), "signedOut");
    {
        state->api_client->id_token = fake.mint_id_token(ada.id, std::time(nullptr) - 10);  // stale, no refresh token
        client::set_device_credential(*state->api_client, "dev", "secret");
    }
    fake.script("POST", "/api/activity/agent/reauth", test::Answer::json(403, {{"error", "no"}}));
    std::vector<std::string> answers;
    for (int i = 0; i < 6; ++i) answers.push_back(call("get_connection_state"));
    EXPECT_EQ(answers, (std::vector<std::string>{"connected", "connected", "connected", "connected", "disconnected",
                                                 "disconnected"}));
    {
        std::lock_guard lock(state->api_client->mutex);
        state->api_client->agent_secret.reset();
    }
    EXPECT_EQ(call("get_connection_state"), "signedOut") << "half a credential counts as none";
}

TEST_F(SignInCommandsTest, ReconnectOutcomes) {
    // Signed out, no credential: only a new link helps.
    EXPECT_EQ(call("reconnect").dump(),
              R"({"success":false,"needsRelink":true,"error":"This device is no longer linked to your account."})");

    // A device credential brings the session back, registers twice and starts tracking once.
    auto [device, secret] = fake.register_device(ada.id);
    client::set_device_credential(*state->api_client, device, secret);
    EXPECT_EQ(call("reconnect").dump(), R"({"success":true,"needsRelink":false})");
    EXPECT_EQ(fake.count("POST", "/api/activity/agent/register"), 2u);
    EXPECT_EQ(status_text(*state), "Signed in — waiting for timer");
    EXPECT_TRUE(state->controller->controller);

    // A fresh token but no health: failure counter 0, status untouched.
    fake.script("GET", "/health", test::Answer::json(503, {}));
    set_status_text(*state, "unchanged");
    state->refresh_failures->store(3);
    EXPECT_EQ(call("reconnect").dump(),
              R"({"success":false,"needsRelink":false,"error":"Signed in, but the server is not responding yet."})");
    EXPECT_EQ(*state->refresh_failures, 0u);
    EXPECT_EQ(status_text(*state), "unchanged");
}

TEST_F(SignInCommandsTest, ReconnectWithTheServiceUnreachable) {
    build("http://127.0.0.1:" + std::to_string(test::unused_port()));
    {
        state->api_client->id_token = fake.mint_id_token(ada.id, std::time(nullptr) - 10);
        state->api_client->refresh_token = "r";
        client::set_device_credential(*state->api_client, "dev", "secret");
    }
    fake.script("POST", "/v1/token", test::Answer::json(503, {}));
    EXPECT_EQ(call("reconnect").dump(),
              R"({"success":false,"needsRelink":false,"error":"Still can't reach the server. Check your connection and try again."})");
    auto status = call("get_link_status");
    EXPECT_EQ(status.dump(), Json({{"connected", false},
                                   {"serverLabel", "Ext-Server: " + state->config.api_url.substr(7)},
                                   {"status", "Not signed in"}})
                                 .dump());
}

TEST_F(SignInCommandsTest, SignOutClearsEverythingInOrder) {
    sign_in("Ada@orvane.test", "  secret  ");
    {
        std::lock_guard lock(state->link_flow->pending->mutex);
        state->link_flow->pending->link = auth::PendingLink{"l", "s"};
    }
    EXPECT_TRUE(call("sign_out").is_null());
    EXPECT_FALSE(auth::link_pending(*state->link_flow));
    EXPECT_EQ(keychain->secret("com.orvane.agent", "tokens"), std::nullopt);
    EXPECT_EQ(status_text(*state), "Not signed in");
    {
        std::lock_guard lock(state->api_client->mutex);
        EXPECT_FALSE(state->api_client->id_token || state->api_client->refresh_token || state->api_client->device_id ||
                     state->api_client->agent_secret);
    }
    EXPECT_EQ(call("get_link_status")["connected"], true);
    EXPECT_EQ(call("get_profile")["name"], "Not signed in");
    EXPECT_TRUE(call("sign_out").is_null()) << "nobody signed in: every step still runs";
}

TEST(ServerLabelTest, RemovesEveryMarker) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://api.orvane.app", "Ext-Server: api.orvane.app"},
        {"http://127.0.0.1:9000/x", "Ext-Server: 127.0.0.1:9000/x"},
        {"https://a/http://b/https://c", "Ext-Server: a/b/c"},
        {"HTTPS://a", "Ext-Server: HTTPS://a"},
        {"hthttp://tp://x", "Ext-Server: http://x"},
    };
    for (const auto& [url, label] : cases) EXPECT_EQ(agent::server_label(url), label) << url;
}

TEST_F(SignInCommandsTest, ProfileClaimsTable) {
    auto token = [](const std::string& payload) { return test::token_with_payload(payload); };
    struct Case {
        std::optional<std::string> token;
        std::string status;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "Linking account...",
         R"({"signedIn":false,"linkPending":true,"name":"Finish linking in browser","email":"","avatarUrl":"")"},
        {std::nullopt, "LINKING in progress", R"({"signedIn":false,"linkPending":true,"name":"Finish linking in browser","email":"","avatarUrl":"")"},
        {std::nullopt, "Not signed in", R"({"signedIn":false,"linkPending":false,"name":"Not signed in","email":"","avatarUrl":"")"},
        {std::string("no-dots"), "Linking account...", R"({"signedIn":true,"linkPending":false,"name":"Signed in","email":"","avatarUrl":"")"},
        {token(R"({"name":"","email":"e@x"})"), "", R"({"signedIn":true,"linkPending":false,"name":"e@x","email":"e@x","avatarUrl":"")"},
        {token(R"({"name":5,"picture":5,"avatarUrl":"u"})"), "", R"({"signedIn":true,"linkPending":false,"name":"Signed in","email":"","avatarUrl":"")"},
        {token(R"({"photo_url":"p"})"), "", R"({"signedIn":true,"linkPending":false,"name":"Signed in","email":"","avatarUrl":"p")"},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(state->api_client->mutex);
            state->api_client->id_token = c.token;
        }
        set_status_text(*state, c.status);
        EXPECT_EQ(call("get_profile").dump(), c.expected + R"(,"serverLabel":"Ext-Server: )" + fake.url().substr(7) + "\"}")
            << c.status;
    }
}

}  // namespace
}  // namespace ov
