// The real program, started with a temporary home folder on its own display, as a member would start it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <regex>
#include <sys/stat.h>

#include "support/api_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

class StartupE2eTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { display_ = std::make_unique<test::XvfbDisplay>(); }
    static void TearDownTestSuite() { display_.reset(); }

    std::map<std::string, std::string> env_for(const std::string& home) {
        auto env = test::base_environment();
        env["HOME"] = home;
        env["DISPLAY"] = display_->name();
        env["OV_AUTH_PORT"] = "0";
        env["NO_AT_BRIDGE"] = "1";
        // The automatic sign-in of a slow run must not reach the real service: nothing listens here.
        env["OV_API_URL"] = "http://127.0.0.1:" + std::to_string(test::unused_port());
        return env;
    }

    // Starts the agent, waits for its start-up records, ends it with SIGTERM and answers its exit status.
    int run_until_started(const std::map<std::string, std::string>& env, const std::string& watched_file,
                          const std::string& stderr_file = "/dev/null",
                          const std::function<bool()>& also = [] { return true; }) {
        test::ChildProcess agent({ORVANE_AGENT_BIN}, env, stderr_file);
        bool started = test::wait_until(
            [&] {
                return test::read_file(watched_file).find("Preferences file resolved to") != std::string::npos && also();
            },
            20s);
        EXPECT_TRUE(started) << test::read_file(watched_file);
        agent.signal(SIGTERM);
        auto status = agent.wait(10s);
        EXPECT_TRUE(status.has_value()) << "the agent did not end on SIGTERM";
        return status.value_or(-1);
    }

    static std::unique_ptr<test::XvfbDisplay> display_;
};

std::unique_ptr<test::XvfbDisplay> StartupE2eTest::display_;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST_F(StartupE2eTest, FreshHomeGetsDataFolderLogAndDefaultPreferences) {
    test::TempDir home;
    std::string data = home.path() + "/.orvane";
    std::string entry = home.path() + "/.config/autostart/orvane-agent.desktop";
    // Set up once the loop runs: the first launch is marked and start at login is in place.
    auto set_up = [&] {
        return test::read_file(data + "/preferences.json").find("\"hasLaunchedBefore\": true") != std::string::npos &&
               path_exists(entry);
    };
    EXPECT_EQ(run_until_started(env_for(home.path()), data + "/agent.log", "/dev/null", set_up), 0);
    EXPECT_NE(test::read_file(entry).find("Exec=\"" ORVANE_AGENT_BIN "\""), std::string::npos) << test::read_file(entry);

    auto lines = lines_of(test::read_file(data + "/agent.log"));
    ASSERT_GE(lines.size(), 2u);
    const std::regex first(
        R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ INFO  orvane_agent_lib::config\] URL script resolved to )"
        R"(.*/scripts/get-browser-url-linux\.sh \(exists: true\))");
    EXPECT_TRUE(std::regex_match(lines[0], first)) << lines[0];
    EXPECT_EQ(lines[1].substr(22), "INFO  orvane_agent_lib::config] Preferences file resolved to " + data + "/preferences.json");
    for (const auto& line : lines) EXPECT_EQ(line.find(" DEBUG "), std::string::npos) << line;
    EXPECT_EQ(test::read_file(data + "/agent.log").find('\x1b'), std::string::npos) << "plain text by default";

    EXPECT_EQ(test::read_file(data + "/preferences.json").substr(0, 26), "{\n  \"launchAtLogin\": true,");
    EXPECT_NE(test::read_file(data + "/agent.log").find("INFO  orvane_agent_lib::agent::controller] Web: https://app.orvane.app\n"),
              std::string::npos);
    struct stat st{};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char* file : {"/agent.log", "/preferences.json"}) {
        ASSERT_EQ(::stat((data + file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
}

TEST_F(StartupE2eTest, HalfWrittenFilesOfAKilledAgentAreRemovedAtStart) {
    test::TempDir home;
    std::string data = home.path() + "/.orvane";
    ASSERT_EQ(create_dirs(data, 0700), std::nullopt);
    std::vector<std::string> stale = {data + "/preferences.json.tmp-a1B2c3", data + "/tracker-progress.json.tmp-D4e5F6",
                                      data + "/classifications.json.tmp-g7H8i9"};
    for (const auto& file : stale) test::write_file(file, "{\"half");
    test::write_file(data + "/tracker-progress.json", R"({"session_id":"s-1","task_id":null,"active_seconds":5,"idle_seconds":0})");
    auto cleared = [&] {
        return std::none_of(stale.begin(), stale.end(), [](const std::string& f) { return path_exists(f); });
    };
    EXPECT_EQ(run_until_started(env_for(home.path()), data + "/agent.log", "/dev/null", cleared), 0);
    for (const auto& file : stale) EXPECT_FALSE(path_exists(file)) << file;
    EXPECT_TRUE(path_exists(data + "/tracker-progress.json")) << "the record itself stays";
}

TEST_F(StartupE2eTest, LooseDataFolderIsMadePrivateWithoutFollowingLinks) {
    test::TempDir home;
    std::string data = home.path() + "/.orvane";
    ASSERT_EQ(create_dirs(data + "/shots", 0755), std::nullopt);
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
    std::string outside = home.path() + "/notes.txt";
    for (const std::string& file : {data + "/agent.log", data + "/preferences.json", data + "/shots/1.jpg", outside}) {
        test::write_file(file, "{}\n");
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    }
    ASSERT_EQ(::symlink(outside.c_str(), (data + "/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink(home.path().c_str(), (data + "/up").c_str()), 0);
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);

    EXPECT_EQ(run_until_started(env_for(home.path()), data + "/agent.log"), 0);
    auto mode = [](const std::string& path) {
        struct stat st{};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode(data), 0700u);
    EXPECT_EQ(mode(data + "/shots"), 0700u);
    for (const char* file : {"/agent.log", "/preferences.json", "/shots/1.jpg"}) EXPECT_EQ(mode(data + file), 0600u) << file;
    EXPECT_EQ(mode(outside), 0644u) << "a link out of the folder is not followed";
    EXPECT_EQ(mode(home.path()), 0755u) << "nor is one to the folder above";
}

TEST_F(StartupE2eTest, RuntimeFolderTooLongForASocketRunsWithoutTheCheck) {
    test::TempDir home;
    std::string runtime = home.path() + "/";
    runtime += std::string(106 - runtime.size(), 'r');
    ASSERT_EQ(runtime.size(), 106u);
    ASSERT_EQ(create_dirs(runtime, 0700), std::nullopt);
    auto env = env_for(home.path());
    env["XDG_RUNTIME_DIR"] = runtime;
    std::string log = home.path() + "/.orvane/agent.log";
    auto warned = [&] {
        return test::read_file(log).find("WARN  orvane_agent_lib] Running without the single-instance check: socket "
                                         "path too long: " + runtime + "/com.orvane.agent.sock") != std::string::npos;
    };
    EXPECT_EQ(run_until_started(env, log, "/dev/null", warned), 0) << test::read_file(log);
}

TEST_F(StartupE2eTest, SessionBusIsDecidedBeforeAnyThreadStarts) {
    test::TempDir home;
    test::TempDir runtime;  // private, and no bus in it
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
    auto env = env_for(home.path());
    env["XDG_RUNTIME_DIR"] = runtime.path();
    env["LD_PRELOAD"] = ORVANE_SETENV_PROBE;
    std::string err = home.file("stderr.txt");
    EXPECT_EQ(run_until_started(env, home.path() + "/.orvane/agent.log", err), 0);
    std::string text = test::read_file(err);
    auto at = text.find("setenv-probe: DBUS_SESSION_BUS_ADDRESS=disabled: with threads:");
    ASSERT_NE(at, std::string::npos) << text;
    std::string line = text.substr(at, text.find('\n', at) - at);
    // Only the main thread and what the libraries' load-time constructors start (unnamed, so they carry the
    // program's name): no GLib worker, no thread of the agent's own.
    std::regex threads(R"(.*with threads:( \[orvane-agent\])* \[main\]( \[orvane-agent\])*)");
    EXPECT_TRUE(std::regex_match(line, threads)) << line;
}

TEST_F(StartupE2eTest, LogStyleAlwaysColoursTheFile) {
    test::TempDir home;
    auto env = env_for(home.path());
    env["OV_LOG_STYLE"] = "always";
    std::string log = home.path() + "/.orvane/agent.log";
    EXPECT_EQ(run_until_started(env, log), 0);
    EXPECT_NE(test::read_file(log).find("\x1b[90m[\x1b[0m"), std::string::npos);
    EXPECT_NE(test::read_file(log).find("\x1b[32mINFO \x1b[0m orvane_agent_lib::config"), std::string::npos);
}

TEST_F(StartupE2eTest, LogFileOfMoreThanFiveMebibytesStartsAgain) {
    for (long long size : {5242880LL, 5242881LL}) {
        test::TempDir home;
        std::string data = home.path() + "/.orvane";
        ASSERT_EQ(create_dirs(data, 0700), std::nullopt);
        test::write_file(data + "/agent.log", std::string(static_cast<std::size_t>(size - 1), 'a') + "\n");
        EXPECT_EQ(run_until_started(env_for(home.path()), data + "/agent.log"), 0);
        std::string text = test::read_file(data + "/agent.log");
        if (size == 5242880LL) {
            EXPECT_GT(text.size(), static_cast<std::size_t>(size)) << "kept and appended to";
            EXPECT_EQ(text.substr(size, 1), "[");
        } else {
            EXPECT_EQ(text.substr(0, 1), "[") << "deleted, new records start a new file";
        }
    }
}

TEST_F(StartupE2eTest, UnwritableDataFolderSendsRecordsToStandardError) {
    test::TempDir dir;
    // A file where the home folder should be: the data folder can't be made, even by root.
    test::write_file(dir.file("home"), "");
    std::string err = dir.file("stderr.txt");
    EXPECT_EQ(run_until_started(env_for(dir.file("home")), err, err), 0) << test::read_file(err);
    EXPECT_NE(test::read_file(err).find("INFO  orvane_agent_lib::config] URL script resolved to "), std::string::npos);
}

}  // namespace
}  // namespace ov
