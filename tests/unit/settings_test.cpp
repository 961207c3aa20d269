// The settings commands through dispatch_command, start at login in a temporary XDG_CONFIG_HOME, and the
// marks the agent sets in the preferences file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "preferences.h"
#include "settings.h"
#include "support/command_harness.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
        AgentConfig config;
        config.preferences_file = dir.file("data/preferences.json");
        config.log_file = dir.file("data/agent.log");
        state = make_app_state(config, std::make_shared<client::HttpClient>(), nullptr, 0);
        harness = std::make_unique<test::CommandHarness>(state);
    }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    std::string entry() const { return dir.file("config/autostart/orvane-agent.desktop"); }
    std::string prefs_text() const { return test::read_file(dir.file("data/preferences.json")); }

    test::LogCapture log;
    test::TempDir dir;
    AppStateHandle state;
    std::unique_ptr<test::CommandHarness> harness;
};

const std::string kDefaultsJson =
    R"({"launchAtLogin":true,"startHidden":false,"autoSignIn":true,"closeToTray":true,"hasLaunchedBefore":false,)"
    R"("trayNoticeShown":false,"theme":"system","memberTimezone":""})";

TEST_F(SettingsTest, GetAppSettingsAnswersInMemberOrderAndWritesMissingDefaults) {
    auto answer = harness->call("get_app_settings");
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_EQ(answer->value.dump(),
              R"({"version":"1.0.3","preferences":)" + kDefaultsJson + R"(,"logPath":")" + dir.file("data/agent.log") + "\"}");
    EXPECT_EQ(prefs_text(), preferences_to_text(UserPreferences{}));

    // A malformed file is answered with the defaults and left as it is.
    test::write_file(dir.file("data/preferences.json"), R"({"theme":"dark","closeToTray":"false"})");
    answer = harness->call("get_app_settings");
    EXPECT_EQ(answer->value["preferences"].dump(), kDefaultsJson);
    EXPECT_EQ(prefs_text(), R"({"theme":"dark","closeToTray":"false"})");
}

TEST_F(SettingsTest, SavePreferencesStoresAndFollowsLaunchAtLogin) {
    auto answer = harness->call("save_preferences", Json::parse(R"({"preferences":{"theme":"dark","extra":1}})"));
    ASSERT_TRUE(answer && answer->ok) << answer->value.dump();
    EXPECT_EQ(answer->value["preferences"]["theme"], "dark");
    EXPECT_EQ(answer->value["preferences"]["memberTimezone"], "") << "a missing member is stored with its default";
    EXPECT_EQ(prefs_text().find("extra"), std::string::npos);
    ASSERT_TRUE(path_exists(entry())) << "launchAtLogin on creates the autostart entry";
    std::string text = test::read_file(entry());
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Orvane Agent\nExec=\""), std::string::npos) << text;

    answer = harness->call("save_preferences", Json::parse(R"({"preferences":{"launchAtLogin":false}})"));
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_FALSE(path_exists(entry()));
    EXPECT_FALSE(answer->value["preferences"]["launchAtLogin"].get<bool>());
}

TEST_F(SettingsTest, SavePreferencesFailures) {
    // The data folder is a file: the store fails with the system's text and start at login is left alone.
    test::write_file(dir.file("data"), "");
    auto answer = harness->call("save_preferences", Json::parse(R"({"preferences":{}})"));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_NE(answer->value.get<std::string>().find("File exists (os error 17)"), std::string::npos) << answer->value.dump();
    EXPECT_FALSE(path_exists(entry()));
    ::unlink(dir.file("data").c_str());

    // The autostart folder can't be made: logged, and the command still answers the settings.
    test::write_file(dir.file("config"), "");
    answer = harness->call("save_preferences", Json::parse(R"({"preferences":{"theme":"light"}})"));
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_EQ(answer->value["preferences"]["theme"], "light");
    EXPECT_TRUE(log.contains("WARN  orvane_agent_lib] Could not update autostart registration: File exists (os error 17)"))
        << log.text();

    // Wrong member types are the bridge's own argument error.
    answer = harness->call("save_preferences", Json::parse(R"({"preferences":{"theme":1}})"));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_NE(answer->value.get<std::string>().find("preferences"), std::string::npos);
}

TEST_F(SettingsTest, TrayNoticeIsMarkedOnce) {
    mark_tray_notice_shown(*state);
    EXPECT_TRUE(load_preferences(dir.file("data/preferences.json")).trayNoticeShown);
    struct stat before{};
    ::stat(dir.file("data/preferences.json").c_str(), &before);
    ino_t inode = before.st_ino;
    mark_tray_notice_shown(*state);
    struct stat after{};
    ::stat(dir.file("data/preferences.json").c_str(), &after);
    EXPECT_EQ(after.st_ino, inode) << "the second call writes nothing (a write replaces the file)";
}

TEST_F(SettingsTest, ApplyLaunchAtLoginTable) {
    shell::Autostart autostart{entry(), "/opt/Orvane Agent/bin/orvane-agent"};
    const std::vector<std::pair<bool, bool>> cases = {{true, false}, {true, true}, {false, true}, {false, false}};
    for (auto [wanted, registered] : cases) {
        if (registered)
            ASSERT_EQ(shell::enable_autostart(autostart), std::nullopt);
        else
            shell::disable_autostart(autostart);
        EXPECT_EQ(apply_launch_at_login(autostart, wanted), std::nullopt);
        EXPECT_EQ(path_exists(entry()), wanted) << wanted << registered;
    }
    EXPECT_EQ(shell::autostart_entry_text("/a b/x\"y$z\\w%"),
              "[Desktop Entry]\nType=Application\nName=Orvane Agent\nExec=\"/a b/x\\\\\"y\\\\$z\\\\\\\\w%%\"\n"
              "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
}

TEST_F(SettingsTest, OpenLogFile) {
    auto answer = harness->call("open_log_file");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, "No log file yet — run the agent for a bit first.");

    // With a log file, it goes to the system opener (a stand-in first on PATH).
    create_dirs(dir.file("data"), 0700);
    test::write_file(dir.file("data/agent.log"), "x\n");
    test::write_file(dir.file("xdg-open"), "#!/bin/sh\nprintf '%s' \"$1\" > " + dir.file("opened.txt") + "\n");
    ::chmod(dir.file("xdg-open").c_str(), 0755);
    std::string path = std::getenv("PATH");
    ::setenv("PATH", (dir.path() + ":" + path).c_str(), 1);
    answer = harness->call("open_log_file");
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_TRUE(answer->value.is_null());
    EXPECT_TRUE(test::wait_until([&] { return test::read_file(dir.file("opened.txt")) == dir.file("data/agent.log"); }, 5s));
}

}  // namespace
}  // namespace ov
