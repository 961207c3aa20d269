// The demo member tracks time from the page of the real program: select, start, the clock moves, pause,
// resume, stop; a project that asks for a stop note gets one through the dialog. The tray menu, read over
// dbusmenu from a fake desktop on a private session bus, follows every step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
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

// The demo member's agent on the test's private session bus (with the fake desktop on it): `start` signs the
// member in and accepts the monitoring notice from the page, and returns once the home view lists the demo
// tasks. A test changes the service's data before it starts.
class TrackingE2eTest : public ::testing::Test {
protected:
    void SetUp() override { test::seed_demo_data(service_); }

    void start() {
        auto env = test::agent_environment(home_.path(), display_.name(), service_.url());
        env["DBUS_SESSION_BUS_ADDRESS"] = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        test::write_preferences_without_auto_sign_in(home_.path());
        agent_ = std::make_unique<test::WebDriverSession>(ORVANE_AGENT_BIN, env, home_.file("driver.txt"));
        ASSERT_TRUE(agent_->ok()) << test::read_file(home_.file("driver.txt"));
        ASSERT_TRUE(test::sign_in_from_page(*agent_, test::kDemoEmail, test::kDemoPassword));
        ASSERT_TRUE(test::wait_until([&] { return agent_->shows(".task-row[data-task-id=task-demo-1]"); }, 30s));
    }

    test::FakeService service_;
    test::XvfbDisplay display_;
    test::FakeDesktop desktop_;
    test::TempDir home_;
    std::unique_ptr<test::WebDriverSession> agent_;
};

TEST_F(TrackingE2eTest, StartPauseResumeStopFromThePageAndTheTrayFollows) {
    ASSERT_NO_FATAL_FAILURE(start());
    test::WebDriverSession& agent = *agent_;
    test::FakeService& service = service_;
    test::FakeDesktop& desktop = desktop_;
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

    long long first = test::session_clock_seconds(agent);
    EXPECT_TRUE(test::wait_until([&] { return test::session_clock_seconds(agent) >= first + 2; }, 10s))
        << "the clock stands still";

    ASSERT_TRUE(test::wait_until([&] { return agent.click(".session-pause"); }, 10s));
    ASSERT_TRUE(test::wait_until([&] { return label_is("On a break"); }, 15s)) << agent.text_of(".session-label");
    EXPECT_TRUE(tray_is({"Build the landing page hero — ", "Pause (off)", "Resume", "Stop"}))
        << testing::PrintToString(tray_session_items(desktop));
    long long on_break = test::session_clock_seconds(agent);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(test::session_clock_seconds(agent), on_break) << "the clock moves on a break";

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

// The page's desktop notifications reach the desktop's notification service through the window shell's
// notification plug-in: the web view leaves the page's permission undecided, so the plug-in is the road.
TEST_F(TrackingE2eTest, TheLimitStopAndTheMemberStopNotifyTheDesktop) {
    test::FakeService& service = service_;
    test::FakeDesktop& desktop = desktop_;
    // The demo's day holds 7h 58m worked: the member's zone is one where it is mid-afternoon now, so that the day
    // can hold it whatever the hour the test runs (early in a day the page takes no such figure for today's).
    std::time_t utc = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&utc, &parts);
    int offset = 16 - parts.tm_hour;
    if (offset > 14) offset -= 24;
    if (offset < -12) offset += 24;
    service.set_member_timezone("member-demo", offset == 0 ? "Etc/UTC"
                                                           : std::string("Etc/GMT") + (offset > 0 ? "-" : "+") +
                                                                 std::to_string(offset > 0 ? offset : -offset));
    // Six seconds left on the task's daily allowance: the page stops the timer when they run out.
    service.set_task_time_tracking("task-demo-2", {{"activeSeconds", 0}, {"idleSeconds", 0}, {"taskStatus", "todo"},
                                                   {"timerAllowance", {{"allowedRemainingSeconds", 6},
                                                                       {"limitReached", false}}}});
    ASSERT_NO_FATAL_FAILURE(start());
    test::WebDriverSession& agent = *agent_;
    auto label_is = [&](const std::string& text) { return agent.text_of(".session-label") == text; };
    auto shown = [&](const std::string& title) -> std::optional<test::ShownNotification> {
        for (const auto& n : desktop.notifications())
            if (n.summary == title) return n;
        return std::nullopt;
    };

    ASSERT_TRUE(agent.click(".task-row[data-task-id=task-demo-2] button"));
    ASSERT_TRUE(test::wait_until([&] { return agent.click(".session-start"); }, 10s));
    ASSERT_TRUE(test::wait_until([&] { return label_is("Elapsed · Tracking"); }, 15s));
    ASSERT_TRUE(test::wait_until([&] { return shown("Task limit reached").has_value(); }, 30s))
        << "notifications: " << desktop.notifications().size();
    EXPECT_EQ(shown("Task limit reached")->body, "Task limit reached — timer stopped. Your time is saved.");
    EXPECT_TRUE(test::wait_until([&] { return service.open_session("member-demo").is_null(); }, 15s))
        << "the limit stopped the session";
    EXPECT_FALSE(shown("Tracking stopped")) << "an automatic stop does not announce the day";

    // A stop the member asks for, after a day of 7h 58m: the day's figure on the desktop.
    ASSERT_TRUE(test::wait_until([&] { return agent.click(".task-row[data-task-id=task-demo-1] button"); }, 15s));
    ASSERT_TRUE(test::wait_until([&] { return agent.click(".session-start"); }, 10s));
    ASSERT_TRUE(test::wait_until([&] { return label_is("Elapsed · Tracking"); }, 15s));
    ASSERT_TRUE(test::wait_until([&] { return agent.click(".session-stop"); }, 10s));
    ASSERT_TRUE(test::wait_until([&] { return shown("Tracking stopped").has_value(); }, 20s));
    EXPECT_TRUE(shown("Tracking stopped")->body.starts_with("Today: 7h 5")) << shown("Tracking stopped")->body;
    EXPECT_TRUE(shown("Tracking stopped")->body.ends_with("% active.")) << shown("Tracking stopped")->body;
    EXPECT_EQ(shown("Tracking stopped")->app_icon, "");
}

// A project with more budget left than a browser's timer can wait for (2^31 - 1 ms, about 596 hours): the
// page's countdown to the budget's end must not fire at once, and the session runs on.
TEST_F(TrackingE2eTest, AProjectSessionWithALargeBudgetLeftRunsWithoutAStop) {
    test::FakeService& service = service_;
    test::FakeDesktop& desktop = desktop_;
    service.set_budget_status("member-demo", "proj-support", {{"scope", "shared"}, {"capSeconds", 3600000},
                                                              {"spentSeconds", 600000}, {"remainingSeconds", 3000000}});
    ASSERT_NO_FATAL_FAILURE(start());
    test::WebDriverSession& agent = *agent_;
    auto label_is = [&](const std::string& text) { return agent.text_of(".session-label") == text; };

    ASSERT_TRUE(agent.click(".project-row[data-project-id=proj-support] button"));
    ASSERT_TRUE(test::wait_until([&] { return agent.click(".session-start"); }, 10s));
    ASSERT_TRUE(test::wait_until([&] { return label_is("Elapsed · Tracking"); }, 15s)) << agent.text_of(".session-label");
    EXPECT_EQ(service.open_session("member-demo").value("projectId", ""), "proj-support");
    // The budget's answer has reached the page: its countdown is armed.
    ASSERT_TRUE(test::wait_until([&] { return agent.text_of(".budget-tile .tile-figure").starts_with("833h"); }, 15s))
        << agent.text_of(".budget-tile .tile-figure");

    long long first = test::session_clock_seconds(agent);
    std::this_thread::sleep_for(20s);
    EXPECT_TRUE(label_is("Elapsed · Tracking")) << agent.text_of(".session-label");
    EXPECT_GE(test::session_clock_seconds(agent), first + 18) << "the clock ran on";
    EXPECT_FALSE(service.open_session("member-demo").is_null()) << "the session was stopped";
    EXPECT_TRUE(service.last_stopped_session("member-demo").is_null()) << "a stop reached the service";
    for (const auto& n : desktop.notifications()) EXPECT_NE(n.summary, "Task limit reached") << n.body;
}

// The task's recorded time can't be read when the member selects the task and clicks Start (every read answers
// 500 for a few seconds): the start's read is sent again until the service answers, and the session opens with the
// task's recorded 1 h 30 min, never from 0, which would wipe the task's time.
TEST_F(TrackingE2eTest, AStartWhoseTaskReadFailsOpensWithTheTasksRecordedTime) {
    test::FakeService& service = service_;
    ASSERT_NO_FATAL_FAILURE(start());
    test::WebDriverSession& agent = *agent_;
    const std::string read = "/api/tasks/task-demo-1/time-tracking";
    service.fail_times("GET", read, 1000, test::Answer::json(500, {{"error", "unavailable"}}));
    ASSERT_TRUE(agent.click(".task-row[data-task-id=task-demo-1] button"));
    ASSERT_TRUE(test::wait_until([&] { return agent.click(".session-start"); }, 10s));
    auto failed_reads = service.count("GET", read);
    ASSERT_TRUE(test::wait_until([&] { return service.count("GET", read) >= failed_reads + 2; }, 10s))
        << "the start's read is not sent again";
    EXPECT_TRUE(service.requests("POST", "/api/activity/session").empty()) << "a start went out without the task's time";
    service.clear_scripts();
    ASSERT_TRUE(test::wait_until([&] { return agent.text_of(".session-label") == "Elapsed · Tracking"; }, 20s))
        << agent.text_of(".session-label");
    auto posts = service.requests("POST", "/api/activity/session");
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.front().json().value("action", ""), "start");
    EXPECT_EQ(posts.front().json().value("activeSeconds", 0u), 5400u);
    EXPECT_EQ(posts.front().json().value("idleSeconds", 0u), 300u);
}

// The service away for 30 s during a project's session: the budget panel keeps its figure through the failed
// reads, as the other panels do, and the session goes on.
TEST_F(TrackingE2eTest, TheBudgetPanelKeepsItsFigureThroughAnOutage) {
    test::FakeService& service = service_;
    service.set_budget_status("member-demo", "proj-support", {{"scope", "shared"}, {"capSeconds", 360000},
                                                              {"spentSeconds", 144000}, {"remainingSeconds", 216000}});
    ASSERT_NO_FATAL_FAILURE(start());
    test::WebDriverSession& agent = *agent_;
    ASSERT_TRUE(agent.click(".project-row[data-project-id=proj-support] button"));
    ASSERT_TRUE(test::wait_until([&] { return agent.click(".session-start"); }, 10s));
    auto budget = [&] { return agent.text_of(".budget-tile .tile-figure"); };
    ASSERT_TRUE(test::wait_until([&] { return budget().starts_with("60h"); }, 15s)) << budget();
    const std::string before = budget();

    service.set_outage(true);
    auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(budget(), before) << "during the outage";
        std::this_thread::sleep_for(1s);
    }
    service.set_outage(false);
    EXPECT_EQ(budget(), before);
    EXPECT_EQ(agent.text_of(".session-label"), "Elapsed · Tracking");
}

}  // namespace
}  // namespace ov
