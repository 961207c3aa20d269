#include <gtest/gtest.h>

#include "client/api/frame.h"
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
    Fixture() { api->id_token = test::token_expiring_in(3600s); }
};

TEST(FrameTest, ErrorTexts) {
    EXPECT_EQ(api_error_text(ApiError::network()), "Could not reach the server. Check your connection and try again.");
    EXPECT_EQ(api_error_text(ApiError::not_signed_in()), "Not signed in");
    EXPECT_EQ(api_error_text(ApiError::text("")), "");
    EXPECT_EQ(api_error_text(ApiError::text("Title is required")), "Title is required");
}

// One sentence for each kind of failure the member reads; libcurl's own text, with its milliseconds and socket
// errors, goes to the log only.
TEST(FrameTest, ARequestWithoutAnAnswerIsToldInWordsAndItsTransportTextLogged) {
    constexpr const char* kLate = "The server did not answer in time.";
    constexpr const char* kBroke = "The connection to the server broke before it answered.";
    constexpr const char* kUnreachable = "Could not reach the server. Check your connection and try again.";
    struct Case {
        TransportError error;
        const char* words;
    };
    const Case cases[] = {
        {{"Operation timed out after 15004 milliseconds with 0 bytes received", true, TransportFailure::TimedOut}, kLate},
        {{"Connection timed out after 15001 milliseconds", false, TransportFailure::Unreachable}, kUnreachable},
        {{"Operation timed out after 15000 milliseconds with 120 out of 400 bytes received", true,
          TransportFailure::TimedOut},
         kLate},
        {{"Recv failure: Connection reset by peer", true, TransportFailure::Broken}, kBroke},
        {{"Empty reply from server", true, TransportFailure::Broken}, kBroke},
        {{"transfer closed with outstanding read data remaining", true, TransportFailure::Broken}, kBroke},
        {{"Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", false,
          TransportFailure::Unreachable},
         kUnreachable},
        {{"Could not resolve host: api.orvane.test", false, TransportFailure::Unreachable}, kUnreachable},
        {{"SSL certificate problem: self-signed certificate", false, TransportFailure::Unreachable}, kUnreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.description);
        test::LogCapture log;
        EXPECT_EQ(transport_failure_text(c.error, "POST /api/activity/session (idle)"), c.words);
        EXPECT_EQ(api_error_text(no_answer(c.error, "GET /api/tasks")), c.words);
        EXPECT_TRUE(log.contains("POST /api/activity/session (idle) got no answer: " + c.error.description)) << log.text();
        EXPECT_TRUE(log.contains("GET /api/tasks got no answer: " + c.error.description)) << log.text();
    }
    EXPECT_EQ(api_error_text(ApiError::network()), kUnreachable) << "a failure of unknown kind";
}

TEST(FrameTest, PostJsonSendsSortedCompactBodyAndJudgesTheAnswer) {
    struct Case {
        Answer answer;
        std::optional<std::string> error;  // nullopt: success
    };
    const Case cases[] = {
        {Answer::json(201, {{"data", {{"id", "x"}}}}), std::nullopt},
        {Answer{.status = 200, .body = ""}, std::nullopt},
        {Answer{.status = 299, .body = "not json"}, std::nullopt},
        {Answer::json(300, {{"error", "moved"}}), "moved"},
        {Answer::json(404, {{"error", "gone"}}), "gone"},
        {Answer::json(422, {{"error", ""}}), ""},
        {Answer::json(500, {{"error", 5}}), "fallback"},
        {Answer{.status = 500, .body = "plain text", .content_type = "text/plain"}, "fallback"},
        {Answer{.status = 500, .body = ""}, "fallback"},
        {Answer::json(400, nlohmann::json::array({"error"})), "fallback"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.fake.script("POST", "/api/things", c.answer);
        nlohmann::json body;
        body["project_id"] = "p";
        body["title"] = "T";
        body["status"] = "open";
        body["Z_key"] = 1;
        std::optional<ApiError> error;
        error = post_json(*f.api, "Bearer abc", f.api->base_url + "/api/things", body, "fallback");
        if (c.error) {
            ASSERT_TRUE(error) << c.answer.status;
            EXPECT_EQ(error->kind, ApiError::Kind::Message);
            EXPECT_EQ(error->message, *c.error);
        } else {
            EXPECT_FALSE(error) << c.answer.status;
        }
        auto sent = f.fake.requests("POST", "/api/things");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, R"({"Z_key":1,"project_id":"p","status":"open","title":"T"})");
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer abc");
        EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    }
}

TEST(FrameTest, PostJsonWithoutAnAnswerIsANetworkError) {
    Fixture f;
    auto dead = test::api_client_for(format("http://127.0.0.1:{}", test::unused_port()), f.fake.url(), f.fake.url());
    std::lock_guard lock(dead->mutex);
    auto error = post_json(*dead, "Bearer abc", dead->base_url + "/api/x", nlohmann::json::object(), "d");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ApiError::Kind::Network);
}

TEST(FrameTest, ViewerMemberId) {
    struct Case {
        Answer answer;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {Answer::json(200, {{"data", {{"viewerMemberId", "m-1"}}}}), "m-1"},
        {Answer::json(200, {{"data", {{"viewerMemberId", ""}}}}), ""},
        {Answer::json(200, {{"data", {{"viewerMemberId", 7}}}}), std::nullopt},
        {Answer::json(200, {{"data", nlohmann::json::object()}}), std::nullopt},
        {Answer::json(200, {{"data", nlohmann::json::array()}}), std::nullopt},
        {Answer::json(200, nlohmann::json::array({1})), std::nullopt},
        {Answer{.status = 200, .body = "not json"}, std::nullopt},
        {Answer::json(401, {{"error", "Unauthorized"}}), std::nullopt},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.fake.script("GET", "/api/activity/scope", c.answer);
        EXPECT_EQ(resolve_viewer_member_id(*f.api), c.id) << c.answer.body;
        auto sent = f.fake.requests("GET", "/api/activity/scope");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + *f.api->id_token);
    }
}

TEST(FrameTest, ViewerMemberIdNeedsASignIn) {
    Fixture f;
    f.api->id_token.reset();
    EXPECT_EQ(resolve_viewer_member_id(*f.api), std::nullopt);
    EXPECT_TRUE(f.fake.requests().empty());
}

}  // namespace
}  // namespace ov::client
