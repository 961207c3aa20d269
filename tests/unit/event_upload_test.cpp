// Event upload against the fake service: the body on the wire, how each answer is judged and what is logged.
#include <gtest/gtest.h>

#include "client/api/events.h"
#include "support/api_fixture.h"
#include "support/fake_service.h"
#include "support/log_capture.h"

namespace ov::client {
namespace {

using test::Answer;
using namespace std::chrono_literals;

constexpr const char* kEvents = "/api/activity/events";
constexpr const char* kEventsTarget = "orvane_agent_lib::client::api::events";

const std::vector<capture::ActivityEvent> kOne = {capture::UrlEvent{"https://a.test/", "A", 15}};

struct Fixture {
    test::FakeService fake;
    std::string member = fake.add_member({.email = "ada@orvane.test", .password = "pw"}).id;
    std::shared_ptr<ApiClient> api = test::api_client_for(fake);
    Fixture() { api->id_token = fake.mint_id_token(member, static_cast<std::int64_t>(std::time(nullptr)) + 3600); }

    UploadOutcome send(const std::vector<capture::ActivityEvent>& events = kOne) {
        return send_events(*api, "s-1", events);
    }
};

TEST(EventUploadTest, EachAnswerGivesItsOutcomeAndLogRecord) {
    std::string euro;
    for (int i = 0; i < 100; ++i) euro += "\xe2\x82\xac";  // 300 bytes; byte 200 falls inside the 67th "€"
    struct Case {
        const char* name;
        Answer answer;
        UploadOutcome outcome;
        std::string log;  // empty: nothing is logged
    };
    const std::string ingest =
        "Server rejected agent events (desktop ingest disabled). Ask an admin to set "
        "ACTIVITY_DESKTOP_AGENT_INGEST_ENABLED=true and restart the backend.";
    const Case cases[] = {
        {"204 without a body", Answer{.status = 204, .body = ""}, UploadOutcome::Sent, ""},
        {"inserted 0", Answer::json(200, {{"data", {{"inserted", 0}}}}), UploadOutcome::Refused,
         "Server accepted events but inserted 0 rows for session s-1"},
        {"inserted 3", Answer::json(200, {{"data", {{"inserted", 3}}}}), UploadOutcome::Sent, ""},
        {"inserted 0.0", Answer{.status = 200, .body = R"({"data":{"inserted":0.0}})"}, UploadOutcome::Sent, ""},
        {"empty object", Answer{.status = 200, .body = "{}"}, UploadOutcome::Sent, ""},
        {"empty data", Answer::json(200, {{"data", nlohmann::json::object()}}), UploadOutcome::Sent, ""},
        {"skipped with inserted 5",
         Answer::json(200, {{"data", {{"skipped", "desktop_agent_ingest_disabled"}, {"inserted", 5}}}}),
         UploadOutcome::Unavailable, ingest},
        {"500 with 300 bytes of text", Answer{.status = 500, .body = euro, .content_type = "text/plain"},
         UploadOutcome::Unavailable, "Event upload failed (500): " + euro.substr(0, 198) + "\n"},
        {"200 that is not JSON", Answer{.status = 200, .body = "<html>ok</html>", .content_type = "text/html"},
         UploadOutcome::Sent, ""},
        {"400", Answer::json(400, {{"error", "Invalid events payload"}}), UploadOutcome::Refused,
         R"(Event upload failed (400): {"error":"Invalid events payload"})"},
        {"404", Answer{.status = 404, .body = "\xff\xfe", .content_type = "text/plain"}, UploadOutcome::Refused,
         "Event upload failed (404): \n"},
        {"401", Answer::json(401, {{"error", "Unauthorized"}}), UploadOutcome::Unavailable, "Event upload failed (401)"},
        {"403", Answer::json(403, {{"error", "no"}}), UploadOutcome::Unavailable, "Event upload failed (403)"},
        {"408", Answer::json(408, {{"error", "slow"}}), UploadOutcome::Unavailable, "Event upload failed (408)"},
        {"429", Answer::json(429, {{"error", "busy"}}), UploadOutcome::Unavailable, "Event upload failed (429)"},
        {"503", Answer::json(503, {{"error", "down"}}), UploadOutcome::Unavailable, "Event upload failed (503)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.fake.script("POST", kEvents, c.answer);
        test::LogCapture log;
        UploadOutcome outcome = f.send();
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(upload_events(*f.api, "s-1", kOne), c.outcome == UploadOutcome::Sent);
        if (c.log.empty()) {
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_TRUE(log.contains(std::string(kEventsTarget) + "] " + c.log)) << log.text();
            EXPECT_FALSE(log.contains(euro.substr(0, 201)));
        }
    }
}

TEST(EventUploadTest, SendsTheExactBodyAndTheServiceStoresIt) {
    Fixture f;
    std::vector<capture::ActivityEvent> events = {
        capture::UrlEvent{"https://a.test/", "A", 15},
        capture::AppEvent{"Mail", "Inbox", 15, std::nullopt, {1, 2, 3, 4, 5}},
    };
    EXPECT_EQ(f.send(events), UploadOutcome::Sent);
    auto requests = f.fake.requests("POST", kEvents);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body,
              R"({"events":[{"durationSeconds":15,"pageTitle":"A","type":"url","url":"https://a.test/"},)"
              R"({"activeSecondsInWindow":5,"appName":"Mail","distinctKeyCount":2,"durationSeconds":15,"injectedEventCount":4,"keystrokeCount":1,"mouseDistancePx":3,"pageTitle":"Inbox","type":"app"}],)"
              R"("sessionId":"s-1","source":"agent"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + *f.api->id_token);
    auto received = f.fake.received_events(f.member);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].session_id, "s-1");
    EXPECT_EQ(received[0].events.size(), 2u);

    // The fake's own switches answer as the real service does.
    f.fake.set_events_zero_rows(true);
    EXPECT_EQ(f.send(), UploadOutcome::Refused);
    f.fake.set_events_zero_rows(false);
    f.fake.set_events_ingest_disabled(true);
    EXPECT_EQ(f.send(), UploadOutcome::Unavailable);
    EXPECT_EQ(f.fake.received_events(f.member).size(), 1u);
}

TEST(EventUploadTest, NothingIsSentForAnEmptyListOrWithoutAToken) {
    Fixture f;
    test::LogCapture log;
    EXPECT_EQ(f.send({}), UploadOutcome::Refused);
    f.api->id_token.reset();
    EXPECT_EQ(f.send(), UploadOutcome::NotSignedIn);
    EXPECT_EQ(f.fake.count("POST", kEvents), 0u);
    EXPECT_EQ(log.text(), "");
}

TEST(EventUploadTest, AClosedPortAnswersFalseAndLogsNothing) {
    auto api = test::api_client_for("http://127.0.0.1:" + std::to_string(test::unused_port()), "http://127.0.0.1:1",
                                    "http://127.0.0.1:1");
    api->id_token = test::token_expiring_in(3600s);
    test::LogCapture log;
    EXPECT_EQ(send_events(*api, "s-1", kOne), UploadOutcome::Unavailable);
    EXPECT_FALSE(upload_events(*api, "s-1", kOne));
    EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace ov::client
