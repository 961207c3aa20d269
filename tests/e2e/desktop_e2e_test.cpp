// The tray, the close request, later starts, links, global shortcuts and notifications of the real program
// and of the shell's desktop services, on a private session bus (dbus-run-session) with a fake desktop's
// notification daemon and tray watcher, under Xvfb.
#include <gtest/gtest.h>

#include <atomic>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <csignal>
#include <cstdlib>
#include <gtk/gtk.h>
#include <memory>
#include <thread>

#include "shell/desktop_services.h"
#include "support/api_fixture.h"
#include "support/fake_desktop.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

// Window "main" of the agent as the X server sees it.
class AgentWindow {
public:
    explicit AgentWindow(const std::string& display) {
        // Windows of an agent that is ending vanish between the query and the look at them.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        // Once, in a full parallel test run, XOpenDisplay answered no connection: try again for a while, and a test
        // that gets none fails on connected() instead of crashing.
        test::wait_until([&] { return (x_ = XOpenDisplay(display.c_str())) != nullptr; }, 5s);
    }
    bool connected() const { return x_ != nullptr; }
    ~AgentWindow() {
        if (x_) XCloseDisplay(x_);
    }

    Window find() {
        Window root = DefaultRootWindow(x_), parent = 0, *children = nullptr, found = 0;
        unsigned count = 0;
        if (!XQueryTree(x_, root, &root, &parent, &children, &count)) return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(x_, children[i], &name) && name) {
                if (std::string(name) == "Orvane Agent") found = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
        return found;
    }

    bool viewable() {
        Window w = find();
        XWindowAttributes attributes{};
        return w && XGetWindowAttributes(x_, w, &attributes) && attributes.map_state == IsViewable;
    }

    // What a window manager sends when the member closes the window.
    void request_close() {
        Window w = find();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x_, w, False, NoEventMask, &event);
        XFlush(x_);
    }

private:
    Display* x_ = nullptr;
};

int run_tool(const std::string& display, const std::string& args) {
    return std::system(("DISPLAY=" + display + " xdotool " + args + " >/dev/null 2>&1").c_str());
}

class DesktopE2eTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display_ = new test::XvfbDisplay();
        desktop_ = new test::FakeDesktop();
    }
    static void TearDownTestSuite() {
        delete desktop_;
        delete display_;
    }
    void SetUp() override { desktop_->clear(); }

    std::map<std::string, std::string> env() {
        auto e = test::base_environment();
        e["HOME"] = home.path();
        e["DISPLAY"] = display_->name();
        e["DBUS_SESSION_BUS_ADDRESS"] = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        e["NO_AT_BRIDGE"] = "1";
        e["OV_AUTH_PORT"] = "0";
        e["OV_WEB_URL"] = "https://web.example";
        // The automatic sign-in at start must not reach the real service: nothing listens here.
        e["OV_API_URL"] = "http://127.0.0.1:" + std::to_string(dead_port);
        e["PATH"] = home.path() + ":" + e["PATH"];
        return e;
    }

    std::unique_ptr<test::ChildProcess> start(std::vector<std::string> args = {}) {
        args.insert(args.begin(), ORVANE_AGENT_BIN);
        return std::make_unique<test::ChildProcess>(args, env(), home.file("stderr.txt"));
    }

    std::string prefs() { return test::read_file(home.file(".orvane/preferences.json")); }
    void set_close_to_tray(bool on) {
        std::string text = prefs();
        auto at = text.find("\"closeToTray\": ");
        ASSERT_NE(at, std::string::npos) << text;
        auto end = text.find(',', at);
        text.replace(at, end - at, std::string("\"closeToTray\": ") + (on ? "true" : "false"));
        test::write_file(home.file(".orvane/preferences.json"), text);
    }

    test::TempDir home;
    std::uint16_t dead_port = test::unused_port();
    static test::XvfbDisplay* display_;
    static test::FakeDesktop* desktop_;
};

test::XvfbDisplay* DesktopE2eTest::display_ = nullptr;
test::FakeDesktop* DesktopE2eTest::desktop_ = nullptr;

TEST_F(DesktopE2eTest, TrayMenuAtStartAndQuitEndsTheAgent) {
    auto agent = start();
    // The first start of the suite meets the busiest moment of a parallel test run.
    ASSERT_TRUE(test::wait_until([] { return desktop_->tray_menu().has_value(); }, 45s))
        << "no tray item registered\n" << test::read_file(home.file(".orvane/agent.log"));
    std::vector<std::string> shown;
    auto menu = desktop_->tray_menu();
    ASSERT_TRUE(menu.has_value());
    for (const auto& item : *menu)
        shown.push_back(item.separator ? "---" : item.label + (item.enabled ? "" : " (disabled)"));
    EXPECT_EQ(shown, (std::vector<std::string>{"Not tracking (disabled)", "Pause (disabled)", "Resume (disabled)",
                                               "Stop (disabled)", "---", "Show", "Sign in", "Open Orvane", "Quit"}));
    // The icon was written where the indicator reads it.
    EXPECT_TRUE(path_exists(env()["XDG_RUNTIME_DIR"] + "/com.orvane.agent-tray.png"));

    ASSERT_TRUE(desktop_->click_tray_item("Quit"));
    EXPECT_EQ(agent->wait(10s), std::optional<int>(0));
}

TEST_F(DesktopE2eTest, ClosedToTrayThenShownByTheTrayALaterStartAndALink) {
    auto agent = start();
    AgentWindow window(display_->name());
    ASSERT_TRUE(window.connected());
    ASSERT_TRUE(test::wait_until([&] { return window.viewable() && desktop_->tray_menu().has_value(); }, 45s))
        << test::read_file(home.file(".orvane/agent.log"));

    window.request_close();
    ASSERT_TRUE(test::wait_until([&] { return !window.viewable(); }, 5s)) << "closeToTray is on by default";
    EXPECT_TRUE(test::wait_until([&] { return prefs().find("\"trayNoticeShown\": true") != std::string::npos; }, 5s));

    ASSERT_TRUE(desktop_->click_tray_item("Show"));
    ASSERT_TRUE(test::wait_until([&] { return window.viewable(); }, 5s)) << "Show";

    for (std::vector<std::string> args : {std::vector<std::string>{}, std::vector<std::string>{"orvane://open"}}) {
        window.request_close();
        ASSERT_TRUE(test::wait_until([&] { return !window.viewable(); }, 5s));
        auto began = std::chrono::steady_clock::now();
        auto later = start(args);
        EXPECT_EQ(later->wait(15s), std::optional<int>(0)) << "a later start hands over and ends";
        // Well under a second on an idle machine; the bound leaves room for a busy CI host.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
        EXPECT_TRUE(test::wait_until([&] { return window.viewable(); }, 5s)) << "shown again";
    }
    EXPECT_NE(test::read_file(home.file(".local/share/applications/orvane-agent.desktop")).find("MimeType=x-scheme-handler/orvane;"),
              std::string::npos);

    // Nobody is signed in: pausing is tried and refused, so no notification comes.
    EXPECT_EQ(run_tool(display_->name(), "key ctrl+shift+p"), 0);
    EXPECT_EQ(run_tool(display_->name(), "key ctrl+shift+x"), 0);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(desktop_->notifications().empty());
    EXPECT_FALSE(agent->wait(0ms).has_value());

    // The preference is read at the moment of the request.
    set_close_to_tray(false);
    window.request_close();
    EXPECT_EQ(agent->wait(10s), std::optional<int>(0));
}

TEST_F(DesktopE2eTest, WithoutATrayHostClosingMinimizesInsteadOfHiding) {
    auto e = env();
    e["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";  // no bus, so no panel that could show the tray icon
    test::ChildProcess agent({ORVANE_AGENT_BIN}, e, home.file("stderr.txt"));
    AgentWindow window(display_->name());
    ASSERT_TRUE(window.connected());
    std::string log = home.file(".orvane/agent.log");
    ASSERT_TRUE(test::wait_until([&] { return window.viewable(); }, 45s)) << test::read_file(log);

    const std::string record =
        "INFO  orvane_agent_lib::shell::tray] No tray host shows the tray icon: minimizing the window instead of hiding it";
    for (int i = 0; i < 2; ++i) {
        window.request_close();
        ASSERT_TRUE(test::wait_until([&] { return test::read_file(log).find(record) != std::string::npos; }, 5s))
            << test::read_file(log);
        // Without a window manager a minimized window stays on screen; a hidden one would be unmapped.
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(window.viewable()) << i;
    }
    std::string text = test::read_file(log);
    EXPECT_EQ(text.find(record), text.rfind(record)) << "one record";
    EXPECT_FALSE(agent.wait(0ms).has_value()) << "the agent stays";
    agent.signal(SIGTERM);
    EXPECT_TRUE(agent.wait(10s).has_value());
}

// Started hidden, window "main" is made but never mapped (no flash of a window that goes again); a later
// start shows it, which maps it then.
TEST_F(DesktopE2eTest, StartedHiddenTheWindowIsNotMappedUntilShown) {
    {
        auto first = start();
        AgentWindow window(display_->name());
        ASSERT_TRUE(window.connected());
        ASSERT_TRUE(test::wait_until([&] { return window.viewable(); }, 45s));
        first->signal(SIGTERM);
        ASSERT_TRUE(first->wait(10s).has_value());
    }
    std::string text = prefs();
    auto at = text.find("\"startHidden\": false");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, std::string("\"startHidden\": false").size(), "\"startHidden\": true");
    test::write_file(home.file(".orvane/preferences.json"), text);

    // Every map of a top-level window of the display, by its title.
    Display* watch = XOpenDisplay(display_->name().c_str());
    ASSERT_NE(watch, nullptr);
    XSelectInput(watch, DefaultRootWindow(watch), SubstructureNotifyMask);
    XSync(watch, False);
    int maps = 0;
    auto count_maps = [&] {
        while (XPending(watch) > 0) {
            XEvent event;
            XNextEvent(watch, &event);
            if (event.type != MapNotify) continue;
            char* name = nullptr;
            if (XFetchName(watch, event.xmap.window, &name) && name) {
                maps += std::string(name) == "Orvane Agent";
                XFree(name);
            }
        }
        return maps;
    };

    std::size_t logged = test::read_file(home.file(".orvane/agent.log")).size();
    auto agent = start();
    ASSERT_TRUE(test::wait_until(
        [&] { return test::read_file(home.file(".orvane/agent.log")).find(" Web: ", logged) != std::string::npos; }, 45s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(count_maps(), 0) << "the window was mapped although the start is hidden";

    auto later = start();
    EXPECT_EQ(later->wait(15s), std::optional<int>(0));
    AgentWindow window(display_->name());
    ASSERT_TRUE(window.connected());
    EXPECT_TRUE(test::wait_until([&] { return window.viewable(); }, 5s)) << "shown by the later start";
    EXPECT_TRUE(test::wait_until([&] { return count_maps() == 1; }, 2s)) << maps;
    XCloseDisplay(watch);
    agent->signal(SIGTERM);
    EXPECT_TRUE(agent->wait(10s).has_value());
}

// The shell's own services in this process: the key grabs and the notifications.
class DesktopServicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display_ = new test::XvfbDisplay();
        desktop_ = new test::FakeDesktop();
        ::setenv("DISPLAY", display_->name().c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        for (auto shortcut : {shell::Shortcut::PauseResume, shell::Shortcut::Stop})
            ASSERT_TRUE(shell::register_global_shortcut(
                shortcut, [](const shell::ShortcutEvent& e) { events_->push_back(e); }));
    }
    static void TearDownTestSuite() {
        delete desktop_;
        delete display_;
    }
    void SetUp() override { events_->clear(); }

    // Runs xdotool while the loop turns, then lets the events arrive.
    static std::vector<std::string> keys(const std::string& args) {
        std::atomic<bool> done{false};
        std::thread tool([args, &done] {
            run_tool(display_->name(), args);
            done = true;
        });
        std::optional<std::chrono::steady_clock::time_point> until;
        while (!until || std::chrono::steady_clock::now() < *until) {
            if (done && !until) until = std::chrono::steady_clock::now() + 300ms;
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(2ms);
        }
        tool.join();
        std::vector<std::string> seen;
        for (const auto& e : *events_)
            seen.push_back(std::string(e.shortcut == shell::Shortcut::PauseResume ? "P" : "X") + (e.pressed ? "+" : "-"));
        events_->clear();
        return seen;
    }

    static test::XvfbDisplay* display_;
    static test::FakeDesktop* desktop_;
    static inline auto events_ = std::make_unique<std::vector<shell::ShortcutEvent>>();
};

test::XvfbDisplay* DesktopServicesTest::display_ = nullptr;
test::FakeDesktop* DesktopServicesTest::desktop_ = nullptr;

TEST_F(DesktopServicesTest, GrabbedCombinationsGiveOnePressAndOneRelease) {
    EXPECT_EQ(keys("key ctrl+shift+p"), (std::vector<std::string>{"P+", "P-"}));
    EXPECT_EQ(keys("key ctrl+shift+x"), (std::vector<std::string>{"X+", "X-"}));
    EXPECT_EQ(keys("keydown ctrl+shift+p sleep 1.2 keyup ctrl+shift+p"), (std::vector<std::string>{"P+", "P-"}))
        << "held past the auto-repeat delay";
    EXPECT_TRUE(keys("key ctrl+p key shift+p key ctrl+alt+shift+p key p").empty());
    // With Caps Lock or Num Lock on the combination still counts.
    for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
        EXPECT_EQ(keys(std::string("key ") + lock + " key ctrl+shift+p key " + lock), (std::vector<std::string>{"P+", "P-"}))
            << lock;
    }
}

TEST_F(DesktopServicesTest, NotificationCarriesTitleAndBodyOnly) {
    desktop_->clear();
    shell::notify_tracking("Paused");
    ASSERT_TRUE(test::wait_until([] { return !desktop_->notifications().empty(); }, 5s));
    auto shown = desktop_->notifications();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, "Orvane");
    EXPECT_EQ(shown[0].body, "Paused tracking");
    EXPECT_EQ(shown[0].app_icon, "");
}

// A body is plain text: a service that reads markup gets it escaped, one that does not gets it as it is.
TEST_F(DesktopServicesTest, PageNotificationBodiesStayPlainText) {
    const std::string body = "Limit <b>reached</b> & saved";
    for (bool markup : {false, true}) {
        desktop_->clear();
        desktop_->advertise_body_markup(markup);
        EXPECT_EQ(shell::show_notification("Task limit reached", body), std::nullopt);
        ASSERT_TRUE(test::wait_until([] { return !desktop_->notifications().empty(); }, 5s));
        auto shown = desktop_->notifications();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].summary, "Task limit reached");
        EXPECT_EQ(shown[0].body, markup ? "Limit &lt;b&gt;reached&lt;/b&gt; &amp; saved" : body) << markup;
    }
    desktop_->advertise_body_markup(false);
}

}  // namespace
}  // namespace ov
