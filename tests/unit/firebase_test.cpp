#include <gtest/gtest.h>

#include "client/api/root.h"
#include "client/firebase.h"
#include "support/api_fixture.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "util.h"

namespace ov::client {
namespace {

using test::Answer;
using namespace std::chrono_literals;

TEST(WebApiKeyTest, FetchedOnceForTheWholeRun) {
    test::FakeService fake;
    auto api = test::api_client_for(fake);
    EXPECT_EQ(fetch_web_api_key(api->identity), fake.web_api_key());
    EXPECT_EQ(fetch_web_api_key(api->identity), fake.web_api_key());
    EXPECT_EQ(fake.count("GET", "/api/auth/firebase-config"), 1u);
    EXPECT_FALSE(fake.requests("GET", "/api/auth/firebase-config").at(0).header("Authorization"));
}

TEST(WebApiKeyTest, ConfigAnswers) {
    struct Case {
        const char* name;
        Answer answer;
        std::optional<std::string> key;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"apiKey of 11 bytes", Answer::json(200, {{"config", {{"apiKey", "12345678901"}}}}), "12345678901", false},
        {"apiKey of 10 bytes", Answer::json(200, {{"config", {{"apiKey", "1234567890"}}}}), std::nullopt, false},
        {"serverApiKey wins", Answer::json(200, {{"config", {{"apiKey", "browser-key-1"}, {"serverApiKey", "server-key-1"}}}}),
         "server-key-1", false},
        {"short serverApiKey does not fall back",
         Answer::json(200, {{"config", {{"apiKey", "browser-key-1"}, {"serverApiKey", "short"}}}}), std::nullopt, false},
        {"serverApiKey null does not fall back",
         Answer::json(200, {{"config", {{"apiKey", "browser-key-1"}, {"serverApiKey", nullptr}}}}), std::nullopt, false},
        {"apiKey a number", Answer::json(200, {{"config", {{"apiKey", 12345678901LL}}}}), std::nullopt, false},
        {"config not an object", Answer::json(200, {{"config", "x"}}), std::nullopt, false},
        {"key at the top", Answer::json(200, {{"apiKey", "12345678901"}}), std::nullopt, false},
        {"not JSON", Answer{200, "<html>", "text/html"}, std::nullopt, false},
        {"404", Answer::json(404, {{"config", {{"apiKey", "12345678901"}}}}), std::nullopt, true},
        {"500", Answer::json(500, {}), std::nullopt, true},
    };
    for (const auto& c : cases) {
        test::FakeService fake;
        auto api = test::api_client_for(fake);
        test::LogCapture log;
        fake.script("GET", "/api/auth/firebase-config", c.answer);
        EXPECT_EQ(fetch_web_api_key(api->identity), c.key) << c.name;
        EXPECT_EQ(api->identity.web_api_key, c.key) << c.name;
        EXPECT_EQ(log.contains(" WARN  orvane_agent_lib::client::firebase] Firebase config fetch failed\n"), c.warned)
            << c.name << "\n" << log.text();
    }
}

TEST(WebApiKeyTest, AFailedFetchIsTriedAgain) {
    test::FakeService fake;
    auto api = test::api_client_for(fake);
    fake.fail_times("GET", "/api/auth/firebase-config", 1, Answer::json(503, {}));
    EXPECT_FALSE(fetch_web_api_key(api->identity));
    EXPECT_EQ(fetch_web_api_key(api->identity), fake.web_api_key());
    EXPECT_EQ(fake.count("GET", "/api/auth/firebase-config"), 2u);

    auto dead = test::api_client_for(fake.url(), format("http://127.0.0.1:{}", test::unused_port()), fake.url());
    test::LogCapture log;
    EXPECT_FALSE(fetch_web_api_key(dead->identity));
    EXPECT_TRUE(log.contains("Firebase config fetch failed")) << "a transport failure warns too";
}

TEST(ReauthDeviceTest, ServiceAnswers) {
    struct Case {
        const char* name;
        Answer answer;
        std::optional<ReauthError::Kind> failure;
        std::string message;
        const char* warning;
    };
    const std::vector<Case> cases = {
        {"403", Answer::json(403, {{"error", "no"}}), ReauthError::Kind::Rejected, "Device reauth failed (403)",
         " WARN  orvane_agent_lib::client::api] Device reauth failed (403)\n"},
        {"401", Answer::json(401, {}), ReauthError::Kind::Rejected, "Device reauth failed (401)",
         "Device reauth failed (401)"},
        {"500", Answer::json(500, {}), ReauthError::Kind::Unreachable, "", "Device reauth failed (500)"},
        {"200 without customToken", Answer::json(200, {{"data", {}}}), ReauthError::Kind::Unreachable, "", nullptr},
        {"customToken a number", Answer::json(200, {{"data", {{"customToken", 1}}}}), ReauthError::Kind::Unreachable, "",
         nullptr},
    };
    for (const auto& c : cases) {
        test::FakeService fake;
        auto api = test::api_client_for(fake);
        test::LogCapture log;
        fake.script("POST", "/api/activity/agent/reauth", c.answer);
        set_device_credential(*api, "device-1", "secret-1");
        api->id_token = "old-id";
        api->refresh_token = "old-rt";

        auto error = reauth_device(*api);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind, c.failure) << c.name;
        EXPECT_EQ(error->message, c.message) << c.name;
        if (c.warning) {
            EXPECT_TRUE(log.contains(c.warning)) << c.name << "\n" << log.text();
        } else {
            EXPECT_FALSE(log.contains(" WARN ")) << c.name << "\n" << log.text();
        }
        EXPECT_EQ(fake.count("POST", "/v1/accounts:signInWithCustomToken"), 0u) << c.name;
        EXPECT_EQ(api->id_token, "old-id") << c.name << ": a failure changes nothing";
        EXPECT_EQ(api->device_id, "device-1") << c.name;
    }
}

TEST(ReauthDeviceTest, WithoutACredentialNothingIsSent) {
    test::FakeService fake;
    auto api = test::api_client_for(fake);
    api->device_id = "device-1";
    auto error = reauth_device(*api);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ReauthError::Kind::Rejected);
    EXPECT_EQ(error->message, "No device credential stored");
    EXPECT_TRUE(fake.requests().empty());
}

TEST(ReauthDeviceTest, CustomTokenSignIn) {
    test::FakeService fake;
    auto api = test::api_client_for(fake);
    set_device_credential(*api, "device-1", "secret-1");
    fake.script("POST", "/api/activity/agent/reauth", Answer::json(200, {{"data", {{"customToken", "ct-1"}}}}));

    // Refused by the identity service: a warning, unreachable, nothing stored.
    {
        test::LogCapture log;
        fake.script_once("POST", "/v1/accounts:signInWithCustomToken", Answer::json(400, {}));
        auto error = reauth_device(*api);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, ReauthError::Kind::Unreachable);
        EXPECT_TRUE(log.contains(" WARN  orvane_agent_lib::client::firebase] Custom-token sign-in failed (400)\n"))
            << log.text();
        EXPECT_FALSE(api->id_token);
    }
    // Accepted without a refresh token: an empty one is stored, and the next stale token goes straight to
    // re-authentication.
    std::string id = test::token_expiring_in(-10s);
    fake.script_once("POST", "/v1/accounts:signInWithCustomToken", Answer::json(200, {{"idToken", id}}));
    std::vector<std::string> changed;
    api->tokens_changed = [&](const std::string& a, const std::string& b) { changed = {a, b}; };
    api->last_refresh = RefreshOutcome::Rejected;
    EXPECT_FALSE(reauth_device(*api));
    EXPECT_EQ(api->id_token, id);
    EXPECT_EQ(api->refresh_token, "");
    EXPECT_EQ(api->last_refresh, RefreshOutcome::Ok);
    EXPECT_EQ(changed, (std::vector<std::string>{id, ""}));
    auto sent = fake.requests("POST", "/v1/accounts:signInWithCustomToken");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, R"({"returnSecureToken":true,"token":"ct-1"})");
    EXPECT_EQ(sent[1].header("Content-Type"), "application/json");

    fake.clear_log();
    fake.script_once("POST", "/v1/accounts:signInWithCustomToken",
                     Answer::json(200, {{"idToken", test::token_expiring_in(3600s)}, {"refreshToken", "rt-n"}}));
    EXPECT_TRUE(ensure_fresh_token(*api));
    EXPECT_EQ(fake.count("POST", "/v1/token"), 0u);
    EXPECT_EQ(fake.count("POST", "/api/activity/agent/reauth"), 1u);
    EXPECT_EQ(api->refresh_token, "rt-n");
}

TEST(OobCodeTest, BodiesAndAnswers) {
    test::FakeService fake;
    auto api = test::api_client_for(fake);
    fake.add_member({"", "a@example.com", "pw-123456"});

    EXPECT_FALSE(send_oob_code(api->identity, "PASSWORD_RESET", std::string("a@example.com"), std::nullopt));
    EXPECT_EQ(send_oob_code(api->identity, "PASSWORD_RESET", std::string("nobody@example.com"), std::nullopt),
              "EMAIL_NOT_FOUND");
    fake.script_once("POST", "/v1/accounts:sendOobCode",
                     Answer::json(400, {{"error", {{"message", "TOO_MANY_ATTEMPTS_TRY_LATER : later"}}}}));
    EXPECT_EQ(send_oob_code(api->identity, "PASSWORD_RESET", std::string("a@example.com"), std::nullopt),
              "TOO_MANY_ATTEMPTS_TRY_LATER : later")
        << "the message as it came; callers cut out the code";
    fake.script_once("POST", "/v1/accounts:sendOobCode", Answer{400, "oops", "text/plain"});
    EXPECT_EQ(send_oob_code(api->identity, "VERIFY_EMAIL", std::nullopt, std::string("tok")), "");
    fake.script_once("POST", "/v1/accounts:sendOobCode", Answer::json(200, {}));
    EXPECT_FALSE(send_oob_code(api->identity, "VERIFY_EMAIL", std::string("b@example.com"), std::string("tok")));
    fake.script_once("POST", "/v1/accounts:sendOobCode", Answer::json(200, {}));
    EXPECT_FALSE(send_oob_code(api->identity, "VERIFY_EMAIL", std::nullopt, std::nullopt));

    std::vector<std::string> bodies;
    for (const auto& r : fake.requests("POST", "/v1/accounts:sendOobCode")) {
        EXPECT_EQ(r.param("key"), fake.web_api_key());
        bodies.push_back(r.body);
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{
                          R"({"email":"a@example.com","requestType":"PASSWORD_RESET"})",
                          R"({"email":"nobody@example.com","requestType":"PASSWORD_RESET"})",
                          R"({"email":"a@example.com","requestType":"PASSWORD_RESET"})",
                          R"({"idToken":"tok","requestType":"VERIFY_EMAIL"})",
                          R"({"email":"b@example.com","idToken":"tok","requestType":"VERIFY_EMAIL"})",
                          R"({"requestType":"VERIFY_EMAIL"})",
                      }));
    EXPECT_EQ(fake.sent_mails(), (std::vector<nlohmann::json>{{{"email", "a@example.com"}, {"requestType", "PASSWORD_RESET"}}}));
}

TEST(OobCodeTest, FailuresWithoutAnAnswer) {
    test::FakeService fake;
    // No key: nothing is sent.
    {
        auto api = test::api_client_for(fake);
        fake.script_once("GET", "/api/auth/firebase-config", Answer::json(500, {}));
        EXPECT_EQ(send_oob_code(api->identity, "PASSWORD_RESET", std::string("a@example.com"), std::nullopt), "");
        EXPECT_EQ(fake.count("POST", "/v1/accounts:sendOobCode"), 0u);
    }
    // The identity service cannot be reached.
    auto api = test::api_client_for(fake.url(), fake.url(), format("http://127.0.0.1:{}", test::unused_port()));
    test::LogCapture log;
    EXPECT_EQ(send_oob_code(api->identity, "PASSWORD_RESET", std::string("a@example.com"), std::nullopt), "");
    EXPECT_TRUE(log.contains(" WARN  orvane_agent_lib::client::firebase] sendOobCode (PASSWORD_RESET) network error: "))
        << log.text();
    EXPECT_FALSE(log.contains(fake.web_api_key()));
}

TEST(IdentityErrorTest, ErrorCodes) {
    struct Case {
        const char* message;
        const char* code;
    };
    const std::vector<Case> cases = {
        {"WEAK_PASSWORD : Password should be at least 6 characters", "WEAK_PASSWORD"},
        {"EMAIL_EXISTS", "EMAIL_EXISTS"},
        {"  INVALID_EMAIL  ", "INVALID_EMAIL"},
        {"A:B:C", "A"},
        {":x", ""},
        {"", ""},
        {"\u00a0USER_DISABLED\u3000: x", "USER_DISABLED"},
    };
    for (const auto& c : cases) EXPECT_EQ(identity_error_code(c.message), c.code) << c.message;

    EXPECT_EQ(identity_error_message({{"error", {{"message", "EMAIL_EXISTS"}}}}), "EMAIL_EXISTS");
    EXPECT_EQ(identity_error_message({{"error", {{"message", 5}}}}), "");
    EXPECT_EQ(identity_error_message({{"error", "EMAIL_EXISTS"}}), "");
    EXPECT_EQ(identity_error_message(nlohmann::json::array()), "");
}

TEST(IdentityHostsTest, PublishedUnlessReplaced) {
    auto published = identity_hosts("");
    EXPECT_EQ(published.token_base_url, "https://securetoken.googleapis.com");
    EXPECT_EQ(published.accounts_base_url, "https://identitytoolkit.googleapis.com");
    auto local = identity_hosts("http://127.0.0.1:9");
    EXPECT_EQ(local.token_base_url, "http://127.0.0.1:9");
    EXPECT_EQ(local.accounts_base_url, "http://127.0.0.1:9");

    IdentityClient identity;
    identity.hosts = published;
    EXPECT_EQ(accounts_url(identity, "signUp", "k&y=1"),
              "https://identitytoolkit.googleapis.com/v1/accounts:signUp?key=k%26y%3D1");
}

}  // namespace
}  // namespace ov::client
