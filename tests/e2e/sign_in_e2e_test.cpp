// The real program signs in with a password through its page's bridge, keeps the sign-in in the desktop
// keychain, and is signed in again after a restart; a stored sign-in that has run out is refreshed and kept.
// Runs under with-keyring.sh: a private session bus with an unlocked gnome-keyring.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "auth/tokens.h"
#include "support/fake_service.h"
#include "support/keychain_sign_in.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(SignInE2eTest, PasswordSignInSurvivesARestart) {
    test::XvfbDisplay display;
    test::TempDir home;
    test::FakeService fake;
    fake.add_member({.email = "demo@orvane.test", .password = "orvane-demo", .first_name = "Demo"});

    auto env = test::agent_environment(home.path(), display.name(), fake.url());
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        if (const char* v = std::getenv(name)) env[name] = v;
    // Signed in by the test alone: a browser sign-in starting at the same time could clear it again.
    test::write_preferences_without_auto_sign_in(home.path());

    {
        test::WebDriverSession agent(ORVANE_AGENT_BIN, env, home.file("driver.txt"));
        ASSERT_TRUE(agent.ok()) << test::read_file(home.file("driver.txt"));
        EXPECT_EQ(agent.invoke({{"cmd", "get_profile"}})["value"]["signedIn"], false);
        json answer = agent.invoke(
            {{"cmd", "sign_in_with_password"}, {"args", {{"email", " demo@orvane.test "}, {"password", "orvane-demo"}}}});
        EXPECT_EQ(answer, (json{{"ok", true}, {"value", {{"success", true}}}}));
        EXPECT_EQ(agent.invoke({{"cmd", "get_status"}})["value"], "Signed in — waiting for timer");
        EXPECT_EQ(agent.invoke({{"cmd", "get_profile"}})["value"]["name"], "Demo");
    }
    // The session's end ends that agent; a second start must not find it still running and hand over to it.
    auto first_agent = [&] { return test::processes_running(ORVANE_AGENT_BIN, "HOME=" + home.path()); };
    if (!test::wait_until([&] { return first_agent().empty(); }, 15s))
        for (pid_t pid : first_agent()) ::kill(pid, SIGKILL);
    ASSERT_TRUE(test::wait_until([&] { return first_agent().empty(); }, 5s));

    std::string error;
    auto stored = auth::payload_from_json(test::keychain_secret(), &error);
    ASSERT_TRUE(stored) << error;
    EXPECT_FALSE(stored->deviceId.empty());
    EXPECT_EQ(fake.count("POST", "/api/activity/agent/register"), 1u);

    // Started again, the agent restores the sign-in from the keychain and registers once more, without a new
    // device registration.
    test::ChildProcess again({ORVANE_AGENT_BIN}, env, home.file("second.txt"));
    EXPECT_TRUE(test::wait_until([&] { return fake.count("POST", "/api/activity/agent/register") == 2; }, 20s))
        << test::read_file(home.path() + "/.orvane/agent.log");
    EXPECT_EQ(fake.count("POST", "/api/activity/agent/device/register"), 1u);
    again.signal(SIGTERM);
    EXPECT_EQ(again.wait(10s), 0);
}

// Started with a stored identity token that has run out, the agent refreshes it at once (while its page's
// first polls wait for the client) and the keychain keeps the refreshed pair, the one the agent registered
// with; with a device credential stored and without one.
TEST(SignInE2eTest, AStartWithAnExpiredTokenKeepsTheRefreshedPair) {
    for (bool device : {true, false}) {
        SCOPED_TRACE(device ? "device credential stored" : "no device credential");
        test::XvfbDisplay display;
        test::TempDir home;
        test::FakeService fake;
        std::string member = fake.add_member({.email = "demo@orvane.test", .password = "orvane-demo"}).id;
        ASSERT_TRUE(test::store_keychain_sign_in(fake, member, {.valid_for_seconds = -60, .device = device}));
        std::string error;
        auto before = auth::payload_from_json(test::keychain_secret(), &error);
        ASSERT_TRUE(before) << error;

        auto env = test::agent_environment(home.path(), display.name(), fake.url());
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
            if (const char* v = std::getenv(name)) env[name] = v;
        test::write_preferences_without_auto_sign_in(home.path());
        test::ChildProcess agent({ORVANE_AGENT_BIN}, env, home.file("stderr.txt"));
        std::string log = home.path() + "/.orvane/agent.log";
        ASSERT_TRUE(test::wait_until(
            [&] { return test::read_file(log).find("] Account linked") != std::string::npos; }, 30s))
            << test::read_file(log);

        auto registered = fake.requests("POST", "/api/activity/agent/register");
        ASSERT_EQ(registered.size(), 1u);
        auto stored = auth::payload_from_json(test::keychain_secret(), &error);
        ASSERT_TRUE(stored) << error;
        EXPECT_EQ(test::keychain_entries(), 1) << "the entry stored before is replaced, not kept beside";
        EXPECT_NE(stored->idToken, before->idToken);
        EXPECT_EQ("Bearer " + stored->idToken, registered[0].header("Authorization"));
        EXPECT_EQ(stored->refreshToken, before->refreshToken);
        EXPECT_FALSE(stored->deviceId.empty());
        if (device) {
            EXPECT_EQ(stored->deviceId, before->deviceId);
        }

        agent.signal(SIGTERM);
        EXPECT_EQ(agent.wait(10s), 0);
    }
}

}  // namespace
}  // namespace ov
