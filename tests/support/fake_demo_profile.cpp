// Demo records of the profile view for the program orvane-fake-service: the member record, the work-hour
// limits, the workspace standing and a dozen screenshots with small pictures. Scripted answers, so they come
// before whatever routes the service has for these paths.
#include <array>
#include <cstdio>

#include "support/fake_service.h"

namespace ov::test {

namespace {

// 32 x 20 gradients, enough to tell the screenshots apart.
constexpr std::array<const char*, 4> kPictures = {
    "iVBORw0KGgoAAAANSUhEUgAAACAAAAAUCAMAAADbT899AAAAPFBMVEUrbLAqaKkpZKIoYJsnXJQmWI0lVIYkUH8jTHgiSHEiRGohQGMgPFwfOFUeNE4dMEccLEAbKDkaJDIaICzuMnvfAAAAOElEQVQoz4XBgQGAEAAAwSdUEtH+uxrh78AEQRQcgiTIgiI4BZfgFlTBI2iCV9AFQ/AJpmAJfrEB6hEXwQVJ5TEAAAAASUVORK5CYII=",
    "iVBORw0KGgoAAAANSUhEUgAAACAAAAAUCAMAAADbT899AAAAPFBMVEUvhVotf1cselUrdVIqb1Apak0oZUsnX0kmWkYlVUQjT0EiSj8hRTwgPzofOjgeNTUdLzMcKjAbJS4aICy4SXzaAAAAOElEQVQoz4XBgQGAEAAAwSdUEtH+uxrh78AEQRQcgiTIgiI4BZfgFlTBI2iCV9AFQ/AJpmAJfrEB6hEXwQVJ5TEAAAAASUVORK5CYII=",
    "iVBORw0KGgoAAAANSUhEUgAAACAAAAAUCAMAAADbT899AAAAPFBMVEW3eR+udB+mbyCeaiGVZiGNYSKFXCN9WCN0UyRsTiVkSiVcRSZTQCdLPCdDNyg7MikyLikqKSoiJCsaICy2ET9jAAAAOElEQVQoz4XBgQGAEAAAwSdUEtH+uxrh78AEQRQcgiTIgiI4BZfgFlTBI2iCV9AFQ/AJpmAJfrEB6hEXwQVJ5TEAAAAASUVORK5CYII=",
    "iVBORw0KGgoAAAANSUhEUgAAACAAAAAUCAMAAADbT899AAAAPFBMVEWbLCyUKyyNKiyGKix/KSx5KCxyKCxrJyxkJixdJixXJSxQJSxJJCxCIyw7Iyw1IiwuISwnISwgICwaICzOfuxbAAAAOElEQVQoz4XBgQGAEAAAwSdUEtH+uxrh78AEQRQcgiTIgiI4BZfgFlTBI2iCV9AFQ/AJpmAJfrEB6hEXwQVJ5TEAAAAASUVORK5CYII="
};

}  // namespace

void seed_demo_profile(FakeService& service) {
    service.script("GET", "/api/members/current",
                   Answer::json(200, {{"data",
                                       {{"name", "Demo Member"},
                                        {"email", kDemoEmail},
                                        {"avatarUrl", ""},
                                        {"role_name", "Engineer"},
                                        {"status", "active"},
                                        {"dateAdded", "2024-02-01"},
                                        {"phone", "+1 555 0100"},
                                        {"teams", 2},
                                        {"timezone", "Europe/Berlin"}}}}));
    service.script("GET", "/api/activity/limits",
                   Answer::json(200, {{"data",
                                       {{"dailyHours", 8},
                                        {"weeklyHours", 40},
                                        {"usesShifts", false},
                                        {"workingToday", true},
                                        {"isMakeupDay", false},
                                        {"timerAllowance",
                                         {{"workedTodaySeconds", 3600}, {"workedWeekSeconds", 54000}}}}}}));
    service.script(
        "GET", "/api/activity/workspace",
        Answer::json(200, {{"data",
                            {{"self",
                              {{"timeOff",
                                {{{"policyId", "vacation"}, {"policyName", "Vacation"}, {"balanceDays", 2.25},
                                  {"entitlementDays", 20}},
                                 {{"policyId", "sick"}, {"policyName", "Sick leave"}, {"balanceDays", 1},
                                  {"entitlementDays", 0}}}},
                               {"timesheet",
                                {{"periodStart", "2025-03-03"}, {"periodEnd", "2025-03-09"}, {"status", "draft"},
                                 {"totalHours", 31.5}}},
                               {"earnings",
                                {{"currency", "EUR"}, {"hourlyRate", 32}, {"weekAmount", 1008}, {"monthAmount", 4032}}}}},
                             {"capabilities", {{"canLogManualTime", false}}}}}}));
    nlohmann::json shots = nlohmann::json::array();
    for (int i = 0; i < 12; ++i) {
        std::string id = "demo-shot-" + std::to_string(i + 1);
        char captured[32];
        std::snprintf(captured, sizeof captured, "2025-03-%02dT%02d:%02d:00Z", 10 - i / 4, 9 + i % 8, (i * 7) % 60);
        shots.push_back({{"id", id}, {"capturedAt", captured}});
        service.script("GET", "/api/activity/screenshot/" + id,
                       Answer::json(200, {{"data", {{"imageData", std::string("data:image/png;base64,") +
                                                                      kPictures[static_cast<std::size_t>(i) % 4]}}}}));
    }
    service.script("GET", "/api/activity/my-screenshots", Answer::json(200, {{"data", shots}}));
}

}  // namespace ov::test
