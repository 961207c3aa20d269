#include <gtest/gtest.h>

#include "agent/controller.h"
#include "capture/window.h"
#include "support/log_capture.h"

namespace ov::capture {
namespace {

TEST(KnownBrowserTest, MatchesProcessNamesFirstThenDisplayNames) {
    struct Case {
        const char* name;
        const char* app_name;  // nullptr: no browser
    };
    const Case cases[] = {
        {"safari", "Safari"},
        {"Safari Technology Preview", "Safari"},
        {"Brave Browser", "Brave"},
        {"Firefox", "Mozilla Firefox"},
        {"Google Chrome Canary", "Google Chrome"},
        {"Opera GX", "Opera"},
        {"Browser", "Yandex"},
        {"Ab", nullptr},
        {"firefox-esr", "Mozilla Firefox"},
        {"  FIREFOX-ESR ", "Mozilla Firefox"},
        {"chrome", "Google Chrome"},
        {"vivaldi-bin", "Vivaldi"},
        {"chromium-browser", "Chromium"},
        {"yandex_browser", "Yandex"},
        {"zen-bin", "Zen Browser"},
        {"gedit", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto* row = match_known_browser(c.name);
        if (!c.app_name) {
            EXPECT_EQ(row, nullptr) << c.name;
        } else {
            ASSERT_NE(row, nullptr) << c.name;
            EXPECT_EQ(row->app_name, c.app_name) << c.name;
        }
    }
}

struct FakeSource : platform::WindowSource {
    platform::WindowRead next;
    platform::WindowRead read_foreground() override { return next; }
};

TEST(ForegroundWindowTest, DescribesTheActiveWindow) {
    using platform::ForegroundWindow;
    struct Case {
        const char* label;
        platform::WindowRead read;
        WindowInfo expected;
    };
    const Case cases[] = {
        {"named, classed",
         {ForegroundWindow{"  Notes \xE3\x80\x80", "gedit", "Gedit", "gedit"}, std::nullopt},
         {.app_name = "Gedit", .title = "Notes", .process_name = "gedit"}},
        {"blank name",
         {ForegroundWindow{" \t ", "gedit", "Gedit", "gedit"}, std::nullopt},
         {.app_name = "Gedit", .title = "Unknown", .process_name = "gedit"}},
        {"browser by its process",
         {ForegroundWindow{"Start Page", "Navigator", "firefox-esr", "firefox-esr"}, std::nullopt},
         {.app_name = "firefox-esr",
          .title = "Start Page",
          .process_name = "firefox-esr",
          .browser_name = "Mozilla Firefox",
          .is_browser = true}},
        {"no class: the process names the application",
         {ForegroundWindow{"x", "", "", "xterm"}, std::nullopt},
         {.app_name = "xterm", .title = "x", .process_name = "xterm"}},
        {"no name", {ForegroundWindow{std::nullopt, "gedit", "Gedit", "gedit"}, std::nullopt}, unknown_window()},
        {"nothing names the application", {ForegroundWindow{"x", "", "", ""}, std::nullopt}, unknown_window()},
        {"no active window", {std::nullopt, std::nullopt}, unknown_window()},
    };
    for (const auto& c : cases) {
        FakeSource source;
        source.next = c.read;
        test::LogCapture log;
        WindowInfo got = capture_foreground_window(source);
        EXPECT_EQ(got.app_name, c.expected.app_name) << c.label;
        EXPECT_EQ(got.title, c.expected.title) << c.label;
        EXPECT_EQ(got.process_name, c.expected.process_name) << c.label;
        EXPECT_EQ(got.browser_name, c.expected.browser_name) << c.label;
        EXPECT_EQ(got.is_browser, c.expected.is_browser) << c.label;
        EXPECT_EQ(got.exe_path, "") << c.label;
        EXPECT_EQ(got.window_handle, 0u) << c.label;
        EXPECT_EQ(log.text(), "") << c.label;
    }
}

TEST(ForegroundWindowTest, AFailedReadWarnsAndAnswersTheUnknownWindow) {
    FakeSource source;
    source.next.error = "cannot open the display";
    test::LogCapture log;
    WindowInfo got = capture_foreground_window(source);
    EXPECT_EQ(got.app_name, "Unknown");
    EXPECT_EQ(got.title, "Unknown");
    EXPECT_TRUE(log.contains("Window listing failed: cannot open the display")) << log.text();
}

TEST(ClassifiedAppNameTest, LooksTheLowerCasedProcessUpAmongThePatterns) {
    agent::AgentController controller;
    WindowInfo code{.app_name = "Code", .title = "t", .process_name = "Code"};
    controller.classification_map = {{"Code", "Capital"}};
    EXPECT_EQ(classified_app_name(controller, code), "Code");
    controller.classification_map = {{"code", "VS Code"}};
    EXPECT_EQ(classified_app_name(controller, code), "VS Code");
    WindowInfo greek{.app_name = "App", .title = "t", .process_name = "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"};
    controller.classification_map = {{"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "Greek"}};
    EXPECT_EQ(classified_app_name(controller, greek), "Greek");
    WindowInfo none{.app_name = "Unknown", .title = "Unknown"};
    controller.classification_map = {{"", "Empty"}};
    EXPECT_EQ(classified_app_name(controller, none), "Unknown");
}

}  // namespace
}  // namespace ov::capture
