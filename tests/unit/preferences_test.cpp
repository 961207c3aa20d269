#include <gtest/gtest.h>

#include <sys/stat.h>

#include "preferences.h"
#include "support/temp_dir.h"

namespace ov {
namespace {

const std::string kDefaultsText =
    "{\n"
    "  \"launchAtLogin\": true,\n"
    "  \"startHidden\": false,\n"
    "  \"autoSignIn\": true,\n"
    "  \"closeToTray\": true,\n"
    "  \"hasLaunchedBefore\": false,\n"
    "  \"trayNoticeShown\": false,\n"
    "  \"theme\": \"system\",\n"
    "  \"memberTimezone\": \"\"\n"
    "}";

TEST(PreferencesTest, MissingFileYieldsDefaultsAndWritesThemAtOnce) {
    test::TempDir dir;
    std::string path = dir.file("nested/.orvane/preferences.json");
    EXPECT_EQ(load_preferences(preferences_location(path)), UserPreferences{});
    EXPECT_EQ(test::read_file(path), kDefaultsText);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PreferencesTest, ReadingRules) {
    UserPreferences dark;
    dark.theme = "dark";
    UserPreferences zoned;
    zoned.memberTimezone = "Europe/Zürich";
    zoned.closeToTray = false;
    struct Case {
        const char* name;
        std::string text;
        UserPreferences expected;
    };
    const std::vector<Case> cases = {
        {"only theme", R"({"theme":"dark"})", dark},
        {"white space around", " \n\t{\"theme\": \"dark\"}\r\n ", dark},
        {"unknown member ignored", R"({"theme":"dark","extra":{"a":[1,2]},"extra":1})", dark},
        {"non-ascii kept", R"({"memberTimezone":"Europe/Zürich","closeToTray":false})", zoned},
        {"null text", R"({"memberTimezone":null})", {}},
        {"flag as text", R"({"theme":"dark","closeToTray":"false"})", {}},
        {"flag as number", R"({"theme":"dark","startHidden":0})", {}},
        {"theme as number", R"({"theme":1})", {}},
        {"known key twice", R"({"theme":"dark","theme":"light"})", {}},
        {"text after the object", R"({"theme":"dark"} {})", {}},
        {"text after a NUL byte", std::string(R"({"theme":"dark"})") + '\0' + " {}", {}},
        {"not an object", R"(["theme"])", {}},
        {"syntax error", R"({"theme":"dark",})", {}},
        {"empty", "", {}},
        {"not utf-8", "{\"theme\":\"d\xff\"}", {}},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        std::string path = dir.file("preferences.json");
        test::write_file(path, c.text);
        EXPECT_EQ(load_preferences(path), c.expected) << c.name;
        EXPECT_EQ(test::read_file(path), c.text) << c.name << ": reading never rewrites an existing file";
    }
}

TEST(PreferencesTest, FolderAtThePathReadsAsDefaultsWithoutWriting) {
    test::TempDir dir;
    std::string path = dir.file("preferences.json");
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(load_preferences(path), UserPreferences{});
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(PreferencesTest, StoreWritesTheExactLayoutAndRoundTrips) {
    test::TempDir dir;
    std::string path = dir.file("preferences.json");
    test::write_file(path, R"({"theme":"dark","unknown":true})");
    UserPreferences p = load_preferences(path);
    p.memberTimezone = "Asia/Tokyo \"quoted\"\n";
    p.trayNoticeShown = true;
    ASSERT_EQ(store_preferences(path, p), std::nullopt);
    EXPECT_EQ(test::read_file(path),
              "{\n  \"launchAtLogin\": true,\n  \"startHidden\": false,\n  \"autoSignIn\": true,\n"
              "  \"closeToTray\": true,\n  \"hasLaunchedBefore\": false,\n  \"trayNoticeShown\": true,\n"
              "  \"theme\": \"dark\",\n  \"memberTimezone\": \"Asia/Tokyo \\\"quoted\\\"\\n\"\n}");
    EXPECT_EQ(load_preferences(path), p);
}

TEST(PreferencesTest, WriteFailuresAnswerTheSystemText) {
    test::TempDir dir;
    test::write_file(dir.file("blocker"), "a file where a folder should be");
    auto err = store_preferences(dir.file("blocker/preferences.json"), UserPreferences{});
    ASSERT_TRUE(err.has_value());
    EXPECT_NE(err->find("(os error "), std::string::npos) << *err;
}

}  // namespace
}  // namespace ov
