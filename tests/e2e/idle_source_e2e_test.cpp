// The real program on a session that names itself Wayland (runs under with-keyring.sh, whose private bus
// stands for the desktop's session bus), where the X11 input feed sees nothing of the member's typing: the
// time since the last input comes from the compositor's idle monitor (a stand-in on the bus, answering what
// a file says), and without one idle detection is off until one comes up.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <thread>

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

constexpr std::uint64_t kAllowance = 20;

// The compositor's idle monitor on the test's session bus, answering the milliseconds in `file`.
class IdleMonitorStandIn {
public:
    explicit IdleMonitorStandIn(const std::string& file) {
        // The shell says its pid, then becomes the stand-in, which says "ready" once it owns its name.
        std::string command = "echo $$; exec " + std::string(ORVANE_FAKE_IDLE_MONITOR_BIN) + " --idle-file " + file;
        pipe_ = ::popen(command.c_str(), "r");
        char line[64] = {};
        if (pipe_ && std::fgets(line, sizeof line, pipe_)) pid_ = std::atoi(line);
        if (pipe_ && std::fgets(line, sizeof line, pipe_)) ready_ = std::string(line) == "ready\n";
    }
    ~IdleMonitorStandIn() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        if (pipe_) ::pclose(pipe_);
    }
    bool ready() const { return ready_; }

private:
    FILE* pipe_ = nullptr;
    pid_t pid_ = -1;
    bool ready_ = false;
};

class WaylandIdle : public ::testing::Test {
protected:
    void SetUp() override {
        fake_ = std::make_unique<test::FakeService>(actions_.options());
        member_ = fake_->add_member({.email = "demo@orvane.test", .password = "orvane-demo"}).id;
        ASSERT_TRUE(test::store_keychain_sign_in(*fake_, member_));
        fake_->set_task_time_tracking("task-1", {{"activeSeconds", 0}, {"idleSeconds", 0}, {"idleTimeSeconds", kAllowance}});
        env_ = test::keychain_agent_environment(home_.path(), display_.name(), fake_->url());
        env_["XDG_SESSION_TYPE"] = "wayland";
    }
    void TearDown() override {
        if (agent_) {
            agent_->signal(SIGKILL);
            agent_->wait(10s);
        }
    }

    std::optional<json> first(const std::string& name) {
        auto action = actions_.first(name);
        return action ? std::optional<json>(action->session) : std::nullopt;
    }
    std::string log() { return test::read_file(home_.path() + "/.orvane/agent.log"); }
    void set_idle_millis(std::uint64_t millis) { EXPECT_EQ(replace_file(idle_file_, std::to_string(millis)), std::nullopt); }

    // The member leaves the keyboard: from now on the compositor's count only grows.
    std::jthread away_from_now() {
        auto away_from = std::chrono::steady_clock::now();
        return std::jthread([this, away_from](std::stop_token stop) {
            while (!stop.stop_requested()) {
                auto away =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - away_from);
                set_idle_millis(1500 + static_cast<std::uint64_t>(away.count()));
                std::this_thread::sleep_for(500ms);
            }
        });
    }

    // The web app opens a session on the task; the agent starts and takes it up.
    void start_tracking() {
        fake_->start_web_session(member_, "task-1");
        agent_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{ORVANE_AGENT_BIN}, env_,
                                                      home_.file("agent-stderr.txt"));
        ASSERT_TRUE(test::wait_until([&] { return first("sync").has_value(); }, 60s)) << log();
    }

    test::XvfbDisplay display_;
    test::TempDir home_;
    std::string idle_file_ = home_.file("idle-ms");
    test::SessionActions actions_;
    std::unique_ptr<test::FakeService> fake_;
    std::string member_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<test::ChildProcess> agent_;
};

TEST_F(WaylandIdle, TheCompositorsCountKeepsTheMemberPresentAndThenStopsTheSessionAsIdle) {
    set_idle_millis(1500);
    IdleMonitorStandIn monitor(idle_file_);
    ASSERT_TRUE(monitor.ready());
    start_tracking();
    EXPECT_NE(log().find("Wayland session: idle time from org.gnome.Mutter.IdleMonitor"), std::string::npos) << log();

    // The member types in programs X11 can't see: the compositor's count stays small. Past twice the
    // allowance without a single X11 event, the session goes on.
    for (int i = 0; i < 2 * static_cast<int>(kAllowance) + 5; ++i) {
        set_idle_millis(1000 + (i % 3) * 500);
        std::this_thread::sleep_for(1s);
    }
    EXPECT_FALSE(first("stop")) << log();
    EXPECT_EQ(fake_->open_session(member_).value("status", ""), "active");

    // Away: the count only grows, and the session stops once the allowance has run out, the run as idle.
    std::jthread counting = away_from_now();
    ASSERT_TRUE(test::wait_until([&] { return first("stop").has_value(); }, std::chrono::seconds(kAllowance + 20))) << log();
    json stop = *first("stop");
    EXPECT_GE(stop.value("idleSeconds", std::uint64_t{0}), kAllowance - 2);
    EXPECT_LE(stop.value("idleSeconds", std::uint64_t{0}), kAllowance + 12);
    EXPECT_GE(stop.value("activeSeconds", std::uint64_t{0}), 2 * kAllowance) << "the time at work stays work";
}

// Started at login before the compositor's monitor is on the bus: it is looked for again, found within
// about a minute, and from then on time away stops the session.
TEST_F(WaylandIdle, AMonitorThatComesUpAfterTheAgentIsFoundAndStopsTheSessionAsIdle) {
    start_tracking();
    EXPECT_NE(log().find("Wayland session and no idle time source"), std::string::npos) << log();
    set_idle_millis(1500);
    IdleMonitorStandIn monitor(idle_file_);
    ASSERT_TRUE(monitor.ready());
    auto up = std::chrono::steady_clock::now();
    const std::string found = "Wayland session: idle time from org.gnome.Mutter.IdleMonitor (found after the start)";
    ASSERT_TRUE(test::wait_until([&] { return log().find(found) != std::string::npos; }, 75s)) << log();
    EXPECT_LT(std::chrono::steady_clock::now() - up, 70s);
    EXPECT_FALSE(first("stop")) << log();

    std::jthread counting = away_from_now();
    ASSERT_TRUE(test::wait_until([&] { return first("stop").has_value(); }, std::chrono::seconds(kAllowance + 20))) << log();
    json stop = *first("stop");
    EXPECT_GE(stop.value("idleSeconds", std::uint64_t{0}), kAllowance - 2);
    EXPECT_LE(stop.value("idleSeconds", std::uint64_t{0}), kAllowance + 12);
}

TEST_F(WaylandIdle, WithoutASourceIdleDetectionIsOffAndNobodyIsStopped) {
    start_tracking();
    EXPECT_NE(log().find("Wayland session and no idle time source"), std::string::npos) << log();
    std::this_thread::sleep_for(std::chrono::seconds(2 * kAllowance + 5));
    EXPECT_FALSE(first("stop")) << log();
    EXPECT_EQ(fake_->open_session(member_).value("status", ""), "active");
}

}  // namespace
}  // namespace ov
