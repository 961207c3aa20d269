// The member away from the keyboard, in the real program with the page: a task that allows 20 s away, started
// from the page; pointer moves (xdotool on the agent's display) keep the session going past twice that, and
// when they stop the session stops with the time away as idle and the page shows why. Runs on a private
// session bus with the fake desktop's services, as the page's other desktop tests do.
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
using Clock = std::chrono::steady_clock;

constexpr const char* kTask = "task-demo-2";
constexpr std::uint64_t kAllowance = 20;

struct Action {
    std::string name;
    json session;
    Clock::time_point at;
};

long long whole_seconds(Clock::duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

TEST(IdleE2eTest, InputKeepsTheSessionGoingAndTimeAwayPastTheAllowanceStopsItAsIdle) {
    std::mutex actions_mutex;
    std::vector<Action> actions;
    test::FakeService::Options options;
    options.session_observer = [&](const std::string& action, const json& session) {
        std::lock_guard lock(actions_mutex);
        actions.push_back({action, session, Clock::now()});
    };
    test::FakeService service(options);
    test::seed_demo_data(service);
    service.set_task_time_tracking(kTask, {{"activeSeconds", 0}, {"idleSeconds", 0}, {"taskStatus", "todo"},
                                           {"idleTimeSeconds", kAllowance}});
    auto first = [&](const std::string& name) -> std::optional<Action> {
        std::lock_guard lock(actions_mutex);
        for (const auto& a : actions)
            if (a.name == name) return a;
        return std::nullopt;
    };
    auto last = [&](const std::string& name) -> std::optional<Action> {
        std::lock_guard lock(actions_mutex);
        for (auto a = actions.rbegin(); a != actions.rend(); ++a)
            if (a->name == name) return *a;
        return std::nullopt;
    };

    test::XvfbDisplay display;
    test::FakeDesktop desktop;
    test::TempDir home;
    auto env = test::agent_environment(home.path(), display.name(), service.url());
    env["DBUS_SESSION_BUS_ADDRESS"] = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    test::write_preferences_without_auto_sign_in(home.path());
    std::string log_file = home.path() + "/.orvane/agent.log";

    test::WebDriverSession agent(ORVANE_AGENT_BIN, env, home.file("driver.txt"));
    ASSERT_TRUE(agent.ok()) << test::read_file(home.file("driver.txt"));
    ASSERT_TRUE(test::sign_in_from_page(agent, test::kDemoEmail, test::kDemoPassword));
    std::string row = std::string(".task-row[data-task-id=") + kTask + "] button";
    ASSERT_TRUE(test::wait_until([&] { return agent.click(row); }, 30s));
    ASSERT_TRUE(test::wait_until([&] { return agent.click(".session-start"); }, 10s));
    ASSERT_TRUE(test::wait_until([&] { return first("start").has_value(); }, 15s));
    Clock::time_point started = first("start")->at;
    // Taken up by the tracker: it syncs at once.
    ASSERT_TRUE(test::wait_until([&] { return first("sync").has_value(); }, 15s)) << test::read_file(log_file);

    // The member at work for twice the allowance: a pointer move every 2 s.
    int moves = 0;
    auto move_pointer = [&] {
        std::string step = ++moves % 2 ? "5 0" : "-- -5 0";
        EXPECT_EQ(std::system(("DISPLAY=" + display.name() + " xdotool mousemove_relative " + step).c_str()), 0);
    };
    while (Clock::now() - started < std::chrono::seconds(2 * kAllowance + 5)) {
        move_pointer();
        std::this_thread::sleep_for(2s);
    }
    move_pointer();
    Clock::time_point last_input = Clock::now();
    EXPECT_FALSE(first("stop")) << "stopped while the member was at work";
    EXPECT_EQ(service.open_session("member-demo").value("status", ""), "active");
    EXPECT_FALSE(agent.shows(".page-idle-banner"));

    // Away: the stop comes once the allowance has run out, at the tick after it.
    ASSERT_TRUE(test::wait_until([&] { return first("stop").has_value(); }, std::chrono::seconds(kAllowance + 20)))
        << test::read_file(log_file);
    Action stop = *first("stop");
    auto idle = stop.session.value("idleSeconds", std::uint64_t{0});
    auto active = stop.session.value("activeSeconds", std::uint64_t{0});
    long long away = whole_seconds(stop.at - last_input);
    long long at_work = whole_seconds(last_input - started);
    EXPECT_GE(away, static_cast<long long>(kAllowance)) << "stopped before the allowance ran out";
    // The time away is idle, all of it and nothing more; the time at work is active, without the time away.
    EXPECT_GE(idle, kAllowance - 1);
    EXPECT_LE(static_cast<long long>(idle), away + 1);
    EXPECT_LE(static_cast<long long>(active), at_work + 1);
    EXPECT_GE(static_cast<long long>(active), at_work - 7) << "counting starts at the tick after the start";
    // No sync sent more than the stop: the time away was never counted as work first.
    auto synced = last("sync");
    ASSERT_TRUE(synced);
    EXPECT_LE(synced->session.value("activeSeconds", std::uint64_t{0}), active);
    EXPECT_TRUE(service.open_session("member-demo").is_null());

    // The page says why.
    EXPECT_TRUE(test::wait_until([&] { return agent.shows(".page-idle-banner.stage-3"); }, 15s));
    EXPECT_EQ(agent.text_of(".page-idle-banner"), "Timer stopped after being idle longer than this project allows. "
                                                  "The idle time was removed from your hours.");
    EXPECT_TRUE(test::wait_until([&] { return agent.text_of(".session-label") == "Not tracking"; }, 15s));
    // Still there a poll later: the stage lasts until the member starts again.
    std::this_thread::sleep_for(6s);
    EXPECT_TRUE(agent.shows(".page-idle-banner.stage-3"));
}

}  // namespace
}  // namespace ov
