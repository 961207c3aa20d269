// The tray menu's actions, the global shortcuts with their notifications, and a close request of window
// "main", with fakes for the session operations and the notifier.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands.h"
#include "settings.h"
#include "shell/shortcuts.h"
#include "shell/tray.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov::shell {
namespace {

// Session operations that record their calls; pause and resume move the paused flag only when accepted,
// as the real ones do.
struct FakeSession {
    std::vector<std::string> calls;
    bool accept = true;
    bool paused = false;

    SessionActions actions() {
        SessionActions a;
        a.pause = [this] {
            calls.push_back("pause");
            if (accept) paused = true;
            return accept;
        };
        a.resume = [this] {
            calls.push_back("resume");
            if (accept) paused = false;
            return accept;
        };
        a.stop = [this] {
            calls.push_back("stop");
            return accept;
        };
        a.is_paused = [this] { return paused; };
        return a;
    }
};

TEST(TrayMenuTest, NineEntriesInOrderWithOnlyTheFixedActionsEnabledAtStart) {
    std::vector<std::string> shown;
    for (const auto& entry : tray_menu_entries())
        shown.push_back(format("{}|{}|{}", entry.id, entry.text, entry.enabled ? "on" : "off"));
    EXPECT_EQ(shown, (std::vector<std::string>{"status|Not tracking|off", "pause|Pause|off", "resume|Resume|off",
                                               "stop|Stop|off", "||off", "show|Show|on", "sign_in|Sign in|on",
                                               "open|Open Orvane|on", "quit|Quit|on"}));
}

TEST(TrayMenuTest, EachItemRunsItsOwnActionAndDropsTheResult) {
    struct Case {
        std::string id;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"pause", {"pause"}},   {"resume", {"resume"}}, {"stop", {"stop"}}, {"show", {"show"}},
        {"open", {"open"}},     {"sign_in", {"sign_in"}}, {"quit", {"quit"}}, {"status", {}},
        {"unknown", {}},        {"", {}},
    };
    for (bool accept : {true, false}) {
        for (const auto& c : cases) {
            FakeSession session;
            session.accept = accept;
            TrayActions actions;
            actions.session = session.actions();
            actions.show_main_window = [&] { session.calls.push_back("show"); };
            actions.open_web_app = [&] { session.calls.push_back("open"); };
            actions.start_sign_in = [&] { session.calls.push_back("sign_in"); };
            actions.quit = [&] { session.calls.push_back("quit"); };
            handle_tray_menu(actions, c.id);
            EXPECT_EQ(session.calls, c.expected) << c.id << " accept=" << accept;
        }
    }
}

TEST(GlobalShortcutTest, AcceptedActionsNotifyAndFailedOnesStayQuiet) {
    struct Case {
        const char* name;
        Shortcut shortcut;
        bool pressed, paused, accept;
        std::vector<std::string> calls;
        std::vector<std::string> notified;
    };
    const Case cases[] = {
        {"P while tracking pauses", Shortcut::PauseResume, true, false, true, {"pause"}, {"Paused tracking"}},
        {"P while paused resumes", Shortcut::PauseResume, true, true, true, {"resume"}, {"Resumed tracking"}},
        {"P refused", Shortcut::PauseResume, true, false, false, {"pause"}, {}},
        {"P resume refused", Shortcut::PauseResume, true, true, false, {"resume"}, {}},
        {"X stops", Shortcut::Stop, true, false, true, {"stop"}, {"Stopped tracking"}},
        {"X refused", Shortcut::Stop, true, false, false, {"stop"}, {}},
        {"P released", Shortcut::PauseResume, false, false, true, {}, {}},
        {"X released", Shortcut::Stop, false, false, true, {}, {}},
    };
    for (const auto& c : cases) {
        FakeSession session;
        session.paused = c.paused;
        session.accept = c.accept;
        std::vector<std::string> notified;
        handle_global_shortcut({c.shortcut, c.pressed}, session.actions(),
                               [&](std::string_view word) { notified.push_back(tracking_notification_body(word)); });
        EXPECT_EQ(session.calls, c.calls) << c.name;
        EXPECT_EQ(notified, c.notified) << c.name;
    }
}

TEST(GlobalShortcutTest, NoControllerMeansPauseIsTriedAndFailsSilently) {
    // Nobody signed in: no paused flag to read and the operations answer "No active session".
    SessionActions nothing_runs;
    nothing_runs.pause = [] { return false; };
    nothing_runs.resume = [] { return false; };
    nothing_runs.stop = [] { return false; };
    int notified = 0;
    handle_global_shortcut({Shortcut::PauseResume, true}, nothing_runs, [&](std::string_view) { ++notified; });
    handle_global_shortcut({Shortcut::Stop, true}, nothing_runs, [&](std::string_view) { ++notified; });
    EXPECT_EQ(notified, 0);
}

TEST(GlobalShortcutTest, PressingTwicePausesThenResumes) {
    FakeSession session;
    std::vector<std::string> words;
    auto notify = [&](std::string_view word) { words.emplace_back(word); };
    handle_global_shortcut({Shortcut::PauseResume, true}, session.actions(), notify);
    handle_global_shortcut({Shortcut::PauseResume, false}, session.actions(), notify);
    handle_global_shortcut({Shortcut::PauseResume, true}, session.actions(), notify);
    EXPECT_EQ(words, (std::vector<std::string>{"Paused", "Resumed"}));
}

TEST(GlobalShortcutTest, HeldKeysGiveOnePressAndOneRelease) {
    ShortcutKeyState keys;
    std::vector<std::string> seen;
    auto feed = [&](Shortcut s, bool pressed) {
        if (auto e = keys.key_event(s, pressed))
            seen.push_back(format("{}{}", e->shortcut == Shortcut::PauseResume ? "P" : "X", e->pressed ? "+" : "-"));
    };
    feed(Shortcut::PauseResume, false);  // a release without its press (the grab came mid-press)
    for (int i = 0; i < 5; ++i) feed(Shortcut::PauseResume, true);  // auto-repeat while held
    feed(Shortcut::Stop, true);  // the other combination keeps its own state
    feed(Shortcut::PauseResume, false);
    feed(Shortcut::Stop, true);
    feed(Shortcut::Stop, false);
    feed(Shortcut::PauseResume, true);
    EXPECT_EQ(seen, (std::vector<std::string>{"P+", "X+", "P-", "X-", "P+"}));
}

// A close request of window "main" with the real preferences file behind it.
class MainWindowCloseTest : public ::testing::Test {
protected:
    void SetUp() override {
        AgentConfig config;
        config.preferences_file = dir.file("data/preferences.json");
        state = make_app_state(config, std::make_shared<client::HttpClient>(), nullptr, 0);
    }

    std::vector<std::string> close() {
        std::vector<std::string> calls;
        CloseActions actions;
        actions.close_to_tray = [this] { return close_to_tray_enabled(*state); };
        actions.hide = [&] { calls.push_back("hide"); };
        actions.mark_tray_notice_shown = [&] {
            calls.push_back("mark");
            mark_tray_notice_shown(*state);
        };
        actions.quit = [&] { calls.push_back("quit"); };
        handle_main_window_close(actions);
        return calls;
    }
    std::string prefs() const { return test::read_file(dir.file("data/preferences.json")); }

    test::LogCapture log;
    test::TempDir dir;
    AppStateHandle state;
};

TEST_F(MainWindowCloseTest, CloseToTrayOnHidesAndMarksTheNotice) {
    update_preferences(*state, [](UserPreferences& p) {
        p.closeToTray = true;
        return true;
    });
    EXPECT_EQ(close(), (std::vector<std::string>{"hide", "mark"}));
    EXPECT_NE(prefs().find("\"trayNoticeShown\": true"), std::string::npos) << prefs();
}

TEST_F(MainWindowCloseTest, CloseToTrayTurnedOffAMomentAgoQuits) {
    EXPECT_EQ(close(), (std::vector<std::string>{"hide", "mark"}));
    update_preferences(*state, [](UserPreferences& p) {
        p.closeToTray = false;
        return true;
    });
    EXPECT_EQ(close(), (std::vector<std::string>{"quit"}));
}

TEST_F(MainWindowCloseTest, MissingPreferencesFileMeansDefaultsWrittenAgainAndHide) {
    ASSERT_FALSE(path_exists(dir.file("data/preferences.json")));
    EXPECT_EQ(close(), (std::vector<std::string>{"hide", "mark"}));
    EXPECT_NE(prefs().find("\"closeToTray\": true"), std::string::npos) << prefs();
    EXPECT_NE(prefs().find("\"trayNoticeShown\": true"), std::string::npos) << prefs();
}

TEST(TraylessHideTest, WithoutATrayHostHidingMinimizesWithOneRecordPerSpell) {
    std::vector<std::string> done;
    bool host = false;
    auto op = [&](const char* name) {
        return [&done, name](const std::string& label) -> std::optional<std::string> {
            done.push_back(std::string(name) + " " + label);
            return std::nullopt;
        };
    };
    auto hide = hide_or_minimize(op("hide"), op("minimize"), [&] { return host; });
    test::LogCapture log;
    const std::string record =
        "INFO  orvane_agent_lib::shell::tray] No tray host shows the tray icon: minimizing the window instead of hiding it\n";
    auto records = [&] {
        std::string text = log.text();
        std::size_t count = 0;
        for (auto at = text.find(record); at != std::string::npos; at = text.find(record, at + 1)) ++count;
        return count;
    };

    EXPECT_EQ(hide("main"), std::nullopt);
    hide("main");
    EXPECT_EQ(records(), 1u) << "one record for the spell";
    host = true;  // a panel starts
    hide("main");
    host = false;  // and goes away again
    hide("main");
    EXPECT_EQ(done, (std::vector<std::string>{"minimize main", "minimize main", "hide main", "minimize main"}));
    EXPECT_EQ(records(), 2u);
}

}  // namespace
}  // namespace ov::shell
