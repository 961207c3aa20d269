// The workspace views' readers of the service's answers and the records they give the page.
#include <gtest/gtest.h>

#include "client/api/app_breakdown.h"
#include "client/api/member_profile.h"
#include "client/api/screenshots.h"
#include "client/api/task_detail.h"
#include "client/api/view_answer.h"
#include "client/api/workspace.h"

namespace ov::client {
namespace {

using nlohmann::json;

json parsed(const std::string& text) { return json::parse(text); }

TEST(ViewRecordsTest, ReasonPhrasesAndRefusalText) {
    const std::pair<long, const char*> phrases[] = {
        {200, "OK"},
        {204, "No Content"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {306, "<unknown status code>"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {409, "Conflict"},
        {413, "Content Too Large"},
        {416, "Range Not Satisfiable"},
        {418, "<unknown status code>"},
        {419, "<unknown status code>"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Content"},
        {425, "Too Early"},
        {429, "Too Many Requests"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {503, "Service Unavailable"},
        {505, "HTTP Version Not Supported"},
        {509, "<unknown status code>"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
        {599, "<unknown status code>"},
    };
    for (const auto& [status, phrase] : phrases) EXPECT_STREQ(http_reason_phrase(status), phrase) << status;

    EXPECT_EQ(refusal_text(403, R"({"error":"No access"})"), "HTTP 403 Forbidden: No access");
    EXPECT_EQ(refusal_text(500, R"({"error":""})"), "HTTP 500 Internal Server Error: ");
    EXPECT_EQ(refusal_text(500, R"({"error":5})"), "HTTP 500 Internal Server Error: request failed");
    EXPECT_EQ(refusal_text(502, "<html>bad gateway</html>"), "HTTP 502 Bad Gateway: request failed");
    EXPECT_EQ(refusal_text(599, R"(["error"])"), "HTTP 599 <unknown status code>: request failed");
    // The later of two "error" members is the one the answer holds.
    EXPECT_EQ(refusal_text(409, R"({"error":"first","error":"second"})"), "HTTP 409 Conflict: second");
}

TEST(ViewRecordsTest, TaskDetailFields) {
    struct Case {
        std::string data;
        std::string want;  // the record without its subtasks
    };
    const Case cases[] = {
        {R"({"id":"t1","title":"Plan","description":"","status":"open","priority":"high",
             "due_date":"2024-05-17T09:30:00Z","extra":1})",
         R"({"id":"t1","title":"Plan","description":"","status":"open","priority":"high","dueDate":"2024-05-17","subtasks":[]})"},
        {R"({"due_date":null,"dueDate":"2024-06-01"})",
         R"({"id":"","title":"","description":"","status":"","priority":"","dueDate":"","subtasks":[]})"},
        {R"({"dueDate":"2024-06-01","id":7,"title":null})",
         R"({"id":"","title":"","description":"","status":"","priority":"","dueDate":"2024-06-01","subtasks":[]})"},
        {R"({"due_date":"2024-5-1"})",
         R"({"id":"","title":"","description":"","status":"","priority":"","dueDate":"2024-5-1","subtasks":[]})"},
        // Ten code points, not ten bytes.
        {R"({"due_date":"二〇二四年五月十七日午前九時"})",
         R"({"id":"","title":"","description":"","status":"","priority":"","dueDate":"二〇二四年五月十七日","subtasks":[]})"},
        {"null", R"({"id":"","title":"","description":"","status":"","priority":"","dueDate":"","subtasks":[]})"},
        {R"(["t1"])", R"({"id":"","title":"","description":"","status":"","priority":"","dueDate":"","subtasks":[]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(task_detail_json(task_detail_from(parsed(c.data))).dump(), c.want) << c.data;
}

TEST(ViewRecordsTest, SubtasksKeepOneItemPerElement) {
    auto items = subtasks_from(parsed(R"([{"id":"s1","title":"Outline","completed":true},5,
                                           {"id":"s2","completed":"yes"},{"title":"Draft","completed":1}])"));
    TaskDetail detail;
    detail.subtasks = items;
    EXPECT_EQ(task_detail_json(detail)["subtasks"].dump(),
              R"([{"id":"s1","title":"Outline","completed":true},{"id":"","title":"","completed":false},)"
              R"({"id":"s2","title":"","completed":false},{"id":"","title":"Draft","completed":false}])");
    EXPECT_TRUE(subtasks_from(parsed(R"({"id":"s1"})")).empty());
}

TEST(ViewRecordsTest, MemberProfileFields) {
    struct Case {
        std::string data;
        std::string want;
    };
    const std::string defaults =
        R"({"name":"","email":"","avatarUrl":"","role":"","status":"","dateAdded":"","phone":"","teams":0,"timezone":""})";
    const Case cases[] = {
        {R"({"name":"Ada","email":"ada@x.test","avatarUrl":"https://a/x.png","role_name":"Owner","role":"admin",
             "status":"active","dateAdded":"2024-01-02","phone":"+1","teams":3,"timezone":"Europe/Paris","x":1})",
         R"({"name":"Ada","email":"ada@x.test","avatarUrl":"https://a/x.png","role":"Owner","status":"active",)"
         R"("dateAdded":"2024-01-02","phone":"+1","teams":3,"timezone":"Europe/Paris"})"},
        {R"({"role_name":"","role":"admin","timezone":"","timeZone":"Europe/Paris"})",
         R"({"name":"","email":"","avatarUrl":"","role":"admin","status":"","dateAdded":"","phone":"","teams":0,)"
         R"("timezone":"Europe/Paris"})"},
        {R"({"role_name":5,"timezone":7,"timeZone":""})", defaults},
        {R"({"role_name":"Owner","role":5,"name":null})",
         R"({"name":"","email":"","avatarUrl":"","role":"Owner","status":"","dateAdded":"","phone":"","teams":0,"timezone":""})"},
        {"null", defaults},
        {R"("text")", defaults},
    };
    for (const auto& c : cases) EXPECT_EQ(member_profile_json(member_profile_from(parsed(c.data))).dump(), c.want) << c.data;

    const std::pair<const char*, std::uint32_t> teams[] = {
        {"3", 3},  {"0", 0},   {"4294967297", 1}, {"18446744073709551615", 4294967295u},
        {"-1", 0}, {"2.0", 0}, {"1e2", 0},        {"\"3\"", 0},
        {"true", 0}, {"null", 0}, {"18446744073709551616", 0},
    };
    for (const auto& [text, want] : teams)
        EXPECT_EQ(member_profile_from(parsed(std::string(R"({"teams":)") + text + "}")).teams, want) << text;
}

TEST(ViewRecordsTest, WorkspaceTypedRead) {
    const std::string self_defaults =
        R"({"timeOff":[],"timesheet":null,"earnings":{"currency":"","hourlyRate":0.0,"weekAmount":0.0,"monthAmount":0.0}})";
    const std::string caps_false = R"({"canLogManualTime":false})";
    auto whole = [&](const std::string& self, const std::string& team, const std::string& approvals,
                     const std::string& pulse, const std::string& caps) {
        return R"({"self":)" + self + R"(,"team":)" + team + R"(,"approvals":)" + approvals + R"(,"pulse":)" + pulse +
               R"(,"capabilities":)" + caps + "}";
    };
    const std::string empty = whole(self_defaults, "null", "null", "null", caps_false);
    const std::string team_data =
        R"({"teamCount":3,"members":[{"memberId":"m1","name":"Ada","trackingNow":true,"onBreak":false,)"
        R"("activeSecondsToday":-9223372036854775808}],"trackingNowCount":1,"notStartedCount":2,)"
        R"("totalActiveSecondsToday":9223372036854775807})";

    struct Case {
        std::string data;
        std::optional<std::string> want;  // nullopt: the read fails
    };
    const Case cases[] = {
        {"{}", empty},
        {R"({"approvals":null})", empty},
        {R"({"approvals":{}})", whole(self_defaults, "null", R"({"pendingCount":0})", "null", caps_false)},
        {R"({"capabilities":null})", std::nullopt},
        {R"({"self":null})", std::nullopt},
        {R"({"self":{"extra":{"deep":[1]},"timeOff":[{"policyId":"p","policyName":"Vacation","balanceDays":12,)"
         R"("entitlementDays":20.5,"unknown":true}]},"other":5})",
         whole(R"({"timeOff":[{"policyId":"p","policyName":"Vacation","balanceDays":12.0,"entitlementDays":20.5}],)"
               R"("timesheet":null,"earnings":{"currency":"","hourlyRate":0.0,"weekAmount":0.0,"monthAmount":0.0}})",
               "null", "null", "null", caps_false)},
        {R"({"team":)" + team_data + "}",
         whole(self_defaults,
               R"({"teamCount":3,"members":[{"memberId":"m1","name":"Ada","trackingNow":true,"onBreak":false,)"
               R"("activeSecondsToday":-9223372036854775808}],"trackingNowCount":1,"notStartedCount":2,)"
               R"("totalActiveSecondsToday":9223372036854775807})",
               "null", "null", caps_false)},
        // Integers: a fraction, an exponent (even of a whole number) or a value past 64 bits fail.
        {R"({"team":{"members":[{"activeSecondsToday":90.5}]}})", std::nullopt},
        {R"({"team":{"members":[{"activeSecondsToday":1e3}]}})", std::nullopt},
        {R"({"approvals":{"pendingCount":2.0}})", std::nullopt},
        {R"({"approvals":{"pendingCount":9223372036854775808}})", std::nullopt},
        {R"({"approvals":{"pendingCount":"2"}})", std::nullopt},
        {R"({"approvals":{"pendingCount":null}})", std::nullopt},
        // Flags, texts and floats take only their own JSON type.
        {R"({"team":{"members":[{"trackingNow":1}]}})", std::nullopt},
        {R"({"self":{"timesheet":{"status":null}}})", std::nullopt},
        {R"({"self":{"earnings":{"currency":5}}})", std::nullopt},
        {R"({"self":{"earnings":{"hourlyRate":"42"}}})", std::nullopt},
        {R"({"self":{"earnings":{"hourlyRate":null}}})", std::nullopt},
        // Lists: any other type, or one bad element, fail.
        {R"({"team":{"members":{"m1":{}}}})", std::nullopt},
        {R"({"self":{"timeOff":[{},{"policyId":1}]}})", std::nullopt},
        {R"({"self":{"timeOff":null}})", std::nullopt},
        {R"({"pulse":5})", std::nullopt},
        // The later of two members with one key decides.
        {R"({"approvals":{"pendingCount":1,"pendingCount":"x"}})", std::nullopt},
        {R"({"approvals":{"pendingCount":"x","pendingCount":4}})",
         whole(self_defaults, "null", R"({"pendingCount":4})", "null", caps_false)},
        // Records by position: shorter arrays take defaults, longer ones fail.
        {R"([{},null,{"pendingCount":2},[1,2,3],{"canLogManualTime":true}])",
         whole(self_defaults, "null", R"({"pendingCount":2})",
               R"({"totalActiveSecondsToday":1,"trackingNowCount":2,"membersWorkedTodayCount":3})",
               R"({"canLogManualTime":true})")},
        {R"([{},{"teamCount":1}])",
         whole(self_defaults,
               R"({"teamCount":1,"members":[],"trackingNowCount":0,"notStartedCount":0,"totalActiveSecondsToday":0})",
               "null", "null", caps_false)},
        {R"([{},null,null,null,{},6])", std::nullopt},
        {R"({"pulse":[1,2,3,4]})", std::nullopt},
        {R"({"capabilities":[true]})", whole(self_defaults, "null", "null", "null", R"({"canLogManualTime":true})")},
        {"5", std::nullopt},
        {R"("workspace")", std::nullopt},
    };
    for (const auto& c : cases) {
        auto workspace = agent_workspace_from(parsed(c.data));
        if (!c.want) {
            EXPECT_FALSE(workspace) << c.data;
            continue;
        }
        ASSERT_TRUE(workspace) << c.data;
        EXPECT_EQ(agent_workspace_json(*workspace).dump(), *c.want) << c.data;
    }
}

TEST(ViewRecordsTest, AppBreakdownForms) {
    const std::string empty = R"({"apps":[],"totalSeconds":0,"appCount":0,"shownSeconds":0})";
    struct Case {
        std::string data;
        std::string want;
    };
    const Case cases[] = {
        // A list: bad items left out, the totals counted again.
        {R"([{"appName":"Safari","totalSeconds":120},{"appName":"Mail","totalSeconds":-5},{"totalSeconds":30},)"
         R"({"appName":5},{"totalSeconds":2.5},"Safari",null,{"appName":"Notes","extra":true}])",
         R"({"apps":[{"appName":"Safari","totalSeconds":120},{"appName":"","totalSeconds":30},)"
         R"({"appName":"Notes","totalSeconds":0}],"totalSeconds":150,"appCount":3,"shownSeconds":150})"},
        {"[]", empty},
        {R"([{"appName":"A","totalSeconds":18446744073709551615},{"appName":"B","totalSeconds":1}])",
         R"({"apps":[{"appName":"A","totalSeconds":18446744073709551615},{"appName":"B","totalSeconds":1}],)"
         R"("totalSeconds":18446744073709551615,"appCount":2,"shownSeconds":18446744073709551615})"},
        // An object: taken as it stands, all or nothing.
        {R"({"apps":[{"appName":"Safari","totalSeconds":120}],"totalSeconds":500,"appCount":7,"shownSeconds":120})",
         R"({"apps":[{"appName":"Safari","totalSeconds":120}],"totalSeconds":500,"appCount":7,"shownSeconds":120})"},
        {R"({"appCount":4294967295,"other":"x"})", R"({"apps":[],"totalSeconds":0,"appCount":4294967295,"shownSeconds":0})"},
        {R"({"apps":[{"appName":"Safari","totalSeconds":12.5}],"totalSeconds":500})", empty},
        {R"({"apps":[{"appName":"Safari"},7],"totalSeconds":500})", empty},
        {R"({"apps":{},"totalSeconds":500})", empty},
        {R"({"appCount":4294967296,"totalSeconds":500})", empty},
        {R"({"appCount":-1})", empty},
        {R"({"totalSeconds":"500"})", empty},
        {R"({"shownSeconds":null,"totalSeconds":5})", empty},
        {R"({"totalSeconds":1,"totalSeconds":2})", R"({"apps":[],"totalSeconds":2,"appCount":0,"shownSeconds":0})"},
        {"{}", empty},
        {"null", empty},
        {"true", empty},
        {"12", empty},
        {R"("apps")", empty},
    };
    for (const auto& c : cases)
        EXPECT_EQ(project_app_breakdown_json(project_app_breakdown_from(parsed(c.data))).dump(), c.want) << c.data;
}

TEST(ViewRecordsTest, ScreenshotRefs) {
    struct Case {
        std::string data;
        std::string want;
    };
    const Case cases[] = {
        {R"([{"id":"s1","capturedAt":"2024-05-17T09:30:00.123+02:00","extra":1},{"id":5},{"capturedAt":null},)"
         R"({"id":"s4","capturedAt":17},"s5",null,{"id":null},{"id":"s8"}])",
         R"([{"id":"s1","capturedAt":"2024-05-17T09:30:00.123+02:00"},{"id":"","capturedAt":null},)"
         R"({"id":"s8","capturedAt":null}])"},
        {R"([{"id":"a","id":"b"}])", R"([{"id":"b","capturedAt":null}])"},
        {R"([{"id":"a","id":7}])", "[]"},
        {R"({"id":"s1"})", "[]"},
        {"null", "[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(screenshot_refs_json(screenshot_refs_from(parsed(c.data))).dump(), c.want) << c.data;

    EXPECT_EQ(my_screenshots_path(12, std::nullopt), "/api/activity/my-screenshots?limit=12");
    EXPECT_EQ(my_screenshots_path(0, ""), "/api/activity/my-screenshots?limit=0");
    EXPECT_EQ(my_screenshots_path(4294967295u, "p 1/é"),
              "/api/activity/my-screenshots?limit=4294967295&projectId=p%201%2F%C3%A9");
    EXPECT_EQ(my_screenshots_path(3, "  "), "/api/activity/my-screenshots?limit=3&projectId=%20%20");
}

TEST(ViewRecordsTest, OnlyImageDataUrlsPassAsPictures) {
    const std::pair<const char*, bool> cases[] = {
        {"data:image/jpeg;base64,/9j/4AAQ", true},
        {"DATA:Image/PNG;base64,iVBOR", true},
        {"data:image/svg+xml,%3Csvg%3E", true},
        {"data:image/vnd.microsoft.icon;base64,AA", true},
        {"data:image/x-icon,", true},
        {"data:image/jpeg", false},
        {"data:image/;base64,AA", false},
        {"data:image/", false},
        {"data:image/jp eg;base64,AA", false},
        {"data:image/jpeg\n;base64,AA", false},
        {"data:text/html;base64,PHNjcmlwdD4=", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {" data:image/png;base64,AA", false},
        {"https://example.test/shot.jpg", false},
        {"javascript:alert(1)//data:image/png;", false},
        {"", false},
    };
    for (const auto& [text, image] : cases) EXPECT_EQ(is_image_data_url(text), image) << text;
}

}  // namespace
}  // namespace ov::client
