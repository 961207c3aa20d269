#include <gtest/gtest.h>

#include <cstdlib>
#include <httplib.h>
#include <thread>

#include "client/http.h"
#include "support/api_fixture.h"
#include "support/fake_service.h"
#include "util.h"

namespace ov::client {
namespace {

std::shared_ptr<HttpClient> new_client(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return std::get<std::shared_ptr<HttpClient>>(make_http_client(timeout));
}

TEST(HttpTest, JsonRequestReachesTheServerAsSent) {
    test::FakeService fake;
    fake.script("POST", "/echo", test::Answer::json(201, {{"data", {{"ok", true}}}}));
    auto http = new_client();

    auto request = json_request("POST", fake.url() + "/echo?a=1&b=x%20y", {{"zeta", 1}, {"alpha", "é"}});
    request.headers.emplace_back("Authorization", "Bearer t");
    auto result = send(*http, request);

    auto* response = std::get_if<HttpResponse>(&result);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 201);
    EXPECT_TRUE(response->ok());
    EXPECT_EQ(response->body, R"({"data":{"ok":true}})");
    auto seen = fake.requests("POST", "/echo");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].query, "a=1&b=x%20y");
    EXPECT_EQ(seen[0].param("b"), "x y");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer t");
    EXPECT_EQ(seen[0].body, "{\"alpha\":\"\xc3\xa9\",\"zeta\":1}") << "compact, keys in byte order";
}

TEST(HttpTest, StatusesAreAnswersNotFailures) {
    test::FakeService fake;
    auto http = new_client();
    for (int status : {200, 299, 300, 404, 503}) {
        fake.script("GET", "/s", test::Answer{status, "x"});
        HttpRequest request;
        request.url = fake.url() + "/s";
        auto result = send(*http, request);
        auto* response = std::get_if<HttpResponse>(&result);
        ASSERT_TRUE(response) << status;
        EXPECT_EQ(response->status, status);
        EXPECT_EQ(response->ok(), status >= 200 && status <= 299) << status;
    }
}

TEST(HttpTest, TransportFailuresNeverRepeatTheUrl) {
    test::FakeService fake;
    fake.script("GET", "/slow", test::Answer{200, "late", "text/plain", std::chrono::milliseconds(1500)});
    auto http = new_client(std::chrono::milliseconds(300));

    struct Case {
        const char* name;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"refused", format("http://127.0.0.1:{}/x?key=SECRETKEY", test::unused_port())},
        {"time-out", fake.url() + "/slow?key=SECRETKEY"},
        {"malformed", "http://127.0.0.1:99999/x?key=SECRETKEY"},
        {"not http", "file:///etc/passwd?key=SECRETKEY"},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.url = c.url;
        auto result = send(*http, request);
        auto* error = std::get_if<TransportError>(&result);
        ASSERT_TRUE(error) << c.name;
        EXPECT_FALSE(error->description.empty()) << c.name;
        EXPECT_EQ(error->description.find("SECRETKEY"), std::string::npos) << c.name << ": " << error->description;
    }
}

// A write whose answer never came may have been applied; one that never left was not. Callers that must not
// do a thing twice, nor take it as undone, tell the two apart.
TEST(HttpTest, AFailureSaysWhetherTheRequestWentOut) {
    test::FakeService fake;
    fake.script("POST", "/slow", test::Answer{200, "{}", "application/json", std::chrono::milliseconds(1500)});
    test::Answer dropped;
    dropped.dropped = true;
    fake.script("POST", "/dropped", dropped);
    auto http = new_client(std::chrono::milliseconds(300));
    // The kind is what the member is told: the service could not be reached, did not answer in time, or the
    // connection broke after the request went out.
    using enum TransportFailure;
    struct Case {
        const char* name;
        std::string url;
        bool sent;
        TransportFailure kind;
    } cases[] = {
        {"nothing listens", format("http://127.0.0.1:{}/x", test::unused_port()), false, Unreachable},
        {"no TLS where TLS was asked for", "https://" + fake.url().substr(7) + "/x", false, Unreachable},
        {"the answer is late", fake.url() + "/slow", true, TimedOut},
        {"the connection drops before the answer", fake.url() + "/dropped", true, Broken},
    };
    for (const auto& c : cases) {
        auto result = send(*http, json_request("POST", c.url, {{"a", 1}}));
        auto* error = std::get_if<TransportError>(&result);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->request_sent, c.sent) << c.name << ": " << error->description;
        EXPECT_EQ(error->kind, c.kind) << c.name << ": " << error->description;
    }
}

// A write goes out once. The service applied it and the connection broke before any byte of the answer, right
// after a read had left that connection kept alive: the transport must not send the write again on its own (the
// service would apply it twice), but say that its answer was lost after it went out.
TEST(HttpTest, AWriteWhoseConnectionBreaksAfterItWasAppliedIsSentOnce) {
    test::FakeService fake;
    auto http = new_client();
    for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
        SCOPED_TRACE(method);
        fake.script(method, "/write", test::Answer::json(200, {{"data", {{"applied", true}}}}));
        fake.break_connection_after(method, "/write");
        HttpRequest read;
        read.url = fake.url() + "/health";
        ASSERT_TRUE(std::holds_alternative<HttpResponse>(send(*http, read)));

        auto result = send(*http, json_request(method, fake.url() + "/write", {{"a", 1}}));
        EXPECT_EQ(fake.count(method, "/write"), 1u) << "the write reached the service again";
        auto* error = std::get_if<TransportError>(&result);
        ASSERT_TRUE(error) << "answered " << std::get<HttpResponse>(result).status;
        EXPECT_TRUE(error->request_sent) << error->description;
    }
}

TEST(HttpTest, HeaderValuesThatCouldSplitTheRequestAreRefused) {
    test::FakeService fake;
    auto http = new_client();
    for (const std::string& value : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
        HttpRequest request;
        request.url = fake.url() + "/h";
        request.headers.emplace_back("Authorization", "Bearer " + value);
        auto result = send(*http, request);
        EXPECT_TRUE(std::holds_alternative<TransportError>(result));
    }
    EXPECT_EQ(fake.count("GET", "/h"), 0u) << "nothing is sent";
}

TEST(HttpTest, LoopbackBypassesTheEnvironmentsProxy) {
    test::FakeService fake;  // adds 127.0.0.1 to no_proxy for this test program
    std::string dead_proxy = format("http://127.0.0.1:{}", test::unused_port());
    ::setenv("http_proxy", dead_proxy.c_str(), 1);
    auto http = new_client();
    HttpRequest request;
    request.url = fake.url() + "/health";
    auto result = send(*http, request);
    ::unsetenv("http_proxy");
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
    EXPECT_EQ(std::get<HttpResponse>(result).status, 200);
}

// A server that sends every request on to `target` with the given redirect status; it also serves as the
// proxy of the environment, so that a request for a name off this machine still lands here.
class Redirector {
public:
    Redirector(int status, std::string target) {
        auto redirect = [status, target](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_header("Location", target);
        };
        server_.Get(".*", redirect);
        server_.Post(".*", redirect);
        server_.Put(".*", redirect);
        server_.Patch(".*", redirect);
        server_.Delete(".*", redirect);
        server_.set_keep_alive_max_count(1);  // the client keeps no connection that would hold the stop
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~Redirector() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return format("http://127.0.0.1:{}", port_); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST(HttpTest, RedirectsLeaveTlsOnlyForALoopbackDevelopmentService) {
    test::FakeService fake;
    fake.script("GET", "/landed", test::Answer{200, "landed"});
    auto http = new_client();
    for (int status : {302, 307}) {
        Redirector redirector(status, fake.url() + "/landed");
        HttpRequest request;
        request.headers.emplace_back("Authorization", "Bearer secret");
        // The service's own address: a redirect from it to plain HTTP elsewhere would carry the token out.
        request.url = "http://api.orvane.test/api/tasks";
        ::setenv("http_proxy", redirector.url().c_str(), 1);
        auto refused = send(*http, request);
        ::unsetenv("http_proxy");
        EXPECT_TRUE(std::holds_alternative<TransportError>(refused)) << status;
        EXPECT_EQ(fake.count("GET", "/landed"), 0u) << status;

        request.url = redirector.url() + "/api/tasks";
        auto followed = send(*http, request);
        ASSERT_TRUE(std::holds_alternative<HttpResponse>(followed)) << status;
        EXPECT_EQ(std::get<HttpResponse>(followed).body, "landed") << status << ": a loopback development service";
        fake.clear_log();
    }
}

// A write answered with a redirect was not done where it was sent: the caller gets the 3xx, and nothing is
// sent again to the new address (a 2xx there would read as saved).
TEST(HttpTest, WritesDoNotFollowRedirects) {
    test::FakeService fake;
    for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) fake.script(method, "/landed", test::Answer{200, "{}"});
    fake.script("GET", "/landed", test::Answer{200, "{}"});
    auto http = new_client();
    for (int status : {301, 302, 303, 307, 308}) {
        Redirector redirector(status, fake.url() + "/landed");
        std::vector<HttpRequest> writes;
        for (const char* method : {"POST", "PUT", "PATCH", "DELETE"})
            writes.push_back(json_request(method, redirector.url() + "/api/time-entries", {{"minutes", 30}}));
        HttpRequest bodiless;
        bodiless.method = "POST";
        bodiless.url = redirector.url() + "/api/timesheets/submit";
        writes.push_back(bodiless);
        for (const auto& request : writes) {
            auto result = send(*http, request);
            auto* response = std::get_if<HttpResponse>(&result);
            ASSERT_TRUE(response) << status << " " << request.method;
            EXPECT_EQ(response->status, status) << request.method;
            EXPECT_FALSE(response->ok()) << status << " " << request.method;
        }
        EXPECT_TRUE(fake.requests().empty()) << status << ": " << fake.requests().at(0).method;
    }
}

TEST(HttpTest, FormEncoding) {
    EXPECT_EQ(form_urlencode("AZaz09*-._"), "AZaz09*-._");
    EXPECT_EQ(form_urlencode("a b+c/d=e&f~"), "a+b%2Bc%2Fd%3De%26f%7E");
    EXPECT_EQ(form_urlencode("\xc3\xa9\n"), "%C3%A9%0A");
    EXPECT_EQ(form_urlencode(""), "");
}

// Ids in paths: the space is not a "+", "~" stays and "*" does not, unlike the form serializer.
TEST(HttpTest, ComponentEncoding) {
    EXPECT_EQ(encode_component("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(encode_component("a b*c/d?e#f+"), "a%20b%2Ac%2Fd%3Fe%23f%2B");
    EXPECT_EQ(encode_component(std::string_view("\xc3\xa9\0", 3)), "%C3%A9%00");
}

TEST(HttpTest, JsonAnswers) {
    EXPECT_EQ(parse_json(R"({"a":1,"a":2})"), nlohmann::json({{"a", 2}})) << "a repeated key keeps the later member";
    EXPECT_EQ(parse_json(" [1] \n"), nlohmann::json::array({1}));
    EXPECT_FALSE(parse_json("{} x"));
    EXPECT_FALSE(parse_json(std::string_view("{}\0 x", 5))) << "the text does not end at a NUL byte";
    EXPECT_FALSE(parse_json(""));
    EXPECT_FALSE(parse_json("<html>"));
}

}  // namespace
}  // namespace ov::client
