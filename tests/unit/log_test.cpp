#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "config.h"
#include "log.h"
#include "support/temp_dir.h"

namespace ov::log {
namespace {

constexpr std::time_t kWhen = 1772439304;  // 2026-03-02T08:15:04Z

TEST(LogFormatTest, PlainRecords) {
    EXPECT_EQ(format_record(kWhen, Level::Info, "orvane_agent_lib::config", "Preferences file resolved to /h/p.json", false),
              "[2026-03-02T08:15:04Z INFO  orvane_agent_lib::config] Preferences file resolved to /h/p.json\n");
    EXPECT_EQ(format_record(kWhen, Level::Warn, "orvane_agent_lib", "w", false),
              "[2026-03-02T08:15:04Z WARN  orvane_agent_lib] w\n");
    EXPECT_EQ(format_record(kWhen, Level::Error, "orvane_agent_lib", "e", false),
              "[2026-03-02T08:15:04Z ERROR orvane_agent_lib] e\n");
    EXPECT_EQ(format_record(kWhen, Level::Debug, "t", "", false), "[2026-03-02T08:15:04Z DEBUG t] \n");
}

TEST(LogFormatTest, LineFeedsInsideAMessageIndentTheNextLine) {
    EXPECT_EQ(format_record(kWhen, Level::Info, "t", "first\nsecond\n", false),
              "[2026-03-02T08:15:04Z INFO  t] first\n    second\n    \n");
}

TEST(LogFormatTest, ColourWrapsLevelAndBrackets) {
    const std::vector<std::pair<Level, std::string>> cases = {
        {Level::Error, "\x1b[1m\x1b[31mERROR\x1b[0m"}, {Level::Warn, "\x1b[33mWARN \x1b[0m"},
        {Level::Info, "\x1b[32mINFO \x1b[0m"},         {Level::Debug, "\x1b[34mDEBUG\x1b[0m"},
        {Level::Trace, "\x1b[36mTRACE\x1b[0m"},
    };
    for (const auto& [level, styled] : cases) {
        EXPECT_EQ(format_record(kWhen, level, "t", "m", true),
                  "\x1b[90m[\x1b[0m2026-03-02T08:15:04Z " + styled + " t\x1b[90m]\x1b[0m m\n");
    }
}

TEST(LogFilterTest, LevelsAndTargets) {
    struct Case {
        const char* spec;
        Level level;
        const char* target;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"info", Level::Info, "orvane_agent_lib::config", true},
        {"info", Level::Debug, "orvane_agent_lib::config", false},
        {"info", Level::Warn, "anything", true},
        {"INFO", Level::Info, "x", true},
        {"debug", Level::Debug, "x", true},
        {"debug", Level::Trace, "x", false},
        {"off", Level::Error, "x", false},
        {"info,orvane_agent_lib::client=debug", Level::Debug, "orvane_agent_lib::client::api", true},
        {"info,orvane_agent_lib::client=debug", Level::Debug, "orvane_agent_lib::config", false},
        {"info,orvane_agent_lib::client=debug", Level::Info, "orvane_agent_lib::config", true},
        {"debug,orvane_agent_lib::shell=warn", Level::Info, "orvane_agent_lib::shell", false},
        {"orvane_agent_lib::config=trace", Level::Trace, "orvane_agent_lib::config", true},
        {"orvane_agent_lib::config=trace", Level::Error, "orvane_agent_lib::shell", false},
        {"orvane_agent_lib::config", Level::Trace, "orvane_agent_lib::config", true},
        {"warn,x=bogus", Level::Info, "x", false},
        {"warn,x=bogus", Level::Warn, "x", true},
        {"", Level::Error, "x", true},
        {"", Level::Warn, "x", false},
        {" debug , y=error ", Level::Warn, "y", false},
        {" debug , y=error ", Level::Debug, "z", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Filter::parse(c.spec).enabled(c.level, c.target), c.enabled)
            << "'" << c.spec << "' " << level_name(c.level) << " " << c.target;
}

// The process-wide logger: installed once here, to a file, with the default filter.
TEST(LoggerTest, WritesWholeLinesFromManyThreadsAndKeepsTheFirstInstall) {
    test::TempDir dir;
    std::string path = dir.file("agent.log");
    Settings settings;
    settings.filter = Filter::parse("info");
    settings.file = path;
    ASSERT_TRUE(install(settings));
    Settings other = settings;
    other.file = dir.file("other.log");
    EXPECT_FALSE(install(other)) << "a second logger is dropped";

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) OV_INFO("orvane_agent_lib::t", "thread {} record {} {}", t, i, std::string(200, 'x'));
        });
    for (auto& th : threads) th.join();
    OV_DEBUG("orvane_agent_lib::t", "not written");

    std::string text = test::read_file(path);
    std::size_t lines = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(start, end - start);
        EXPECT_EQ(line.rfind("[", 0), 0u);
        EXPECT_NE(line.find(" INFO  orvane_agent_lib::t] thread "), std::string::npos) << line;
        EXPECT_EQ(line.size() - line.find(std::string(200, 'x')), 200u) << line;
        ++lines;
        start = end + 1;
    }
    EXPECT_EQ(lines, 8u * 200u);
    EXPECT_FALSE(test::read_file(dir.file("other.log")).size());

    // The configuration's records go through the same logger, in their fixed order. The URL script named is
    // the one this platform runs.
    ASSERT_EQ(create_dirs(dir.file("scripts"), 0700), std::nullopt);
    ASSERT_EQ(create_dirs(dir.file("src"), 0700), std::nullopt);
    test::write_file(dir.file("scripts/get-browser-url-linux.sh"), "#!/bin/sh\n");
    ConfigInputs in;
    in.env = [&](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "HOME") return dir.path();
        if (std::string(name) == "OV_AUTH_URL") return std::string("http://sign.example");
        if (std::string(name) == "OV_DEV_DIR") return dir.file("src");
        return std::nullopt;
    };
    build_config(in);
    std::string after = test::read_file(path).substr(text.size());
    auto url = after.find("INFO  orvane_agent_lib::config] URL script resolved to " + dir.path() +
                          "/src/../scripts/get-browser-url-linux.sh (exists: true)\n");
    auto prefs = after.find("INFO  orvane_agent_lib::config] Preferences file resolved to " + dir.path() + "/.orvane/preferences.json\n");
    auto warn = after.find("WARN  orvane_agent_lib::config] Ignoring non-HTTPS OV_AUTH_URL in a release build\n");
    ASSERT_NE(url, std::string::npos) << after;
    ASSERT_NE(prefs, std::string::npos) << after;
    ASSERT_NE(warn, std::string::npos) << after;
    EXPECT_LT(url, prefs);
    EXPECT_LT(prefs, warn);
}

}  // namespace
}  // namespace ov::log
