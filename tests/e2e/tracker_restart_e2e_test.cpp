// The real program through the bad days of a session the web app opened: the service closes it as abandoned,
// the agent is killed while the service is away, and killed again during a break taken with the shortcut.
// Each time counting goes on and the service receives the counted totals. Runs under with-keyring.sh.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "agent/counted_time.h"
#include "support/fake_service.h"
#include "support/keychain_sign_in.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Action {
    std::string name;
    json session;  // the service's session after the action
};

TEST(TrackerRestartE2eTest, AnAbandonedSessionAnOutageKillAndABreakKillKeepTheCountedTime) {
    test::XvfbDisplay display;
    test::TempDir home;
    std::mutex actions_mutex;
    std::vector<Action> actions;
    test::FakeService::Options options;
    options.session_observer = [&](const std::string& action, const json& session) {
        std::lock_guard lock(actions_mutex);
        actions.push_back({action, session});
    };
    test::FakeService fake(options);
    // The first action named `name` after the first `after` actions.
    auto action_after = [&](std::size_t after, const std::string& name) -> std::optional<Action> {
        std::lock_guard lock(actions_mutex);
        for (std::size_t i = after; i < actions.size(); ++i)
            if (actions[i].name == name) return actions[i];
        return std::nullopt;
    };
    auto actions_so_far = [&] {
        std::lock_guard lock(actions_mutex);
        return actions.size();
    };
    std::string member = fake.add_member({.email = "demo@orvane.test", .password = "orvane-demo"}).id;
    ASSERT_TRUE(test::store_keychain_sign_in(fake, member));
    fake.set_task_time_tracking("task-1", {{"activeSeconds", 1000}, {"idleSeconds", 100}, {"idleTimeSeconds", 300}});
    fake.start_web_session(member, "task-1");

    auto env = test::keychain_agent_environment(home.path(), display.name(), fake.url());
    std::string log_file = home.path() + "/.orvane/agent.log";
    std::string progress_file = home.path() + "/.orvane/tracker-progress.json";
    auto progress = [&] { return agent::load_progress(progress_file).value_or(agent::PersistedProgress{}); };
    int runs = 0;
    auto start = [&] {
        return std::make_unique<test::ChildProcess>(std::vector<std::string>{ORVANE_AGENT_BIN}, env,
                                                    home.file("agent-stderr-" + std::to_string(++runs) + ".txt"));
    };
    auto kill = [&](std::unique_ptr<test::ChildProcess>& agent) {
        agent->signal(SIGKILL);
        agent->wait(10s);
        agent.reset();
    };
    auto shortcut = [&] {
        return std::system(("DISPLAY=" + display.name() + " xdotool key ctrl+shift+p >/dev/null 2>&1").c_str());
    };

    std::jthread member_at_work = test::member_at_work(display.name());

    auto agent = start();
    ASSERT_TRUE(test::wait_until([&] { return action_after(0, "sync").has_value(); }, 60s)) << test::read_file(log_file);
    ASSERT_TRUE(test::wait_until([&] { return progress().active_seconds >= 1010; }, 30s));

    // Abandoned by the service, which answers a null session from then on: re-opened with the counted time.
    std::uint64_t counted = progress().active_seconds;
    std::size_t mark = actions_so_far();
    ASSERT_TRUE(fake.abandon_session(member));
    ASSERT_TRUE(test::wait_until([&] { return action_after(mark, "start").has_value(); }, 30s)) << test::read_file(log_file);
    json reopened = action_after(mark, "start")->session;
    EXPECT_EQ(reopened["taskId"], "task-1");
    EXPECT_GE(reopened["activeSeconds"].get<std::uint64_t>(), counted);
    EXPECT_LT(reopened["activeSeconds"].get<std::uint64_t>(), counted + 25);
    std::string reopened_id = reopened["id"];
    ASSERT_TRUE(test::wait_until([&] { return progress().session_id == reopened_id; }, 15s));

    // Killed while the service is away: the next run counts on from the progress file and, once the service
    // is back, syncs what it counted.
    fake.set_outage(true);
    kill(agent);
    std::uint64_t before_kill = progress().active_seconds;
    agent = start();
    ASSERT_TRUE(test::wait_until([&] { return progress().active_seconds >= before_kill + 15; }, 45s))
        << "no counting while the service is away\n" << test::read_file(log_file);
    EXPECT_EQ(progress().session_id, reopened_id);
    std::uint64_t offline = progress().active_seconds;
    mark = actions_so_far();
    fake.set_outage(false);
    ASSERT_TRUE(test::wait_until([&] { return action_after(mark, "sync").has_value(); }, 40s)) << test::read_file(log_file);
    json synced = action_after(mark, "sync")->session;
    EXPECT_EQ(synced["id"], reopened_id);
    EXPECT_GE(synced["activeSeconds"].get<std::uint64_t>(), offline);
    EXPECT_LT(synced["activeSeconds"].get<std::uint64_t>(), offline + 40);

    // A break taken with the shortcut, then a kill: the break goes on after the start and the resume sends the
    // totals counted before and during it.
    mark = actions_so_far();
    ASSERT_EQ(shortcut(), 0);
    ASSERT_TRUE(test::wait_until([&] { return action_after(mark, "idle").has_value(); }, 20s)) << test::read_file(log_file);
    json paused = action_after(mark, "idle")->session;
    ASSERT_TRUE(test::wait_until([&] { return progress().idle_seconds >= paused["idleSeconds"].get<std::uint64_t>() + 5; }, 20s));
    kill(agent);
    std::uint64_t idle_before_kill = progress().idle_seconds;
    agent = start();
    ASSERT_TRUE(test::wait_until([&] { return progress().idle_seconds >= idle_before_kill + 5; }, 30s))
        << "the break is not counted after the start\n" << test::read_file(log_file);
    mark = actions_so_far();
    ASSERT_EQ(shortcut(), 0);
    ASSERT_TRUE(test::wait_until([&] { return action_after(mark, "resume").has_value(); }, 20s)) << test::read_file(log_file);
    json resumed = action_after(mark, "resume")->session;
    EXPECT_EQ(resumed["id"], reopened_id);
    EXPECT_EQ(resumed["activeSeconds"], paused["activeSeconds"]) << "a break counts no active time";
    EXPECT_GE(resumed["idleSeconds"].get<std::uint64_t>(), idle_before_kill + 5);

    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(10s), 0);
    EXPECT_TRUE(fake.open_session(member).is_null()) << "quitting stops the session";
}

}  // namespace
}  // namespace ov
