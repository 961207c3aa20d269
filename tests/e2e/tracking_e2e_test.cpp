// The demo member tracks time from the page of the real program: select, start, the clock moves, pause,
// resume, stop; a project that asks for a stop note gets one through the dialog. The tray menu, read over
// dbusmenu from a fake desktop on a private session bus, follows every step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "support/fake_desktop.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

json page_value(test::WebDriverSession& agent, const std::string& script, json args = json::array()) {
    return agent.page(script, std::move(args));
}

long long clock_seconds(test::WebDriverSession& agent) {
    json seconds = page_value(agent, "done(Number(document.querySelector('.session-time')?.dataset.seconds ?? -1));");
    return seconds.is_number() ? seconds.get<long long>() : -1;
}

// The tray menu's session part: the status line, then Pause, Resume and Stop with "(off)" when disabled.
std::vector<std::string> tray_session_items(test::FakeDesktop& desktop) {
    std::vector<std::string> shown;
    auto menu = desktop.tray_menu();
    if (!menu) return shown;
    for (const auto& item : *menu) {
        if (item.separator) break;
        shown.push_back(item.label + (item.enabled || shown.empty() ? "" : " (off)"));
    }
    return shown;
}

TEST(TrackingE2eTest, StartPauseResumeStopFromThePageAndTheTrayFollows) {
    test::FakeService service;
    test::seed_demo_data(service);
    test::XvfbDisplay display;
    test::FakeDesktop desktop;
    test::TempDir home;
    auto env = test::agent_environment(home.path(), display.name(), service.url());
    env["DBUS_SESSION_BUS_ADDRESS"] = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    test::write_preferences_without_auto_sign_in(home.path());

    test::WebDriverSession agent(ORVANE_AGENT_BIN, env, home.file("driver.txt"));
    ASSERT_TRUE(agent.ok()) << test::read_file(home.file("driver.txt"));
    ASSERT_TRUE(test::sign_in_from_page(agent, test::kDemoEmail, test::kDemoPassword));
    ASSERT_TRUE(test::wait_until([&] { return agent.shows(".task-row[data-task-id=task-demo-1]"); }, 30s));
    ASSERT_TRUE(test::wait_until([&] { return !tray_session_items(desktop).empty(); }, 20s));
    EXPECT_EQ(tray_session_items(desktop),
              (std::vector<std::string>{"Not tracking", "Pause (off)", "Resume (off)", "Stop (off)"}));

    auto label_is = [&](const std::string& text) { return agent.text_of(".session-label") == text; };
    // The status line's seconds are the service's, which only the tracker's syncs move: its title is compared.
    auto tray_is = [&](std::vector<std::string> expected) {
        return test::wait_until(
            [&] {
                auto shown = tray_session_items(desktop);
                if (!shown.empty() && expected.front().ends_with(" — ") && shown.front().starts_with(expected.front()))
                    shown.front() = expected.front();
                return shown == expected;
            },
            10s);
    };

    // Select and start: the task's recorded 1 h 30 min open the session.
    ASSERT_TRUE(agent.click(".task-row[data-task-id=task-demo-1] button"));
    ASSERT_TRUE(test::wait_until([&] { return label_is("Not tracking"); }, 10s));
    ASSERT_TRUE(test::wait_until([&] { return agent.click(".session-start"); }, 10s));
    ASSERT_TRUE(test::wait_until([&] { return label_is("Elapsed · Tracking"); }, 15s)) << agent.text_of(".session-label");
    EXPECT_TRUE(tray_is({"Build the landing page hero — 1h 30m", "Pause", "Resume (off)", "Stop"}))
        << testing::PrintToString(tray_session_items(desktop));
    EXPECT_EQ(service.open_session("member-demo").value("taskId", ""), "task-demo-1");

    long long first = clock_seconds(agent);
    EXPECT_TRUE(test::wait_until([&] { return clock_seconds(agent) >= first + 2; }, 10s)) << "the clock stands still";

    ASSERT_TRUE(test::wait_until([&] { return agent.click(".session-pause"); }, 10s));
    ASSERT_TRUE(test::wait_until([&] { return label_is("On a break"); }, 15s)) << agent.text_of(".session-label");
    EXPECT_TRUE(tray_is({"Build the landing page hero — ", "Pause (off)", "Resume", "Stop"}))
        << testing::PrintToString(tray_session_items(desktop));
    long long on_break = clock_seconds(agent);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(clock_seconds(agent), on_break) << "the clock moves on a break";

    ASSERT_TRUE(test::wait_until([&] { return agent.click(".session-resume"); }, 10s));
    ASSERT_TRUE(test::wait_until([&] { return label_is("Elapsed · Tracking"); }, 15s));
    EXPECT_TRUE(tray_is({"Build the landing page hero — ", "Pause", "Resume (off)", "Stop"}))
        << testing::PrintToString(tray_session_items(desktop));

    ASSERT_TRUE(test::wait_until([&] { return agent.click(".session-stop"); }, 10s));
    ASSERT_TRUE(test::wait_until([&] { return label_is("Not tracking"); }, 15s));
    EXPECT_FALSE(agent.shows(".stop-note-dialog")) << "this project asks for no note";
    EXPECT_TRUE(tray_is({"Not tracking", "Pause (off)", "Resume (off)", "Stop (off)"}))
        << testing::PrintToString(tray_session_items(desktop));
    EXPECT_TRUE(service.open_session("member-demo").is_null());
    EXPECT_TRUE(service.last_stopped_session("member-demo")["stopNote"].is_null());

    // A task of the project that asks for a note: the dialog, then the note reaches the service.
    // The rows take clicks again once the stop's reload has ended.
    ASSERT_TRUE(test::wait_until([&] { return agent.click(".task-row[data-task-id=task-demo-3] button"); }, 10s));
    ASSERT_TRUE(test::wait_until([&] { return agent.click(".session-start"); }, 10s));
    ASSERT_TRUE(test::wait_until([&] { return label_is("Elapsed · Tracking"); }, 15s));
    ASSERT_TRUE(test::wait_until([&] { return agent.click(".session-stop"); }, 10s));
    ASSERT_TRUE(test::wait_until([&] { return agent.shows(".stop-note-dialog"); }, 10s));
    EXPECT_EQ(agent.text_of(".stop-note-dialog h2"), "What did you work on?");
    page_value(agent,
               "const t = document.querySelector('.stop-note-dialog textarea');"
               "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(t, arguments[0]);"
               "t.dispatchEvent(new Event('input', { bubbles: true })); done(true);",
               json::array({"  Fixed the crash on start  "}));
    ASSERT_TRUE(test::wait_until([&] { return agent.click(".stop-note-dialog .btn-danger"); }, 5s));
    ASSERT_TRUE(test::wait_until([&] { return label_is("Not tracking"); }, 15s));
    EXPECT_EQ(service.last_stopped_session("member-demo")["stopNote"], "Fixed the crash on start");
    EXPECT_TRUE(tray_is({"Not tracking", "Pause (off)", "Resume (off)", "Stop (off)"}));
}

}  // namespace
}  // namespace ov
