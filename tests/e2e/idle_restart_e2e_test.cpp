// The real program restarted while the service is away, signed in from the keychain (runs under
// with-keyring.sh): the session it takes up from the progress file is judged by the task's own idle settings,
// not a guess, and a project's session the service abandoned meanwhile has what was counted booked on its
// project.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "agent/counted_time.h"
#include "support/fake_service.h"
#include "support/keychain_sign_in.h"
#include "support/process.h"
#include "support/session_actions.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A fake service with the demo member signed in from the keychain, the actions it received, and agents of
// one home folder started and killed in turn.
class OfflineRestart : public ::testing::Test {
protected:
    void SetUp() override {
        fake_ = std::make_unique<test::FakeService>(actions_.options());
        member_ = fake_->add_member({.email = "demo@orvane.test", .password = "orvane-demo"}).id;
        ASSERT_TRUE(test::store_keychain_sign_in(*fake_, member_));
        env_ = test::keychain_agent_environment(home_.path(), display_.name(), fake_->url());
    }

    void TearDown() override {
        if (agent_) {
            agent_->signal(SIGKILL);
            agent_->wait(10s);
        }
    }

    std::optional<test::SessionActions::Action> action_after(std::size_t after, const std::string& name) {
        return actions_.first(name, after);
    }
    std::size_t actions_so_far() { return actions_.size(); }
    agent::PersistedProgress progress() {
        return agent::load_progress(home_.path() + "/.orvane/tracker-progress.json").value_or(agent::PersistedProgress{});
    }
    std::string log() { return test::read_file(home_.path() + "/.orvane/agent.log"); }

    void start() {
        agent_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{ORVANE_AGENT_BIN}, env_,
                                                      home_.file("agent-stderr-" + std::to_string(++runs_) + ".txt"));
    }
    void kill() {
        agent_->signal(SIGKILL);
        agent_->wait(10s);
        agent_.reset();
    }

    test::XvfbDisplay display_;
    test::TempDir home_;
    test::SessionActions actions_;
    std::unique_ptr<test::FakeService> fake_;
    std::string member_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<test::ChildProcess> agent_;
    int runs_ = 0;
};

// Nobody touches the keyboard or the pointer in this test: only the task's allowance (450 s) keeps the
// session going through 85 s of reading after a restart the service didn't see.
TEST_F(OfflineRestart, TheTasksOwnAllowanceJudgesTimeAwayBeforeTheServiceAnswers) {
    fake_->set_task_time_tracking("task-1", {{"activeSeconds", 1000}, {"idleSeconds", 100}, {"idleTimeSeconds", 450}});
    fake_->start_web_session(member_, "task-1");
    start();
    ASSERT_TRUE(test::wait_until([&] { return action_after(0, "sync").has_value(); }, 60s)) << log();
    ASSERT_TRUE(test::wait_until([&] { return progress().idle_settings.has_value(); }, 15s));
    EXPECT_EQ(progress().idle_settings->allowance, 450u);

    fake_->set_outage(true);
    kill();
    start();
    std::this_thread::sleep_for(85s);
    std::size_t mark = actions_so_far();
    fake_->set_outage(false);
    ASSERT_TRUE(test::wait_until([&] { return action_after(mark, "sync").has_value(); }, 40s)) << log();
    EXPECT_FALSE(action_after(0, "stop")) << "stopped for idleness on a guessed allowance\n" << log();
    EXPECT_EQ(fake_->open_session(member_).value("status", ""), "active");
    EXPECT_EQ(log().find("move to idle time"), std::string::npos) << log();
}

// The web app opened a session on a project without a task; the agent is killed while the service is away,
// which meanwhile closes the session as abandoned. The restart counts on, and the service's first answer
// finds no session: nobody started what would be counted from there, so the counted time is booked on the
// project and the booked session stopped at once.
TEST_F(OfflineRestart, AProjectsSessionsCountIsBookedOnItsProjectAfterAnAbandonment) {
    fake_->start_web_session(member_, "", "project-1");
    std::jthread member_at_work = test::member_at_work(display_.name());
    start();
    ASSERT_TRUE(test::wait_until([&] { return action_after(0, "sync").has_value(); }, 60s)) << log();
    ASSERT_TRUE(test::wait_until([&] { return progress().active_seconds >= 10; }, 30s));
    EXPECT_EQ(progress().project_id, "project-1");

    fake_->set_outage(true);
    kill();
    std::uint64_t before_kill = progress().active_seconds;
    ASSERT_TRUE(fake_->abandon_session(member_));
    start();
    ASSERT_TRUE(test::wait_until([&] { return progress().active_seconds >= before_kill + 15; }, 45s))
        << "no counting while the service is away\n" << log();
    std::uint64_t offline = progress().active_seconds;
    std::size_t mark = actions_so_far();
    fake_->set_outage(false);
    ASSERT_TRUE(test::wait_until([&] { return action_after(mark, "start").has_value(); }, 40s)) << log();
    json reopened = action_after(mark, "start")->session;
    EXPECT_EQ(reopened["projectId"], "project-1");
    EXPECT_TRUE(reopened["taskId"].is_null());
    EXPECT_GE(reopened["activeSeconds"].get<std::uint64_t>(), offline);
    EXPECT_LT(reopened["activeSeconds"].get<std::uint64_t>(), offline + 25);
    ASSERT_TRUE(test::wait_until([&] { return action_after(mark, "stop").has_value(); }, 20s)) << log();
    json stopped = action_after(mark, "stop")->session;
    EXPECT_EQ(stopped["id"], reopened["id"]);
    EXPECT_EQ(stopped["activeSeconds"], reopened["activeSeconds"]);
    EXPECT_TRUE(fake_->open_session(member_).is_null()) << fake_->open_session(member_);
}

}  // namespace
}  // namespace ov
