// The fake service is what every service-facing test stands on: its scripting, its log and the sign-in it
// simulates must behave, and its program must serve the demo.
#include <gtest/gtest.h>

#include <csignal>

#include "client/api/root.h"
#include "client/http.h"
#include "client/id_token.h"
#include "support/api_fixture.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov::test {
namespace {

using namespace std::chrono_literals;

struct Client {
    std::shared_ptr<client::HttpClient> http =
        std::get<std::shared_ptr<client::HttpClient>>(client::make_http_client(std::chrono::seconds(5)));

    client::HttpResponse call(const std::string& method, const std::string& url,
                              std::optional<nlohmann::json> body = std::nullopt,
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
        client::HttpRequest request = body ? client::json_request(method, url, *body) : client::HttpRequest{method, url};
        for (auto& h : headers) request.headers.push_back(std::move(h));
        auto result = client::send(*http, request);
        if (auto* error = std::get_if<client::TransportError>(&result)) ADD_FAILURE() << error->description;
        auto* response = std::get_if<client::HttpResponse>(&result);
        return response ? *response : client::HttpResponse{};
    }
};

TEST(FakeServiceTest, ScriptsComeFirstThenTheBuiltInEndpoint) {
    FakeService fake;
    Client c;
    fake.fail_times("GET", "/health", 2, Answer::json(503, {{"error", "down"}}));
    fake.script_once("GET", "/health", Answer{204, ""});
    EXPECT_EQ(c.call("GET", fake.url() + "/health").status, 503);
    EXPECT_EQ(c.call("GET", fake.url() + "/health").status, 503);
    EXPECT_EQ(c.call("GET", fake.url() + "/health").status, 204);
    EXPECT_EQ(c.call("GET", fake.url() + "/health").status, 200);

    fake.script("GET", "/health", Answer{299, "standing"});
    EXPECT_EQ(c.call("GET", fake.url() + "/health").body, "standing");
    fake.clear_scripts();
    EXPECT_EQ(c.call("GET", fake.url() + "/health").status, 200);
    EXPECT_EQ(c.call("GET", fake.url() + "/nowhere").status, 404);

    auto started = std::chrono::steady_clock::now();
    fake.script_once("GET", "/health", Answer{200, "", "text/plain", 300ms});
    c.call("GET", fake.url() + "/health");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

TEST(FakeServiceTest, RoutesAndTheLog) {
    FakeService fake;
    Client c;
    fake.route("GET", "/api/examples/([^/]+)/items", [](const RecordedRequest& r, const auto& groups) {
        return Answer::json(200, {{"data", {{"taskId", groups.at(0)}, {"q", r.param("day").value_or("")}}}});
    });
    auto before = std::chrono::system_clock::now();
    auto answer = c.call("GET", fake.url() + "/api/examples/a%20b/items?day=2024-01-02", std::nullopt,
                         {{"X-Probe", "1"}});
    EXPECT_EQ(client::parse_json(answer.body), nlohmann::json({{"data", {{"taskId", "a%20b"}, {"q", "2024-01-02"}}}}));
    c.call("POST", fake.url() + "/api/x", nlohmann::json{{"k", "v"}});

    auto log = fake.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].path, "/api/examples/a%20b/items") << "paths are logged as sent";
    EXPECT_EQ(log[0].query, "day=2024-01-02");
    EXPECT_EQ(log[0].header("x-probe"), "1");
    EXPECT_FALSE(log[0].header("REMOTE_ADDR")) << "only headers that were sent";
    EXPECT_GE(log[0].time, before);
    EXPECT_EQ(log[1].body, R"({"k":"v"})");
    EXPECT_EQ(log[1].json(), nlohmann::json({{"k", "v"}}));
    EXPECT_EQ(fake.count("POST", "/api/x"), 1u);
    fake.clear_log();
    EXPECT_TRUE(fake.requests().empty());
}

// The browser sign-in as the fake plays it: link session, the member signs in on the page, the exchange hands
// out tokens and a device credential, and the credential buys new tokens later.
TEST(FakeServiceTest, SimulatedLinkAndReauthentication) {
    FakeService fake;
    seed_demo_data(fake);
    Client c;
    auto init = client::answer_data(
        c.call("POST", fake.url() + "/api/activity/agent/link/init", nlohmann::json{{"source", "desktop"}}));
    ASSERT_TRUE(init);
    std::string link = (*init)["linkToken"], secret = (*init)["agentSecret"];
    nlohmann::json exchange = {{"agentSecret", secret}, {"linkToken", link}};
    EXPECT_EQ(c.call("POST", fake.url() + "/api/activity/agent/link/exchange", exchange).status, 409);
    EXPECT_EQ(c.call("POST", fake.url() + "/api/activity/agent/link/exchange",
                     nlohmann::json{{"agentSecret", "wrong"}, {"linkToken", link}}).status, 403);

    auto page = c.call("GET", fake.url() + "/?link=" + client::form_urlencode(link + "\"<"));
    EXPECT_NE(page.body.find("action=\"/link/complete\""), std::string::npos);
    EXPECT_EQ(page.body.find("\"<"), std::string::npos) << "the link is escaped in the page";
    client::HttpRequest form{"POST", fake.url() + "/link/complete", {{"Content-Type", "application/x-www-form-urlencoded"}}};
    form.body = "link=" + client::form_urlencode(link) + "&email=" + client::form_urlencode(kDemoEmail) + "&password=bad";
    EXPECT_EQ(std::get<client::HttpResponse>(client::send(*c.http, form)).status, 401);
    form.body = "link=" + client::form_urlencode(link) + "&email=" + client::form_urlencode(kDemoEmail) +
                "&password=" + client::form_urlencode(kDemoPassword);
    EXPECT_EQ(std::get<client::HttpResponse>(client::send(*c.http, form)).status, 200);

    auto tokens = client::answer_data(c.call("POST", fake.url() + "/api/activity/agent/link/exchange", exchange));
    ASSERT_TRUE(tokens);
    for (const char* key : {"idToken", "refreshToken", "deviceId", "agentSecret"})
        EXPECT_TRUE((*tokens)[key].is_string()) << key;
    std::string id_token = (*tokens)["idToken"];
    auto claims = client::id_token_payload(id_token);
    ASSERT_TRUE(claims);
    EXPECT_EQ((*claims)["email"], kDemoEmail);
    EXPECT_EQ((*claims)["name"], "Demo Member");
    EXPECT_EQ(c.call("POST", fake.url() + "/api/activity/agent/register", nlohmann::json{{"source", "desktop"}},
                     {{"Authorization", "Bearer " + id_token}}).status, 200);
    EXPECT_EQ(c.call("POST", fake.url() + "/api/activity/agent/register", nlohmann::json{{"source", "desktop"}}).status,
              401);

    // The agent's own client re-authenticates the device against it.
    auto api = api_client_for(fake);
    client::set_device_credential(*api, (*tokens)["deviceId"], (*tokens)["agentSecret"]);
    EXPECT_FALSE(client::reauth_device(*api));
    EXPECT_TRUE(api->id_token && !api->refresh_token->empty());
    client::set_device_credential(*api, (*tokens)["deviceId"], "not-the-secret");
    auto refused = client::reauth_device(*api);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "Device reauth failed (401)");
}

TEST(FakeServiceTest, SimulatedIdentityService) {
    FakeService fake;
    seed_demo_data(fake);
    Client c;
    auto accounts = [&](const std::string& method, const nlohmann::json& body, const std::string& key) {
        return c.call("POST", fake.url() + "/v1/accounts:" + method + "?key=" + key, body);
    };
    const std::string key = fake.web_api_key();
    auto code = [](const client::HttpResponse& r) {
        auto body = client::parse_json(r.body);
        return body ? client::identity_error_code(client::identity_error_message(*body)) : std::string("?");
    };

    EXPECT_EQ(code(accounts("signInWithPassword", {{"email", kDemoEmail}, {"password", "x"}}, key)),
              "INVALID_LOGIN_CREDENTIALS");
    EXPECT_EQ(code(accounts("signInWithPassword", {{"email", kDemoEmail}, {"password", kDemoPassword}}, "bad-key")),
              "API key not valid. Please pass a valid API key.");
    auto signed_in = accounts("signInWithPassword", {{"email", kDemoEmail}, {"password", kDemoPassword}}, key);
    ASSERT_EQ(signed_in.status, 200);
    auto body = *client::parse_json(signed_in.body);

    EXPECT_EQ(code(accounts("signUp", {{"email", kDemoEmail}, {"password", "longenough"}}, key)), "EMAIL_EXISTS");
    EXPECT_EQ(code(accounts("signUp", {{"email", "new@example.com"}, {"password", "12345"}}, key)), "WEAK_PASSWORD");
    EXPECT_EQ(code(accounts("signUp", {{"email", "no-at"}, {"password", "123456"}}, key)), "INVALID_EMAIL");
    EXPECT_EQ(accounts("signUp", {{"email", "new@example.com"}, {"password", "123456"}}, key).status, 200);

    // The refresh token it handed out refreshes at /v1/token.
    auto api = api_client_for(fake);
    api->id_token = token_expiring_in(-10s);
    api->refresh_token = body["refreshToken"].get<std::string>();
    EXPECT_TRUE(client::ensure_fresh_token(*api));
    EXPECT_TRUE(fake.bearer_member(RecordedRequest{"GET", "/", "", {}, {{"Authorization", "Bearer " + *api->id_token}}}));
    api->id_token = token_expiring_in(-10s);
    api->refresh_token = "unknown";
    EXPECT_FALSE(client::ensure_fresh_token(*api));
    EXPECT_EQ(api->last_refresh, client::RefreshOutcome::Rejected);
}

TEST(FakeServiceTest, AbandonedSessionsAndTheTaskRecordThatFollowsTheCounters) {
    FakeService fake;
    Client c;
    auto member = fake.add_member({.email = "ada@orvane.test"}).id;
    std::vector<std::pair<std::string, std::string>> bearer{
        {"Authorization", "Bearer " + fake.mint_id_token(member, static_cast<std::int64_t>(unix_millis_now() / 1000) + 600)}};
    fake.set_task_time_tracking("T", {{"activeSeconds", 10}, {"idleSeconds", 1}, {"taskStatus", "todo"}});
    std::string session = fake.url() + "/api/activity/session";
    auto act = [&](const std::string& action, const char* task, int active) {
        return c.call("POST", session, nlohmann::json{{"action", action}, {"taskId", task}, {"activeSeconds", active},
                                                     {"idleSeconds", 4}}, bearer);
    };
    auto record = [&] {
        return nlohmann::json::parse(c.call("GET", fake.url() + "/api/tasks/T/time-tracking", {}, bearer).body)["data"];
    };
    act("start", "T", 100);
    EXPECT_EQ(record()["activeSeconds"], 100);
    act("sync", "T", 120);
    EXPECT_EQ(record()["activeSeconds"], 120);
    EXPECT_EQ(record()["idleSeconds"], 4);
    EXPECT_EQ(record()["taskStatus"], "todo");
    act("sync", "U", 500);  // another task's counters leave this record alone
    EXPECT_EQ(record()["activeSeconds"], 120);

    EXPECT_TRUE(fake.abandon_session(member));
    EXPECT_FALSE(fake.abandon_session(member));
    EXPECT_TRUE(fake.open_session(member).is_null());
    EXPECT_EQ(c.call("GET", session, {}, bearer).body, R"({"data":null})");
    EXPECT_EQ(act("sync", "T", 130).status, 409) << "no stop was sent, yet nothing is open";
}

// Workspace data is the signed-in member's own: nothing without a valid bearer, and another member sees none
// of the demo member's projects or tasks.
TEST(FakeServiceTest, WorkspaceEndpointsAnswerOnlyTheBearersMember) {
    FakeService fake;
    seed_demo_data(fake);
    Client c;
    const std::pair<const char*, const char*> endpoints[] = {
        {"GET", "/api/activity/scope"},  {"GET", "/api/projects"},      {"GET", "/api/project-budgets"},
        {"GET", "/api/projects/proj-website/budget-status"}, {"GET", "/api/tasks"}, {"GET", "/api/activity/limits"},
        {"GET", "/api/dashboard/general"}, {"POST", "/api/tasks"}, {"POST", "/api/tasks/task-demo-1/assignments"},
    };
    auto exp = static_cast<std::int64_t>(unix_millis_now() / 1000) + 3600;
    std::string expired = fake.mint_id_token("member-demo", exp - 7200);
    for (const auto& [method, path] : endpoints) {
        for (const auto& headers : {std::vector<std::pair<std::string, std::string>>{},
                                    {{"Authorization", "Bearer " + expired}}, {{"Authorization", "Bearer forged"}}}) {
            auto answer = c.call(method, fake.url() + path,
                                 std::string(method) == "POST" ? std::optional(nlohmann::json::object()) : std::nullopt,
                                 headers);
            EXPECT_EQ(answer.status, 401) << method << " " << path;
            EXPECT_EQ(answer.body, R"({"error":"Unauthorized"})");
        }
    }

    std::string other = fake.add_member({.email = "other@orvane.test", .password = "pw"}).id;
    std::vector<std::pair<std::string, std::string>> bearer = {{"Authorization", "Bearer " + fake.mint_id_token(other, exp)}};
    EXPECT_EQ(c.call("GET", fake.url() + "/api/projects", std::nullopt, bearer).body, R"({"data":[]})");
    EXPECT_EQ(c.call("GET", fake.url() + "/api/tasks?assigned_to=" + other, std::nullopt, bearer).body, R"({"data":[]})");
    EXPECT_EQ(c.call("GET", fake.url() + "/api/projects/proj-website/budget-status", std::nullopt, bearer).status, 404);
    EXPECT_EQ(c.call("POST", fake.url() + "/api/tasks", nlohmann::json{{"project_id", "proj-website"}, {"title", "T"}},
                     bearer).body,
              R"({"error":"Project not found"})");
}

// A member trying the demo opens any listed task and finds its detail under the title the list shows.
TEST(FakeServiceTest, EveryListedDemoTaskHasItsDetail) {
    FakeService fake;
    seed_demo_data(fake);
    Client c;
    auto exp = static_cast<std::int64_t>(unix_millis_now() / 1000) + 3600;
    std::vector<std::pair<std::string, std::string>> bearer = {
        {"Authorization", "Bearer " + fake.mint_id_token("member-demo", exp)}};
    auto listed = nlohmann::json::parse(
        c.call("GET", fake.url() + "/api/tasks?assigned_to=member-demo", std::nullopt, bearer).body)["data"];
    ASSERT_EQ(listed.size(), 8u);
    for (const auto& task : listed) {
        std::string id = task["id"];
        auto detail = c.call("GET", fake.url() + "/api/tasks/" + id, std::nullopt, bearer);
        ASSERT_EQ(detail.status, 200) << id;
        auto data = nlohmann::json::parse(detail.body)["data"];
        EXPECT_EQ(data["title"], task["title"]) << id;
        EXPECT_EQ(data["status"], task["status"]) << id;
        EXPECT_FALSE(data.value("description", "").empty()) << id;
        EXPECT_EQ(c.call("GET", fake.url() + "/api/tasks/" + id + "/subtasks", std::nullopt, bearer).status, 200) << id;
    }
}

TEST(FakeServiceTest, LiveUpgradesNeedAnIdentityTokenAndEverythingElseReachesTheHttpServer) {
    FakeService service;
    const std::string upgrade =
        "GET /api/presence/ws?token=not-a-token HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    EXPECT_EQ(raw_exchange(service.port(), upgrade, 5s).status, 401);
    ASSERT_EQ(service.live().upgrades().size(), 1u);
    const LiveUpgrade seen = service.live().upgrades().at(0);
    EXPECT_EQ(seen.target, "/api/presence/ws?token=not-a-token");
    std::vector<std::string> names;
    for (const auto& [name, value] : seen.headers) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Upgrade", "Connection", "Sec-WebSocket-Key",
                                               "Sec-WebSocket-Version"}));
    EXPECT_EQ(service.live().accepted_connections(), 0u);

    // Not an upgrade, or another path: the HTTP server answers, and logs it as usual.
    EXPECT_EQ(raw_exchange(service.port(), raw_request("GET", "/api/presence/ws", {"Host: 127.0.0.1"}), 5s).status, 404);
    auto posted = raw_exchange(service.port(), raw_request("POST", "/nothing", {"Host: x"}, std::string(100000, 'a')), 5s);
    EXPECT_EQ(posted.status, 404);
    ASSERT_EQ(service.requests().size(), 2u);
    EXPECT_EQ(service.requests().at(1).body, std::string(100000, 'a'));
    EXPECT_EQ(service.live().upgrades().size(), 1u);
}

TEST(FakeServiceProgramTest, ServesTheDemoUntilTerminated) {
    TempDir dir;
    std::string url_file = dir.file("url");
    ChildProcess program({ORVANE_FAKE_SERVICE_BIN, "--url-file", url_file}, base_environment(), dir.file("stderr"));
    ASSERT_TRUE(wait_until([&] { return path_exists(url_file); }, 10s));
    std::string url = read_file(url_file);
    url.erase(url.find_last_not_of("\n") + 1);
    EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;

    Client c;
    EXPECT_EQ(c.call("GET", url + "/health").status, 200);
    EXPECT_EQ(c.call("POST", url + "/api/auth/resolve-sign-in-methods", nlohmann::json{{"email", kDemoEmail}}).body,
              R"({"methods":["password"]})");
    auto api = api_client_for(url, url, url);
    EXPECT_TRUE(client::fetch_web_api_key(api->identity));

    program.signal(SIGUSR2);  // the abandoned-session sweep: the program goes on serving
    EXPECT_EQ(c.call("GET", url + "/health").status, 200);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(5s), 0);
}

}  // namespace
}  // namespace ov::test
