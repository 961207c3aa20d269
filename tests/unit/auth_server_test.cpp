// The local sign-in and health server, served for real on a loopback port and spoken to byte by byte.
#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "auth/link_flow.h"
#include "auth/server.h"
#include "state.h"
#include "support/api_fixture.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/memory_keychain.h"
#include "support/process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov::auth {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWeb = "https://app.orvane.test";

class AuthServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        AgentConfig config;
        config.api_url = config.auth_url = config.identity_url = fake_.url();
        config.web_url = kWeb;
        auto http = std::get<std::shared_ptr<client::HttpClient>>(client::make_http_client(15s));
        state_ = make_app_state(config, http, std::make_shared<test::MemoryKeychain>(), 0);
        auto bound = bind_auth_server(0);
        ASSERT_TRUE(std::holds_alternative<ListeningServer>(bound));
        server_ = std::move(std::get<ListeningServer>(bound));
        port_ = server_.port;
        context_ = state_->auth_server;
        context_.port = port_;
        thread_ = std::thread([this] { run_auth_server(server_, context_); });
    }

    void TearDown() override {
        clear_pending_link(*state_->link_flow);
        stop_and_join();
    }

    void stop_and_join() {
        if (!thread_.joinable()) return;
        request_auth_server_stop(*context_.stop_requested);
        wake_auth_server(port_);
        thread_.join();
    }

    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_); }

    test::RawReply send(const std::string& method, const std::string& target, std::vector<std::string> lines,
                        const std::string& body = "") {
        return test::raw_exchange(port_, test::raw_request(method, target, std::move(lines), body));
    }

    // A pending link whose delivery signs the client in, as the account-link completion would.
    void make_pending(const std::string& token) {
        auto& flow = *state_->link_flow;
        {
            std::lock_guard lock(flow.on_credentials->mutex);
            flow.on_credentials->callback = [api = state_->api_client, this](const std::string& id, const std::string& r) {
                {
                    std::lock_guard lock(mutex_);
                    delivered_.emplace_back(id, r);
                }
                std::lock_guard lock(api->mutex);
                api->id_token = id;
            };
        }
        std::lock_guard lock(flow.pending->mutex);
        flow.pending->link = PendingLink{token, "secret-1"};
    }

    std::vector<std::pair<std::string, std::string>> delivered() {
        std::lock_guard lock(mutex_);
        return delivered_;
    }

    test::FakeService fake_;
    AppStateHandle state_;
    ListeningServer server_;
    AuthServerContext context_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> delivered_;
};

TEST(AuthServerHeadersTest, OriginThatIsNoHeaderValueBecomesNull) {
    HeaderSet expected = {{"Access-Control-Allow-Origin", kWeb},
                          {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                          {"Access-Control-Allow-Headers", "Content-Type"},
                          {"Access-Control-Allow-Private-Network", "true"},
                          {"Content-Type", "application/json"}};
    EXPECT_EQ(auth_server_headers(kWeb), expected);
    for (const char* bad : {"https://äpp.test", "https://app.test\r\nSet-Cookie: x=1", "https://a\x7f"}) {
        auto headers = auth_server_headers(bad);
        EXPECT_EQ(headers[0].second, "null") << bad;
        EXPECT_EQ(headers.size(), 5u);
    }
}

TEST_F(AuthServerTest, RoutesAnswerAsSpecifiedAndRefuseWhatTheyMust) {
    const std::string origin = std::string("Origin: ") + kWeb;
    const std::string site = fake_.url();  // the sign-in site, another origin than the web application's
    const std::string json = "Content-Type: application/json";
    const std::string health = R"({"agent":"desktop","apiUrl":")" + fake_.url() +
                               R"(","authenticated":false,"linkPending":false,"linkToken":null,"ok":true,"version":"1.0.3"})";
    const std::string not_found = R"({"error":"Not found","success":false})";
    const std::string bad_type = R"({"error":"Content-Type must be application/json","ok":false})";
    const std::string bad_payload = R"({"error":"Invalid credentials payload","ok":false})";
    const std::string forbidden = R"({"error":"Forbidden","success":false})";
    const std::string forbidden_post = R"({"error":"Forbidden","ok":false})";
    const std::string not_pending = R"({"authenticated":false,"ok":false})";
    const std::string creds = R"({"idToken":"a.b.c","linkToken":"tok"})";
    struct Case {
        const char* name;
        std::string method, target;
        std::vector<std::string> lines;
        std::string body;
        int status;
        std::string reply;  // exact body
        std::string allowed = kWeb;  // the answer's Access-Control-Allow-Origin
    };
    const std::string local = "Host: localhost:" + std::to_string(port_);
    const std::vector<Case> cases = {
        {"health", "GET", "/health", {host()}, "", 200, health},
        {"health with query", "GET", "/health?x=1&y", {host()}, "", 200, health},
        {"health by localhost", "GET", "/health", {local}, "", 200, health},
        {"health from the web app", "GET", "/health", {host(), origin}, "", 200, health},
        {"health from the sign-in site", "GET", "/health", {host(), "Origin: " + site}, "", 200, health, site},
        {"health with slash", "GET", "/health/", {host()}, "", 404, not_found},
        {"health in capitals", "GET", "/HEALTH", {host()}, "", 404, not_found},
        {"head health", "HEAD", "/health", {host()}, "", 404, ""},
        {"put health", "PUT", "/health", {host()}, "", 404, not_found},
        {"delete", "DELETE", "/link/credentials", {host()}, "", 404, not_found},
        {"get resume", "GET", "/link/resume", {host()}, "", 404, not_found},
        {"post elsewhere", "POST", "/link/other", {host(), json}, "{}", 404, not_found},
        {"root", "GET", "/", {host()}, "", 404, not_found},
        {"no content type", "POST", "/link/credentials", {host(), origin}, creds, 400, bad_type},
        {"plain text", "POST", "/link/credentials", {host(), origin, "Content-Type: text/plain"}, creds, 400, bad_type},
        {"json prefix too short", "POST", "/link/credentials", {host(), origin, "Content-Type: application/js"}, creds,
         400, bad_type},
        {"list body", "POST", "/link/credentials", {host(), origin, "Content-Type: APPLICATION/JSON; charset=utf-8"},
         "[1]", 400, bad_payload},
        {"invalid json", "POST", "/link/credentials", {host(), origin, json}, "{\"linkToken\":", 400, bad_payload},
        {"trailing text", "POST", "/link/credentials", {host(), origin, json}, creds + " x", 400, bad_payload},
        {"numeric token", "POST", "/link/credentials", {host(), origin, json}, R"({"linkToken":5,"idToken":"a.b.c"})",
         400, bad_payload},
        {"empty id token", "POST", "/link/credentials", {host(), origin, json}, R"({"linkToken":"t","idToken":""})",
         400, bad_payload},
        {"nothing pending", "POST", "/link/credentials", {host(), json, origin}, creds, 409, not_pending},
        {"nothing pending, from the sign-in site", "POST", "/link/credentials", {host(), json, "Origin: " + site},
         creds, 409, not_pending, site},
        {"resume with nothing pending", "POST", "/link/resume", {host()}, "", 409,
         R"({"authenticated":false,"linkPending":false,"ok":false})"},
        // Safe forms: other host names, other origins or none, oversized bodies.
        {"rebound host", "GET", "/health", {"Host: evil.example:" + std::to_string(port_)}, "", 403, forbidden},
        {"host without port", "GET", "/health", {"Host: 127.0.0.1"}, "", 403, forbidden},
        {"other port", "GET", "/health", {"Host: 127.0.0.1:1"}, "", 403, forbidden},
        {"no host", "GET", "/health", {}, "", 403, forbidden},
        {"rebound preflight", "OPTIONS", "/health", {"Host: evil.example"}, "", 403, forbidden},
        {"foreign origin credentials", "POST", "/link/credentials", {host(), json, "Origin: https://evil.example"},
         creds, 403, forbidden_post},
        {"credentials without origin", "POST", "/link/credentials", {host(), json}, creds, 403, forbidden_post},
        {"credentials with two origins", "POST", "/link/credentials", {host(), json, origin, origin}, creds, 403,
         forbidden_post},
        {"foreign origin resume", "POST", "/link/resume", {host(), "Origin: https://evil.example"}, "", 403,
         forbidden_post},
        {"null origin", "POST", "/link/credentials", {host(), json, "Origin: null"}, creds, 403, forbidden_post},
        {"web app's origin with a path", "POST", "/link/credentials", {host(), json, origin + "/"}, creds, 403,
         forbidden_post},
        {"body at the cap", "POST", "/link/credentials", {host(), origin, json},
         R"({"pad":")" + std::string(kMaxRequestBody - 10, 'x') + R"("})", 400, bad_payload},
        {"body over the cap", "POST", "/link/credentials", {host(), origin, json},
         R"({"pad":")" + std::string(kMaxRequestBody - 9, 'x') + R"("})", 413, ""},
    };
    for (const auto& c : cases) {
        auto reply = send(c.method, c.target, c.lines, c.body);
        EXPECT_EQ(reply.status, c.status) << c.name;
        if (c.status != 413) {
            EXPECT_EQ(reply.body, c.reply) << c.name;
            EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), c.allowed) << c.name;
            EXPECT_EQ(reply.header("Access-Control-Allow-Private-Network"), "true") << c.name;
            EXPECT_EQ(reply.header("Content-Type"), "application/json") << c.name;
        }
        EXPECT_EQ(reply.header("Connection"), "close") << c.name;
        EXPECT_TRUE(reply.header("Date")) << c.name;
        EXPECT_EQ(reply.header("Server"), "orvane-agent/1.0.3") << c.name;
    }
    EXPECT_EQ(fake_.count("POST", "/api/activity/agent/link/exchange"), 0u);
    EXPECT_TRUE(delivered().empty());
}

TEST_F(AuthServerTest, HeadsThatAreRefusedAreAnsweredBeforeAnyBodyByte) {
    // The head announces a body that never comes: a refusal can't wait for it.
    const std::string json = "Content-Type: application/json";
    const std::string big = "Content-Length: 60000";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string reply;
    } cases[] = {
        {"rebound host", {"Host: evil.example", json, big}, R"({"error":"Forbidden","success":false})"},
        {"no origin", {host(), json, big}, R"({"error":"Forbidden","ok":false})"},
        {"foreign origin", {host(), json, big, "Origin: https://evil.example"}, R"({"error":"Forbidden","ok":false})"},
    };
    for (const auto& c : cases) {
        std::string head = "POST /link/credentials HTTP/1.1\r\n";
        for (const auto& line : c.lines) head += line + "\r\n";
        auto reply = test::raw_exchange(port_, head + "\r\n{\"linkToken\":", 3s);
        EXPECT_EQ(reply.status, 403) << c.name;
        EXPECT_EQ(reply.body, c.reply) << c.name;
    }
}

TEST_F(AuthServerTest, PreflightOnAnyPathGetsTheFourCorsHeadersAndNoBody) {
    for (const char* target : {"/health", "/link/credentials", "/nowhere?x"}) {
        auto reply = send("OPTIONS", target, {host(), "Origin: https://app.orvane.test",
                                              "Access-Control-Request-Method: POST",
                                              "Access-Control-Request-Private-Network: true"});
        EXPECT_EQ(reply.status, 204) << target;
        EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), kWeb);
        EXPECT_EQ(reply.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
        EXPECT_EQ(reply.header("Access-Control-Allow-Headers"), "Content-Type");
        EXPECT_EQ(reply.header("Access-Control-Allow-Private-Network"), "true");
        EXPECT_FALSE(reply.header("Content-Type")) << target;
        EXPECT_EQ(reply.body, "");
    }
}

TEST_F(AuthServerTest, PendingLinkIsShownOnlyToTheSignInPagesAndCompletedOnce) {
    const std::string token = "tok+/é";
    make_pending(token);
    const std::string json = "Content-Type: application/json";
    const std::string web = std::string("Origin: ") + kWeb;
    auto health = [&](std::vector<std::string> lines) {
        lines.insert(lines.begin(), host());
        return nlohmann::json::parse(send("GET", "/health", lines).body);
    };
    EXPECT_EQ(health({web})["linkToken"], token) << "as received, not encoded";
    EXPECT_EQ(health({"Origin: https://APP.orvane.test"})["linkToken"], token) << "origins compare in any case";
    EXPECT_EQ(health({"Origin: " + fake_.url()})["linkToken"], token) << "the sign-in site's pages";
    for (const std::vector<std::string>& other : {std::vector<std::string>{}, {"Origin: https://evil.example"},
                                                  {"Origin: null"}, {web, web}}) {
        auto answer = health(other);
        EXPECT_TRUE(answer["linkToken"].is_null()) << "another site or a program never learns the token";
        EXPECT_EQ(answer["linkPending"], true);
    }

    nlohmann::json body{{"linkToken", token}, {"idToken", "id.to.ken"}, {"refreshToken", 7}};
    // A program that read the token some other way still can't hand over its own tokens without an origin.
    EXPECT_EQ(send("POST", "/link/credentials", {host(), json}, body.dump()).status, 403);
    auto wrong = send("POST", "/link/credentials", {host(), json, web}, R"({"linkToken":"other","idToken":"a.b.c"})");
    EXPECT_EQ(wrong.status, 409);
    EXPECT_TRUE(delivered().empty());
    EXPECT_TRUE(link_pending(*state_->link_flow));

    auto ok = send("POST", "/link/credentials", {host(), json, web}, body.dump());
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, R"({"authenticated":true,"ok":true})");
    EXPECT_EQ(delivered(), (std::vector<std::pair<std::string, std::string>>{{"id.to.ken", ""}}))
        << "a refresh token that is not a string is taken as empty";
    EXPECT_FALSE(link_pending(*state_->link_flow));

    auto again = send("POST", "/link/credentials", {host(), json, web}, body.dump());
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, R"({"authenticated":true,"ok":false})");
    EXPECT_EQ(delivered().size(), 1u);
}

TEST_F(AuthServerTest, ResumeRestartsThePollOfThePendingLink) {
    state_->link_flow->timings.poll_interval = 50ms;
    make_pending("resume-token");
    std::uint64_t before = *state_->link_flow->generation;
    test::LogCapture log;
    auto reply = send("POST", "/link/resume", {host(), std::string("Origin: ") + kWeb});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"authenticated":false,"linkPending":true,"ok":true})");
    EXPECT_EQ(*state_->link_flow->generation, before + 1);
    EXPECT_TRUE(log.contains("INFO  orvane_agent_lib::auth::link_flow] Resumed agent link credential exchange"));
    EXPECT_TRUE(test::wait_until([&] { return fake_.count("POST", "/api/activity/agent/link/exchange") > 0; }, 5s));
    auto exchange = fake_.requests("POST", "/api/activity/agent/link/exchange").at(0);
    EXPECT_EQ(exchange.body, R"({"agentSecret":"secret-1","linkToken":"resume-token"})");
}

TEST_F(AuthServerTest, ResumeWithoutStoredCallbackOnlyReportsThePendingLink) {
    {
        std::lock_guard lock(state_->link_flow->pending->mutex);
        state_->link_flow->pending->link = PendingLink{"t", "s"};
    }
    auto reply = send("POST", "/link/resume", {host()});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"authenticated":false,"linkPending":true,"ok":true})");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(fake_.count("POST", "/api/activity/agent/link/exchange"), 0u) << "nothing was resumed";
}

TEST_F(AuthServerTest, StopFlagEndsTheLoopOnTheWakeUpEvenWithAnIdleBrowserConnection) {
    // A browser asks for keep-alive; the server still closes once it has answered.
    auto started_keep_alive = std::chrono::steady_clock::now();
    auto kept = test::raw_exchange(port_, "GET /health HTTP/1.1\r\n" + host() + "\r\nConnection: keep-alive\r\n\r\n", 5s);
    EXPECT_EQ(kept.status, 200);
    EXPECT_EQ(kept.header("Connection"), "close");
    EXPECT_LT(std::chrono::steady_clock::now() - started_keep_alive, 1s);

    // A browser's idle connection, opened and never used, must not keep the wake-up waiting.
    int idle = test::open_connection(port_);
    ASSERT_GE(idle, 0);

    auto started = std::chrono::steady_clock::now();
    request_auth_server_stop(*context_.stop_requested);
    wake_auth_server(port_);
    thread_.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    EXPECT_FALSE(test::port_accepts(port_)) << "the port is closed";
    ::close(idle);
    EXPECT_TRUE(delivered().empty());
}

TEST_F(AuthServerTest, RequestAfterTheFlagIsNotRouted) {
    make_pending("late");
    request_auth_server_stop(*context_.stop_requested);
    auto reply = send("POST", "/link/credentials", {host(), "Content-Type: application/json"},
                      R"({"linkToken":"late","idToken":"a.b.c"})");
    EXPECT_NE(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    thread_.join();
    EXPECT_TRUE(delivered().empty());
    EXPECT_TRUE(link_pending(*state_->link_flow));
    EXPECT_FALSE(test::port_accepts(port_));
}

std::string hex(std::size_t value) {
    char text[20];
    std::snprintf(text, sizeof text, "%zx", value);
    return text;
}

// A POST "/link/credentials" whose body comes in chunks of at most 4 KiB.
std::string chunked_request(std::uint16_t port, const std::string& body) {
    std::string text = "POST /link/credentials HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nOrigin: " + kWeb + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                       "Connection: close\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += 4096) {
        std::string piece = body.substr(at, 4096);
        text += hex(piece.size()) + "\r\n" + piece + "\r\n";
    }
    return text + "0\r\n\r\n";
}

// The same request with its body not ended: more chunks, or the last one and a trailer, may follow.
std::string unended_chunked_request(std::uint16_t port) {
    std::string text = chunked_request(port, "");
    return text.substr(0, text.size() - 5);
}

std::string padded_json(std::size_t size) { return R"({"pad":")" + std::string(size - 10, 'x') + R"("})"; }

TEST_F(AuthServerTest, RequestsPastTheirLimitsAreRefusedWithTheCorsHeaders) {
    std::vector<std::string> many_fields;
    for (int i = 0; i < 100; ++i) many_fields.push_back(format("X-Field-{}: {}", i, i));
    auto with_fields = [&](std::size_t count) {
        std::vector<std::string> lines(many_fields.begin(), many_fields.begin() + static_cast<long>(count - 1));
        lines.push_back(host());  // with Connection, the request holds `count` + 1 fields
        return test::raw_request("GET", "/health", lines);
    };
    const std::string open_chunked = unended_chunked_request(port_);
    auto with_chunk_line = [&](const std::string& line) { return open_chunked + line + "\r\n"; };
    auto with_trailer = [&](const std::string& fields) { return open_chunked + "0\r\n" + fields + "\r\n\r\n"; };
    auto trailer_fields = [](int count) {
        std::string fields = "T0: 0";
        for (int i = 1; i < count; ++i) fields += format("\r\nT{}: {}", i, i);
        return fields;
    };
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"chunked body at the cap", chunked_request(port_, padded_json(kMaxRequestBody)), 400},
        {"chunked body one byte over", chunked_request(port_, padded_json(kMaxRequestBody + 1)), 413},
        {"long request line", test::raw_request("GET", "/health?" + std::string(kMaxRequestLine, 'q'), {host()}), 414},
        {"request line past the head's limit",
         test::raw_request("GET", "/health?" + std::string(kMaxHeaderBlock + 10, 'q'), {host()}), 414},
        {"query that fits", test::raw_request("GET", "/health?" + std::string(4000, 'q'), {host()}), 200},
        {"header block too large", test::raw_request("GET", "/health", {host(), "X-Big: " + std::string(kMaxHeaderBlock, 'h')}), 431},
        {"100 fields", with_fields(99), 200},
        {"101 fields", with_fields(100), 431},
        {"chunk extension past the read buffer", with_chunk_line("1;" + std::string(kMaxReadBuffer, 'e')), 413},
        {"trailer past the read buffer", with_trailer("X-Trailer: " + std::string(kMaxReadBuffer, 't')), 413},
        {"trailer that brings the fields past 100", with_trailer(trailer_fields(100)), 431},
    };
    for (const auto& c : cases) {
        auto reply = test::raw_exchange(port_, c.request, 10s);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), kWeb) << c.name;
        EXPECT_EQ(reply.header("Access-Control-Allow-Private-Network"), "true") << c.name;
        EXPECT_TRUE(reply.header("Date")) << c.name;
        EXPECT_TRUE(reply.header("Server")) << c.name;
    }
    EXPECT_TRUE(delivered().empty());
}

TEST_F(AuthServerTest, ClientThatWaitsForLeaveToSendItsBodyGetsIt) {
    int fd = test::open_connection(port_);
    ASSERT_GE(fd, 0);
    std::string body = R"({"idToken":"a.b.c","linkToken":"nothing-pending"})";
    std::string head = "POST /link/credentials HTTP/1.1\r\n" + host() +
                       "\r\nOrigin: " + kWeb + "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1) << "no interim answer";
    char interim[64] = {0};
    ASSERT_GT(::recv(fd, interim, sizeof interim - 1, 0), 0);
    EXPECT_EQ(std::string(interim).substr(0, 25), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_EQ(::send(fd, body.data(), body.size(), MSG_NOSIGNAL), static_cast<ssize_t>(body.size()));
    std::string reply;
    char buffer[1024];
    for (ssize_t n; ::poll(&p, 1, 2000) == 1 && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 409");
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), R"({"authenticated":false,"ok":false})");
}

// AddressSanitizer keeps freed blocks in quarantine and maps shadow pages as memory is touched, so there the
// process's resident size says nothing about what the server holds; the plain build measures it.
// (gcc names it with a macro, clang as a feature.)
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeTellsUse = false;
#elif defined(__has_feature)
constexpr bool kResidentSizeTellsUse = !__has_feature(address_sanitizer);
#else
constexpr bool kResidentSizeTellsUse = true;
#endif

long resident_kib() {
    std::string status = test::read_file("/proc/self/status");
    auto at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

TEST_F(AuthServerTest, EndlessChunkedFloodsAreCutOffWithoutGrowingTheProcess) {
    make_pending("big");
    const std::string head = unended_chunked_request(port_);
    struct Flood {
        const char* name;
        std::string start;
        std::string repeated;  // sent again and again after the start
    } floods[] = {
        {"chunk data", head, hex(65536) + "\r\n" + std::string(65536, '7') + "\r\n"},
        {"chunk extension", head + "1;", std::string(65536, 'a')},
        {"trailer field", head + "0\r\nX-Trailer: ", std::string(65536, 'a')},
        {"trailer fields", head + "0\r\n", [] {
             std::string fields;
             while (fields.size() < 65536) fields += "a:\r\n";
             return fields;
         }()},
    };
    const std::size_t total = 64u * 1024 * 1024;
    for (const auto& flood : floods) {
        int fd = test::open_connection(port_);
        ASSERT_GE(fd, 0);
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        long before = resident_kib();
        std::size_t sent = 0;
        bool cut_off = false;
        auto started = std::chrono::steady_clock::now();
        for (std::string_view rest = flood.start; sent < total;) {
            ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                cut_off = true;
                break;
            }
            sent += static_cast<std::size_t>(n);
            rest.remove_prefix(static_cast<std::size_t>(n));
            if (rest.empty()) rest = flood.repeated;
        }
        ::close(fd);
        long grown = resident_kib() - before;
        EXPECT_TRUE(cut_off) << flood.name << ": the server read all " << sent << " bytes";
        EXPECT_LT(sent, total / 2) << flood.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 8s) << flood.name;
        if (kResidentSizeTellsUse) {
            EXPECT_LT(grown, 4 * 1024) << flood.name << ", KiB";
        }
    }
    EXPECT_TRUE(delivered().empty());
    EXPECT_EQ(send("GET", "/health", {host()}).status, 200);
}

TEST_F(AuthServerTest, HalfSentHeadsLoseTheirConnectionsAfterTheHeadDeadline) {
    // As many half-sent requests as the server keeps open at once: it is full until they are let go.
    std::vector<int> held;
    const std::string half = "GET /health HTTP/1.1\r\n" + host() + "\r\n";
    auto sent_at = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kMaxOpenConnections; ++i) {
        int fd = test::open_connection(port_);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
        held.push_back(fd);
    }
    ASSERT_TRUE(test::wait_until([&] { return send("GET", "/health", {host()}, "").status == 200; }, 6s));
    EXPECT_LT(std::chrono::steady_clock::now() - sent_at, kHeadDeadline + 1500ms) << "well before the request deadline";
    for (int fd : held) {
        pollfd p{fd, POLLIN, 0};
        char byte;
        EXPECT_EQ(::poll(&p, 1, 1000), 1);
        EXPECT_LE(::recv(fd, &byte, 1, 0), 0) << "closed without an answer";
        ::close(fd);
    }
}

TEST_F(AuthServerTest, OneConnectedSocketIsServedOnTheCallingThread) {
    struct Case {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"health", test::raw_request("GET", "/health", {host()}), 200},
        {"rebound host", test::raw_request("GET", "/health", {"Host: evil.example"}), 403},
        {"chunk extension past the read buffer", unended_chunked_request(port_) + "1;" + std::string(kMaxReadBuffer, 'e'),
         413},
        {"cut short", "GET /hea", 0},
    };
    for (const auto& c : cases) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_EQ(::send(pair[0], c.request.data(), c.request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.request.size()));
        ::shutdown(pair[0], SHUT_WR);
        serve_auth_connection(pair[1], context_, port_);
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(pair[0], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        ::close(pair[0]);
        EXPECT_EQ(test::parse_raw_reply(text).status, c.status) << c.name;
    }
}

TEST_F(AuthServerTest, IdleAndSlowClientsDoNotHoldTheServer) {
    std::vector<int> idle;
    for (int i = 0; i < 50; ++i) idle.push_back(test::open_connection(port_));
    // A sender of one byte every half second: its request never completes in time.
    std::atomic<bool> closed_by_server{false};
    std::atomic<bool> done{false};
    auto slow_started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration slow_lasted{};
    std::thread slow([&] {
        int fd = test::open_connection(port_);
        std::string request = test::raw_request("GET", "/health", {host(), "X-Pad: " + std::string(200, 'p')});
        for (char byte : request) {
            if (done) break;
            if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 500) > 0) {
                char reply[64];
                if (::recv(fd, reply, sizeof reply, 0) <= 0) {
                    closed_by_server = true;
                    break;
                }
            }
        }
        slow_lasted = std::chrono::steady_clock::now() - slow_started;
        ::close(fd);
    });

    std::this_thread::sleep_for(1s);
    for (int i = 0; i < 3; ++i) {
        auto started = std::chrono::steady_clock::now();
        auto reply = send("GET", "/health", {host()});
        EXPECT_EQ(reply.status, 200) << i;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << i;
    }
    slow.join();
    done = true;
    EXPECT_TRUE(closed_by_server) << "a trickle of bytes does not keep a request alive";
    EXPECT_LT(slow_lasted, kRequestDeadline + 2s);
    for (int fd : idle) ::close(fd);
}

TEST_F(AuthServerTest, ConnectionsOverTheBoundAreClosedAtOnce) {
    std::vector<int> held;
    for (std::size_t i = 0; i < kMaxOpenConnections; ++i) held.push_back(test::open_connection(port_));
    std::this_thread::sleep_for(200ms);  // all accepted
    int extra = test::open_connection(port_);
    ASSERT_GE(extra, 0);
    pollfd p{extra, POLLIN, 0};
    char byte;
    EXPECT_EQ(::poll(&p, 1, 1000), 1) << "closed, not queued";
    EXPECT_LE(::recv(extra, &byte, 1, 0), 0);
    ::close(extra);
    for (int fd : held) ::close(fd);
    EXPECT_TRUE(test::wait_until([&] { return send("GET", "/health", {host()}).status == 200; }, 5s));
}

std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    DIR* dir = ::opendir("/proc/self/task");
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string name = test::read_file(std::string("/proc/self/task/") + entry->d_name + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

TEST(AuthServerStartTest, StartsOnItsNamedThreadOrLogsWhyItCannotBind) {
    test::FakeService fake;
    AgentConfig config;
    config.api_url = config.auth_url = config.identity_url = fake.url();
    config.web_url = kWeb;
    config.auth_port = test::free_port();
    auto http = std::get<std::shared_ptr<client::HttpClient>>(client::make_http_client(15s));
    auto state = make_app_state(config, http, std::make_shared<test::MemoryKeychain>(), 0);

    test::LogCapture log;
    ASSERT_TRUE(start_auth_server(state->auth_server));
    std::uint16_t port = config.auth_port;
    EXPECT_TRUE(log.contains(format("INFO  orvane_agent_lib::auth::server] Agent health listening on http://127.0.0.1:{}", port)));
    auto serving = [] {
        auto names = thread_names();
        return std::find(names.begin(), names.end(), "ov-health-serve") != names.end();
    };
    EXPECT_TRUE(test::wait_until(serving, 3s));
    auto reply = test::raw_exchange(port, test::raw_request("GET", "/health", {format("Host: 127.0.0.1:{}", port)}));
    EXPECT_EQ(reply.status, 200);

    // A second server on the same port can't bind: one error line, no thread.
    test::LogCapture second;
    EXPECT_FALSE(start_auth_server(state->auth_server));
    EXPECT_TRUE(second.contains(
        format("ERROR orvane_agent_lib::auth::server] Failed to bind health server on 127.0.0.1:{}: Address already in use (os error 98)",
               port)))
        << second.text();

    request_auth_server_stop(*state->auth_server.stop_requested);
    wake_auth_server(port);
    EXPECT_TRUE(test::wait_until([&] { return !test::port_accepts(port); }, 3s));
    EXPECT_TRUE(test::wait_until([&] { return !serving(); }, 3s));
    wake_auth_server(port);  // a second shut-down finds nobody and drops the error
}

}  // namespace
}  // namespace ov::auth
