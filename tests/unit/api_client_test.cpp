#include <gtest/gtest.h>

#include "client/api/root.h"
#include "support/api_fixture.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "util.h"

namespace ov::client {
namespace {

using test::Answer;
using namespace std::chrono_literals;

struct Fixture {
    test::FakeService fake;
    std::shared_ptr<ApiClient> api = test::api_client_for(fake);
    std::vector<std::pair<std::string, std::string>> changes;  // what tokens_changed saw

    Fixture() {
        api->tokens_changed = [this](const std::string& id, const std::string& refresh) {
            changes.emplace_back(id, refresh);
        };
    }
};

TEST(EnsureFreshTokenTest, FreshTokenSendsNothing) {
    Fixture f;
    std::string token = test::token_expiring_in(3600s);
    f.api->id_token = token;
    f.api->refresh_token = "rt";
    f.api->last_refresh = RefreshOutcome::Rejected;

    EXPECT_TRUE(ensure_fresh_token(*f.api));
    EXPECT_EQ(f.api->last_refresh, RefreshOutcome::Ok);
    EXPECT_EQ(f.api->id_token, token);
    EXPECT_TRUE(f.fake.requests().empty());
    EXPECT_TRUE(f.changes.empty());
}

TEST(EnsureFreshTokenTest, StaleTokenIsRefreshedWithTheExactForm) {
    Fixture f;
    test::LogCapture log;
    std::string fresh = test::token_expiring_in(3600s);
    f.fake.script("POST", "/v1/token", Answer::json(200, {{"id_token", fresh}, {"refresh_token", "rt-2"}}));
    f.api->id_token = test::token_expiring_in(120s);  // exactly at the margin: stale
    f.api->refresh_token = "a+b/c=d e*~";

    EXPECT_TRUE(ensure_fresh_token(*f.api));
    EXPECT_EQ(f.api->last_refresh, RefreshOutcome::Ok);
    EXPECT_EQ(f.api->id_token, fresh);
    EXPECT_EQ(f.api->refresh_token, "rt-2");
    ASSERT_EQ(f.changes.size(), 1u);
    EXPECT_EQ(f.changes[0], std::make_pair(fresh, std::string("rt-2")));

    auto sent = f.fake.requests("POST", "/v1/token");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "grant_type=refresh_token&refresh_token=a%2Bb%2Fc%3Dd+e*%7E");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent[0].param("key"), f.fake.web_api_key());
    EXPECT_FALSE(sent[0].header("Authorization"));
    EXPECT_EQ(f.fake.count("GET", "/api/auth/firebase-config"), 1u);
    EXPECT_EQ(log.text().find(f.fake.web_api_key()), std::string::npos) << "the key never reaches the log";
    EXPECT_EQ(log.text().find("a+b/c"), std::string::npos) << "nor does the refresh token";
}

TEST(EnsureFreshTokenTest, RefreshAnswers) {
    const std::string fresh = test::token_expiring_in(3600s);
    struct Case {
        const char* name;
        Answer answer;
        bool result;
        RefreshOutcome outcome;
        std::optional<std::pair<std::string, std::string>> stored;  // nullopt: unchanged
        const char* warning;                                         // nullptr: none
    };
    const std::vector<Case> cases = {
        {"new pair", Answer::json(200, {{"id_token", fresh}, {"refresh_token", "rt-2"}}), true, RefreshOutcome::Ok,
         std::make_pair(fresh, std::string("rt-2")), nullptr},
        {"no refresh_token keeps the old one", Answer::json(200, {{"id_token", fresh}}), true, RefreshOutcome::Ok,
         std::make_pair(fresh, std::string("rt-old")), nullptr},
        {"refresh_token not a text keeps the old one", Answer::json(200, {{"id_token", fresh}, {"refresh_token", 1}}),
         true, RefreshOutcome::Ok, std::make_pair(fresh, std::string("rt-old")), nullptr},
        {"id_token a number", Answer::json(200, {{"id_token", 5}}), false, RefreshOutcome::Unreachable, std::nullopt,
         nullptr},
        {"body not JSON", Answer{200, "<html>", "text/html"}, false, RefreshOutcome::Unreachable, std::nullopt, nullptr},
        {"body not an object", Answer{200, "[]"}, false, RefreshOutcome::Unreachable, std::nullopt, nullptr},
        {"401", Answer::json(401, {}), false, RefreshOutcome::Rejected, std::nullopt, "Token refresh rejected (401)"},
        {"400", Answer::json(400, {}), false, RefreshOutcome::Rejected, std::nullopt, "Token refresh rejected (400)"},
        {"499", Answer::json(499, {}), false, RefreshOutcome::Rejected, std::nullopt, "Token refresh rejected (499)"},
        {"503", Answer::json(503, {}), false, RefreshOutcome::Unreachable, std::nullopt, nullptr},
        {"302 without a place to go", Answer{302, ""}, false, RefreshOutcome::Unreachable, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        Fixture f;
        test::LogCapture log;
        const std::string stale = test::token_expiring_in(-10s);
        f.fake.script("POST", "/v1/token", c.answer);
        f.api->id_token = stale;
        f.api->refresh_token = "rt-old";

        EXPECT_EQ(ensure_fresh_token(*f.api), c.result) << c.name;
        EXPECT_EQ(f.api->last_refresh, c.outcome) << c.name;
        auto expected = c.stored.value_or(std::make_pair(stale, std::string("rt-old")));
        EXPECT_EQ(f.api->id_token, expected.first) << c.name;
        EXPECT_EQ(f.api->refresh_token, expected.second) << c.name;
        EXPECT_EQ(f.changes.size(), c.stored ? 1u : 0u) << c.name;
        if (c.warning) {
            EXPECT_TRUE(log.contains(format(" WARN  orvane_agent_lib::client::firebase] {}\n", c.warning)))
                << c.name << "\n" << log.text();
        } else {
            EXPECT_FALSE(log.contains(" WARN ")) << c.name << "\n" << log.text();
        }
        EXPECT_EQ(f.fake.count("POST", "/api/activity/agent/reauth"), 0u) << c.name << ": no device credential";
    }
}

TEST(EnsureFreshTokenTest, RejectedRefreshFallsBackToDeviceReauthentication) {
    Fixture f;
    test::LogCapture log;
    auto member = f.fake.add_member({"", "m@example.com", "pw-123456"});
    auto [device_id, secret] = f.fake.register_device(member.id);
    f.api->id_token = test::token_expiring_in(-10s);
    f.api->refresh_token = "revoked";  // the fake does not know it: 400 INVALID_REFRESH_TOKEN
    set_device_credential(*f.api, device_id, secret);

    EXPECT_TRUE(ensure_fresh_token(*f.api));
    EXPECT_EQ(f.api->last_refresh, RefreshOutcome::Ok);
    EXPECT_TRUE(log.contains("Token refresh rejected (400)")) << log.text();
    EXPECT_TRUE(f.fake.bearer_member(test::RecordedRequest{"GET", "/", "", {}, {{"Authorization", "Bearer " + *f.api->id_token}}}))
        << "the new identity token is one the service accepts";
    ASSERT_EQ(f.changes.size(), 1u);
    EXPECT_EQ(f.changes[0].first, *f.api->id_token);

    // The order of the exchanges and the bodies on the wire.
    std::vector<std::string> paths;
    for (const auto& r : f.fake.requests()) paths.push_back(r.method + " " + r.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"GET /api/auth/firebase-config", "POST /v1/token",
                                               "POST /api/activity/agent/reauth",
                                               "POST /v1/accounts:signInWithCustomToken"}));
    auto reauth = f.fake.requests("POST", "/api/activity/agent/reauth").at(0);
    EXPECT_EQ(reauth.body, "{\"agentSecret\":\"" + secret + "\",\"deviceId\":\"" + device_id + "\"}");
    EXPECT_FALSE(reauth.header("Authorization"));
    auto custom = f.fake.requests("POST", "/v1/accounts:signInWithCustomToken").at(0);
    EXPECT_EQ(custom.body.rfind(R"({"returnSecureToken":true,"token":")", 0), 0u) << custom.body;
    EXPECT_EQ(custom.param("key"), f.fake.web_api_key());
}

TEST(EnsureFreshTokenTest, UnreachableRefreshDoesNotReauthenticate) {
    for (bool transport : {true, false}) {
        test::FakeService fake;
        // The identity service is somewhere else: a dead port, or the fake answering 503.
        std::string identity = transport ? format("http://127.0.0.1:{}", test::unused_port()) : fake.url();
        if (!transport) fake.script("POST", "/v1/token", Answer::json(503, {}));
        auto api = test::api_client_for(fake.url(), fake.url(), identity);
        test::LogCapture log;
        auto stale = test::token_expiring_in(-10s);
        api->id_token = stale;
        api->refresh_token = "rt";
        set_device_credential(*api, "device-1", "secret-1");

        EXPECT_FALSE(ensure_fresh_token(*api)) << transport;
        EXPECT_EQ(api->last_refresh, RefreshOutcome::Unreachable) << transport;
        EXPECT_EQ(api->id_token, stale);
        EXPECT_EQ(fake.count("POST", "/api/activity/agent/reauth"), 0u) << transport;
        EXPECT_EQ(log.contains(" WARN  orvane_agent_lib::client::firebase] Token refresh network error: "), transport)
            << log.text();
        EXPECT_EQ(log.text().find(fake.web_api_key()), std::string::npos) << log.text();
    }
}

TEST(EnsureFreshTokenTest, WithoutAUsableRefreshToken) {
    struct Case {
        const char* name;
        std::optional<std::string> id_token;
        std::optional<std::string> refresh_token;
        bool device;
        bool result;
        bool warned;         // "ID token expired and no refresh token is stored"
        std::size_t reauths;
    };
    const std::vector<Case> cases = {
        {"no identity token, device held", std::nullopt, "rt", true, false, false, 0},
        {"no refresh token, no device", test::token_expiring_in(-10s), std::nullopt, false, false, true, 0},
        {"no refresh token, device held", test::token_expiring_in(-10s), std::nullopt, true, true, true, 1},
        {"empty refresh token, no device", test::token_expiring_in(-10s), "", false, false, false, 0},
        {"empty refresh token, device held", test::token_expiring_in(-10s), "", true, true, false, 1},
        {"token without a dot, device held", "opaque-token-without-dots", std::nullopt, true, true, true, 1},
    };
    for (const auto& c : cases) {
        Fixture f;
        test::LogCapture log;
        auto member = f.fake.add_member({"", "m@example.com", "pw-123456"});
        if (c.device) {
            auto [id, secret] = f.fake.register_device(member.id);
            set_device_credential(*f.api, id, secret);
        }
        f.api->id_token = c.id_token;
        f.api->refresh_token = c.refresh_token;

        EXPECT_EQ(ensure_fresh_token(*f.api), c.result) << c.name;
        EXPECT_EQ(f.api->last_refresh, c.result ? RefreshOutcome::Ok : RefreshOutcome::Rejected) << c.name;
        EXPECT_EQ(f.fake.count("POST", "/v1/token"), 0u) << c.name;
        EXPECT_EQ(f.fake.count("POST", "/api/activity/agent/reauth"), c.reauths) << c.name;
        EXPECT_EQ(log.contains(" WARN  orvane_agent_lib::client::api] ID token expired and no refresh token is stored\n"),
                  c.warned)
            << c.name << "\n" << log.text();
        if (!c.id_token) {
            EXPECT_TRUE(f.fake.requests().empty()) << c.name;
        }
    }
}

TEST(EnsureFreshTokenTest, MissingKeyStopsBeforeAnyRefresh) {
    Fixture f;
    test::LogCapture log;
    f.fake.script("GET", "/api/auth/firebase-config", Answer::json(500, {}));
    set_device_credential(*f.api, "device-1", "secret-1");
    f.api->id_token = test::token_expiring_in(-10s);
    f.api->refresh_token = "rt";

    EXPECT_FALSE(ensure_fresh_token(*f.api));
    EXPECT_EQ(f.api->last_refresh, RefreshOutcome::Unreachable);
    EXPECT_EQ(f.fake.count("POST", "/v1/token"), 0u);
    EXPECT_EQ(f.fake.count("POST", "/api/activity/agent/reauth"), 0u);
    EXPECT_TRUE(log.contains(" WARN  orvane_agent_lib::client::firebase] Firebase config fetch failed\n")) << log.text();
}

TEST(ApiClientTest, CredentialWriters) {
    Fixture f;
    struct Case {
        const char* device_id;
        const char* secret;
        std::optional<std::string> stored_id;
        std::optional<std::string> stored_secret;
        bool held;
    };
    const std::vector<Case> cases = {
        {"d", "s", "d", "s", true},
        {"d", "", "d", std::nullopt, false},
        {"", "s", std::nullopt, "s", false},
        {"", "", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        set_device_credential(*f.api, c.device_id, c.secret);
        EXPECT_EQ(f.api->device_id, c.stored_id);
        EXPECT_EQ(f.api->agent_secret, c.stored_secret);
        EXPECT_EQ(has_device_credential(*f.api), c.held);
    }

    f.api->last_refresh = RefreshOutcome::Rejected;
    set_tokens(*f.api, "", "");
    EXPECT_EQ(f.api->id_token, "") << "an empty token stays present";
    EXPECT_EQ(f.api->refresh_token, "");
    EXPECT_EQ(f.api->last_refresh, RefreshOutcome::Ok);
    EXPECT_EQ(f.changes.size(), 1u);

    set_device_credential(*f.api, "d", "s");
    clear_credentials(*f.api);
    EXPECT_FALSE(f.api->id_token || f.api->refresh_token || f.api->device_id || f.api->agent_secret);
}

TEST(ApiRoadTest, AuthenticatedRequests) {
    Fixture f;
    std::string token = test::token_expiring_in(3600s);
    f.api->id_token = token;
    f.fake.script("POST", "/api/things", Answer::json(201, {{"data", {{"id", "t1"}}}}));
    f.fake.script("GET", "/api/things", Answer::json(404, {{"error", "gone"}}));

    auto posted = authed_request(*f.api, "POST", "/api/things", nlohmann::json{{"title", "a"}, {"project_id", "p"}});
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(posted));
    EXPECT_EQ(std::get<HttpResponse>(posted).status, 201);
    EXPECT_EQ(answer_data(std::get<HttpResponse>(posted)), nlohmann::json({{"id", "t1"}}));
    auto sent = f.fake.requests("POST", "/api/things").at(0);
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + token);
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.body, R"({"project_id":"p","title":"a"})");

    auto got = authed_request(*f.api, "GET", "/api/things");
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(got));
    EXPECT_EQ(std::get<HttpResponse>(got).status, 404) << "the caller judges a refusal";
    EXPECT_FALSE(answer_data(std::get<HttpResponse>(got)));
    EXPECT_FALSE(f.fake.requests("GET", "/api/things").at(0).header("Content-Type"));

    f.api->id_token.reset();
    f.fake.clear_log();
    EXPECT_TRUE(std::holds_alternative<NotSignedIn>(authed_request(*f.api, "GET", "/api/things")));
    EXPECT_TRUE(f.fake.requests().empty()) << "nothing is sent without a usable token";
    EXPECT_FALSE(bearer_value(*f.api));

    auto dead = test::api_client_for(format("http://127.0.0.1:{}", test::unused_port()), f.fake.url(), f.fake.url());
    dead->id_token = token;
    EXPECT_TRUE(std::holds_alternative<TransportError>(authed_request(*dead, "GET", "/api/things")));
}

TEST(ApiRoadTest, HealthProbe) {
    test::FakeService fake;
    auto api = test::api_client_for(fake);
    EXPECT_TRUE(probe_health(*api->rest_http, api->base_url));
    auto probe = fake.requests("GET", "/health").at(0);
    EXPECT_FALSE(probe.header("Authorization"));

    fake.script("GET", "/health", Answer::json(500, {}));
    EXPECT_FALSE(probe_health(*api->rest_http, api->base_url));
    fake.script("GET", "/health", Answer{200, "ok", "text/plain", std::chrono::milliseconds(2500)});
    EXPECT_FALSE(probe_health(*api->rest_http, api->base_url)) << "2 s is all it waits";
    EXPECT_FALSE(probe_health(*api->rest_http, format("http://127.0.0.1:{}", test::unused_port())));
}

}  // namespace
}  // namespace ov::client
