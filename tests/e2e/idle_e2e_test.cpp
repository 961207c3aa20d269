// The member away from the keyboard, in the real program with the page: a task that allows 20 s away, started
// from the page; pointer moves (xdotool on the agent's display) keep the session going past twice that, and
// when they stop the session stops with the time away as idle and the page shows why; a session started and
// stopped from the page counts every second between the two. Runs on a private
// session bus with the fake desktop's services, as the page's other desktop tests do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "support/fake_desktop.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/session_actions.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kTask = "task-demo-2";
constexpr std::uint64_t kAllowance = 20;

using Action = test::SessionActions::Action;

long long whole_seconds(Clock::duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// The demo service, whose session actions the test sees with the instant each arrived, and the real program
// signed in from its page, on a display of its own with the fake desktop's services.
class IdleE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        service_ = std::make_unique<test::FakeService>(actions_.options());
        test::seed_demo_data(*service_);
        service_->set_task_time_tracking(kTask, {{"activeSeconds", 0}, {"idleSeconds", 0}, {"taskStatus", "todo"},
                                                 {"idleTimeSeconds", kAllowance}});
        auto env = test::agent_environment(home_.path(), display_.name(), service_->url());
        env["DBUS_SESSION_BUS_ADDRESS"] = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        test::write_preferences_without_auto_sign_in(home_.path());
        agent_ = std::make_unique<test::WebDriverSession>(ORVANE_AGENT_BIN, env, home_.file("driver.txt"));
        ASSERT_TRUE(agent_->ok()) << test::read_file(home_.file("driver.txt"));
        ASSERT_TRUE(test::sign_in_from_page(*agent_, test::kDemoEmail, test::kDemoPassword));
    }

    std::optional<Action> first(const std::string& name) { return actions_.first(name); }
    std::optional<Action> last(const std::string& name) { return actions_.last(name); }
    std::string log() { return test::read_file(home_.path() + "/.orvane/agent.log"); }

    // The member starts the task from the page; answers when the service accepted the start.
    Clock::time_point start_from_page() {
        std::string row = std::string(".task-row[data-task-id=") + kTask + "] button";
        EXPECT_TRUE(test::wait_until([&] { return agent_->click(row); }, 30s));
        EXPECT_TRUE(test::wait_until([&] { return agent_->click(".session-start"); }, 10s));
        EXPECT_TRUE(test::wait_until([&] { return first("start").has_value(); }, 15s));
        return first("start") ? first("start")->at : Clock::now();
    }

    // A small pointer move on the agent's display, back and forth.
    void move_pointer() {
        std::string step = ++moves_ % 2 ? "5 0" : "-- -5 0";
        EXPECT_EQ(std::system(("DISPLAY=" + display_.name() + " xdotool mousemove_relative " + step).c_str()), 0);
    }

    test::SessionActions actions_;
    std::unique_ptr<test::FakeService> service_;
    test::XvfbDisplay display_;
    test::FakeDesktop desktop_;
    test::TempDir home_;
    std::unique_ptr<test::WebDriverSession> agent_;
    int moves_ = 0;
};

TEST_F(IdleE2eTest, InputKeepsTheSessionGoingAndTimeAwayPastTheAllowanceStopsItAsIdle) {
    test::FakeService& service = *service_;
    test::WebDriverSession& agent = *agent_;
    Clock::time_point started = start_from_page();
    // Taken up by the tracker: it syncs at once.
    ASSERT_TRUE(test::wait_until([&] { return first("sync").has_value(); }, 15s)) << log();

    // The member at work for twice the allowance: a pointer move every 2 s.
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
        << log();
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
    EXPECT_GE(static_cast<long long>(active), at_work - 2) << "counting starts at the service's answer";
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

// A session the member starts from the page and stops from the page 43 s later, busy throughout: its active
// time is those 43 s, from the service's answer to the start up to the stop, not a tick less at either end.
TEST_F(IdleE2eTest, ASessionStartedAndStoppedFromThePageCountsEverySecondBetween) {
    Clock::time_point started = start_from_page();
    while (Clock::now() - started < 43s) {
        move_pointer();
        std::this_thread::sleep_for(1s);
    }
    ASSERT_TRUE(test::wait_until([&] { return agent_->click(".session-stop"); }, 10s));
    ASSERT_TRUE(test::wait_until([&] { return first("stop").has_value(); }, 15s)) << log();
    Action stop = *first("stop");
    long long between = whole_seconds(stop.at - started);
    auto counted = static_cast<long long>(stop.session.value("activeSeconds", std::uint64_t{0}) -
                                          first("start")->session.value("activeSeconds", std::uint64_t{0}));
    EXPECT_GE(counted, between - 1) << log();
    EXPECT_LE(counted, between + 1);
    EXPECT_EQ(stop.session.value("idleSeconds", std::uint64_t{0}), 0u);
}

}  // namespace
}  // namespace ov
