// Activity events: the exact texts of both written forms, reading them back, and what the reader refuses.
#include <gtest/gtest.h>

#include "capture/events.h"

namespace ov::capture {
namespace {

constexpr ActivityMetrics kMetrics{1, 2, 3, 4, 5};

struct FormCase {
    const char* name;
    ActivityEvent event;
    const char* direct;
    const char* upload;
};

std::vector<FormCase> form_cases() {
    return {
        {"app without icon", AppEvent{"Mail", "Inbox \"1\"\n", 15, std::nullopt, kMetrics},
         R"({"type":"app","appName":"Mail","pageTitle":"Inbox \"1\"\n","durationSeconds":15,"keystrokeCount":1,"distinctKeyCount":2,"mouseDistancePx":3,"injectedEventCount":4,"activeSecondsInWindow":5})",
         R"({"activeSecondsInWindow":5,"appName":"Mail","distinctKeyCount":2,"durationSeconds":15,"injectedEventCount":4,"keystrokeCount":1,"mouseDistancePx":3,"pageTitle":"Inbox \"1\"\n","type":"app"})"},
        {"app with icon", AppEvent{"Mail", "Inbox", 15, "data:image/png;base64,AA==", kMetrics},
         R"({"type":"app","appName":"Mail","pageTitle":"Inbox","durationSeconds":15,"appIcon":"data:image/png;base64,AA==","keystrokeCount":1,"distinctKeyCount":2,"mouseDistancePx":3,"injectedEventCount":4,"activeSecondsInWindow":5})",
         R"({"activeSecondsInWindow":5,"appIcon":"data:image/png;base64,AA==","appName":"Mail","distinctKeyCount":2,"durationSeconds":15,"injectedEventCount":4,"keystrokeCount":1,"mouseDistancePx":3,"pageTitle":"Inbox","type":"app"})"},
        {"url", UrlEvent{"https://example.test/a?b=c", "Ä page", 15},
         R"({"type":"url","url":"https://example.test/a?b=c","pageTitle":"Ä page","durationSeconds":15})",
         R"({"durationSeconds":15,"pageTitle":"Ä page","type":"url","url":"https://example.test/a?b=c"})"},
        {"screenshot without address",
         ScreenshotEvent{"data:image/jpeg;base64,/9j=", "Code", "main.cpp", 4294967295u, std::nullopt, kMetrics},
         R"({"type":"screenshot","imageData":"data:image/jpeg;base64,/9j=","appName":"Code","pageTitle":"main.cpp","activityLevel":4294967295,"keystrokeCount":1,"distinctKeyCount":2,"mouseDistancePx":3,"injectedEventCount":4,"activeSecondsInWindow":5})",
         R"({"activeSecondsInWindow":5,"activityLevel":4294967295,"appName":"Code","distinctKeyCount":2,"imageData":"data:image/jpeg;base64,/9j=","injectedEventCount":4,"keystrokeCount":1,"mouseDistancePx":3,"pageTitle":"main.cpp","type":"screenshot"})"},
        {"screenshot with address",
         ScreenshotEvent{"data:image/jpeg;base64,/9j=", "Firefox", "News", 42, "https://news.test/", kMetrics},
         R"({"type":"screenshot","imageData":"data:image/jpeg;base64,/9j=","appName":"Firefox","pageTitle":"News","activityLevel":42,"url":"https://news.test/","keystrokeCount":1,"distinctKeyCount":2,"mouseDistancePx":3,"injectedEventCount":4,"activeSecondsInWindow":5})",
         R"({"activeSecondsInWindow":5,"activityLevel":42,"appName":"Firefox","distinctKeyCount":2,"imageData":"data:image/jpeg;base64,/9j=","injectedEventCount":4,"keystrokeCount":1,"mouseDistancePx":3,"pageTitle":"News","type":"screenshot","url":"https://news.test/"})"},
    };
}

TEST(EventsTest, BothFormsHaveExactTextsAndReadBackEqual) {
    for (const auto& c : form_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(direct_event_json(c.event), c.direct);
        EXPECT_EQ(upload_event_json(c.event).dump(), c.upload);
        for (const char* text : {c.direct, c.upload}) {
            auto read = read_event_text(text);
            ASSERT_TRUE(std::holds_alternative<ActivityEvent>(read)) << std::get<std::string>(read);
            EXPECT_TRUE(std::get<ActivityEvent>(read) == c.event);
        }
    }
}

// A good "app" event and a good "screenshot" event, to be spoiled one replacement at a time.
constexpr const char* kApp =
    R"({"type":"app","appName":"Mail","pageTitle":"Inbox","durationSeconds":15,"keystrokeCount":1,"distinctKeyCount":2,"mouseDistancePx":3,"injectedEventCount":4,"activeSecondsInWindow":5})";
constexpr const char* kShot =
    R"({"type":"screenshot","imageData":"d","appName":"Code","pageTitle":"x","activityLevel":42,"keystrokeCount":1,"distinctKeyCount":2,"mouseDistancePx":3,"injectedEventCount":4,"activeSecondsInWindow":5})";
constexpr const char* kUrl = R"({"type":"url","url":"https://a.test/","pageTitle":"A","durationSeconds":15})";

std::string spoiled(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(EventsTest, ReaderRefusesMalformedEvents) {
    struct Case {
        std::string text;
        std::string error;  // a part of the error text
    };
    const std::vector<Case> cases = {
        {"[1]", "JSON object"},
        {"\"app\"", "JSON object"},
        {spoiled(kApp, R"("type":"app",)", ""), R"(missing member "type")"},
        {spoiled(kApp, R"("type":"app")", R"("type":"App")"), "unknown event type \"App\""},
        {spoiled(kApp, R"("type":"app")", R"("type":1)"), R"("type" must be a string)"},
        {spoiled(kApp, R"("type":"app")", R"("type":"app","type":"app")"), R"(repeated member "type")"},
        {spoiled(kApp, R"("pageTitle":"Inbox")", R"("pageTitle":"Inbox","pageTitle":"Other")"),
         R"(repeated member "pageTitle")"},
        {spoiled(kApp, R"("mouseDistancePx":3,)", ""), R"(missing member "mouseDistancePx")"},
        {spoiled(kShot, R"("activityLevel":42,)", ""), R"(missing member "activityLevel")"},
        {spoiled(kApp, R"("appName":"Mail")", R"("appName":null)"), R"("appName" must be a string)"},
        {spoiled(kUrl, R"("url":"https://a.test/")", R"("url":null)"), R"("url" must be a string)"},
        {spoiled(kApp, R"("durationSeconds":15)", R"("durationSeconds":15.0)"), R"("durationSeconds" must be an unsigned 64-bit)"},
        {spoiled(kApp, R"("keystrokeCount":1)", R"("keystrokeCount":-1)"), R"("keystrokeCount" must be an unsigned 64-bit)"},
        {spoiled(kShot, R"("activityLevel":42)", R"("activityLevel":4294967296)"), R"("activityLevel" must be an unsigned 32-bit)"},
        {spoiled(kApp, R"("distinctKeyCount":2)", R"("distinctKeyCount":4294967296)"), R"("distinctKeyCount" must be an unsigned 32-bit)"},
        {spoiled(kApp, R"("mouseDistancePx":3)", R"("mouseDistancePx":18446744073709551616)"), R"("mouseDistancePx" must be an unsigned 64-bit)"},
        {spoiled(kUrl, R"("durationSeconds":15)", R"("durationSeconds":"15")"), R"("durationSeconds" must be an unsigned 64-bit)"},
        {spoiled(kApp, R"("durationSeconds":15)", R"("durationSeconds":null)"), R"("durationSeconds" must be an unsigned 64-bit)"},
        {spoiled(kShot, R"("pageTitle":"x")", R"("pageTitle":"x","url":7)"), R"("url" must be a string or null)"},
        {std::string(kApp) + " x", "not JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = read_event_text(c.text);
        ASSERT_TRUE(std::holds_alternative<std::string>(read));
        EXPECT_NE(std::get<std::string>(read).find(c.error), std::string::npos) << std::get<std::string>(read);
    }
}

TEST(EventsTest, ReaderIgnoresExtraMembersAndTakesNullAsAbsentWhereOptional) {
    auto extra = read_event_text(spoiled(kUrl, R"("pageTitle":"A")", R"("pageTitle":"A","extra":{"x":[1,2]})"));
    ASSERT_TRUE(std::holds_alternative<ActivityEvent>(extra));
    EXPECT_TRUE(std::get<ActivityEvent>(extra) == ActivityEvent(UrlEvent{"https://a.test/", "A", 15}));

    auto icon = read_event_text(spoiled(kApp, R"("durationSeconds":15)", R"("durationSeconds":15,"appIcon":null)"));
    ASSERT_TRUE(std::holds_alternative<ActivityEvent>(icon));
    EXPECT_FALSE(std::get<AppEvent>(std::get<ActivityEvent>(icon)).app_icon.has_value());

    auto address = read_event_text(spoiled(kShot, R"("activityLevel":42)", R"("activityLevel":42,"url":null)"));
    ASSERT_TRUE(std::holds_alternative<ActivityEvent>(address));
    EXPECT_FALSE(std::get<ScreenshotEvent>(std::get<ActivityEvent>(address)).url.has_value());

    // Members in another order are found by name.
    auto shuffled = read_event_text(R"({"durationSeconds":15,"pageTitle":"A","url":"https://a.test/","type":"url"})");
    ASSERT_TRUE(std::holds_alternative<ActivityEvent>(shuffled));
}

TEST(EventsTest, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    ActivityEvent event = AppEvent{"Bad\xff", "T\xc3", 15, std::string("\xe2\x82"), kMetrics};
    std::string direct = direct_event_json(event);
    std::string upload = upload_event_json(event).dump();  // would throw on invalid UTF-8
    for (const std::string& text : {direct, upload}) {
        auto read = read_event_text(text);
        ASSERT_TRUE(std::holds_alternative<ActivityEvent>(read)) << text;
        const auto& app = std::get<AppEvent>(std::get<ActivityEvent>(read));
        EXPECT_EQ(app.app_name, "Bad\xef\xbf\xbd");
        EXPECT_EQ(app.page_title, "T\xef\xbf\xbd");
        EXPECT_EQ(app.app_icon.value_or("").substr(0, 3), "\xef\xbf\xbd");
    }
}

}  // namespace
}  // namespace ov::capture
