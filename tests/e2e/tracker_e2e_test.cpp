// The real program, signed in from the desktop keychain, adopts the session the web app opened, syncs it
// about every 30 s, credits at most 20 s at once after it was stopped for a minute, and after a kill -9
// starts again from the progress file without counting anything twice. Runs under with-keyring.sh.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "agent/counted_time.h"
#include "support/fake_service.h"
#include "support/keychain_sign_in.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Sync {
    Clock::time_point at;
    std::uint64_t active;
};

TEST(TrackerE2eTest, SyncsFollowTheClockAndNeitherAStopNorAKillCountsTwice) {
    test::XvfbDisplay display;
    test::TempDir home;
    std::mutex syncs_mutex;
    std::vector<Sync> syncs;
    test::FakeService::Options options;
    options.session_observer = [&](const std::string& action, const nlohmann::json& session) {
        if (action != "sync") return;
        std::lock_guard lock(syncs_mutex);
        syncs.push_back({Clock::now(), session.value("activeSeconds", std::uint64_t{0})});
    };
    test::FakeService fake(options);
    auto synced = [&] {
        std::lock_guard lock(syncs_mutex);
        return syncs;
    };
    std::string member = fake.add_member({.email = "demo@orvane.test", .password = "orvane-demo"}).id;
    ASSERT_TRUE(test::store_keychain_sign_in(fake, member));
    fake.set_task_time_tracking("task-1", {{"activeSeconds", 0}, {"idleSeconds", 0}, {"idleTimeSeconds", 300}});
    fake.start_web_session(member, "task-1");

    auto env = test::keychain_agent_environment(home.path(), display.name(), fake.url());
    std::string log_file = home.path() + "/.orvane/agent.log";
    std::string progress_file = home.path() + "/.orvane/tracker-progress.json";
    auto progress = [&]() -> std::optional<agent::PersistedProgress> { return agent::load_progress(progress_file); };

    auto agent = std::make_unique<test::ChildProcess>(std::vector<std::string>{ORVANE_AGENT_BIN}, env,
                                                      home.file("agent-stderr.txt"));
    // Adopted at the first poll, then a sync every other poll.
    ASSERT_TRUE(test::wait_until([&] { return synced().size() >= 2; }, 60s)) << test::read_file(log_file);
    auto first = synced();
    auto gap = first[1].at - first[0].at;
    EXPECT_GE(gap, 25s);
    EXPECT_LE(gap, 35s);
    EXPECT_GE(first[1].active - first[0].active, 25u);
    EXPECT_LE(first[1].active - first[0].active, 35u);

    // Stopped for a minute: the first credit after it holds at most 20 s.
    ASSERT_TRUE(progress());
    agent->signal(SIGSTOP);
    std::this_thread::sleep_for(60s);
    std::uint64_t before = progress()->active_seconds;
    agent->signal(SIGCONT);
    std::vector<std::uint64_t> seen = {before};
    auto until = Clock::now() + 12s;
    while (Clock::now() < until) {
        if (auto p = progress(); p && p->active_seconds != seen.back()) seen.push_back(p->active_seconds);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(seen.size(), 2u) << "no credit after the stop";
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i] - seen[i - 1], 20u) << i;

    // Killed: the next run's first sync starts from the file's count, never from twice it.
    agent->signal(SIGKILL);
    agent->wait(10s);
    agent.reset();
    auto kept = progress();
    ASSERT_TRUE(kept);
    std::size_t syncs_before = synced().size();
    agent = std::make_unique<test::ChildProcess>(std::vector<std::string>{ORVANE_AGENT_BIN}, env,
                                                 home.file("agent-stderr-2.txt"));
    ASSERT_TRUE(test::wait_until([&] { return synced().size() > syncs_before; }, 60s)) << test::read_file(log_file);
    std::uint64_t resumed = synced()[syncs_before].active;
    EXPECT_GE(resumed, kept->active_seconds);
    EXPECT_LT(resumed, kept->active_seconds + 30);
    EXPECT_LT(resumed, 2 * kept->active_seconds);

    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(10s), 0);
    EXPECT_TRUE(fake.open_session(member).is_null()) << "quitting stops the adopted session";
}

}  // namespace
}  // namespace ov
