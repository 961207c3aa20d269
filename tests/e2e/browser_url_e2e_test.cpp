// Real browsers on a desktop of the test's own (Xvfb, openbox, a private session bus with the accessibility
// bus switched on: run under with-a11y-bus.sh). The address script, run the way the agent runs it, answers
// the address of the front window's active tab as the member moves between windows, and nothing (in time)
// when the browser hangs; the real program sends that address as "url" events after its app events.
#include <gtest/gtest.h>

#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "capture/browser_url.h"
#include "support/fake_service.h"
#include "support/keychain_sign_in.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util.h"

extern char** environ;

namespace ov {
namespace {

using namespace std::chrono_literals;

// Browsers start slowly on a loaded machine and join the accessibility bus a while after their window shows.
constexpr auto kBrowserStart = 90s;
constexpr auto kWindowChange = 30s;

// Two small pages on loopback.
class Pages {
public:
    Pages() {
        for (const char* name : {"a", "b"}) {
            std::string body = format("<!doctype html><title>Page {}</title><h1>Page {}</h1>", name, name);
            server_.Get(format("/{}.html", name), [body](const httplib::Request&, httplib::Response& response) {
                response.set_content(body, "text/html");
            });
        }
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~Pages() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& page) const { return format("http://127.0.0.1:{}/{}.html", port_, page); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

std::string first_line_of(const std::vector<std::string>& argv) {
    auto run = capture::run_script(argv);
    return run.output.substr(0, run.output.find('\n'));
}

// The display with a window manager, which activates new windows and windows asked for, as a desktop does.
class Desktop {
public:
    Desktop() {
        ::setenv("DISPLAY", display_.name().c_str(), 1);
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (auto eq = entry.find('='); eq != std::string::npos) env_[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        window_manager_ =
            std::make_unique<test::ChildProcess>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"}, env_);
        // A window mapped before the window manager runs is never made active.
        ready_ = test::wait_until(
            [] {
                return first_line_of({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                       std::string::npos;
            },
            30s);
    }
    bool ready() const { return ready_; }
    // The test's own environment (the private session bus, the throw-away home) on this display.
    const std::map<std::string, std::string>& env() const { return env_; }
    const std::string& name() const { return display_.name(); }

    // Brings the first window whose title starts with `title` to the front, once it shows.
    bool activate(const std::string& title, std::chrono::milliseconds limit) const {
        std::string window;
        bool shown = test::wait_until(
            [&] {
                window = first_line_of({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title});
                return !window.empty();
            },
            limit);
        return shown && capture::run_script({"/usr/bin/xdotool", "windowactivate", "--sync", window}).exited_ok;
    }

private:
    test::XvfbDisplay display_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<test::ChildProcess> window_manager_;
    bool ready_ = false;
};

// A browser (its process name, as the agent knows the window's process) with a profile of the test's own,
// opened through open-browser.sh: no first-run pages, nothing beyond this machine.
struct Browser {
    std::string name;
    std::string profile;
    std::string program;
};

std::vector<std::string> open_page(const Browser& browser, const std::string& url, bool new_window = false) {
    std::vector<std::string> argv{std::string(ORVANE_SOURCE_DIR) + "/tests/support/open-browser.sh", browser.name,
                                  browser.profile};
    if (new_window) argv.push_back("--new-window");
    argv.push_back(url);
    return argv;
}

// The script looks for the reader beside the program that runs it: here a copy of the shell in a folder of
// the test's own, beside a link to the reader built with the agent.
struct ReaderLayout {
    test::TempDir dir;
    std::string program = dir.file("orvane-agent");

    ReaderLayout() {
        test::write_file(program, test::read_file("/bin/sh"));
        ::chmod(program.c_str(), 0755);
        std::string reader = parent_path(ORVANE_AGENT_BIN) + "/orvane-browser-url";
        if (::symlink(reader.c_str(), dir.file("orvane-browser-url").c_str()) != 0) ADD_FAILURE() << "no link to " << reader;
    }
};

// The script the agent runs, from the program's folder, run as the agent runs it.
capture::ScriptRun read_address(const std::string& process_name) {
    static const ReaderLayout layout;
    std::string script = parent_path(ORVANE_AGENT_BIN) + "/scripts/get-browser-url-linux.sh";
    return capture::run_script(
        {layout.program, "-c", "/bin/sh \"$1\" \"\" \"$2\"; exit $?", "orvane-agent", script, process_name});
}

// Asks until the script answers `url` alone on its line; the last answer shows in the failure.
::testing::AssertionResult answers(const std::string& process_name, const std::string& url,
                                   std::chrono::milliseconds limit) {
    std::string last = "(not run)";
    bool ok = test::wait_until(
        [&] {
            auto run = read_address(process_name);
            last = run.exited_ok ? "\"" + run.output + "\"" : "a failure with \"" + run.output + "\"";
            if (run.exited_ok && run.output == url + "\n") return true;
            std::this_thread::sleep_for(200ms);
            return false;
        },
        limit);
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << url << ", last answer " << last;
}

void follows_the_front_window(const Browser& browser, const test::TempDir& dir) {
    ASSERT_TRUE(path_exists(browser.program)) << browser.program << " is missing: setup.sh installs it";
    Pages pages;
    Desktop desktop;
    ASSERT_TRUE(desktop.ready()) << "openbox did not start";
    test::ChildProcess first(open_page(browser, pages.url("a")), desktop.env(), dir.file("browser-stderr.txt"));
    ASSERT_TRUE(desktop.activate("Page a", kBrowserStart)) << test::read_file(dir.file("browser-stderr.txt"));
    ASSERT_TRUE(answers(browser.name, pages.url("a"), kBrowserStart));

    // A second window of the same browser comes to the front with the other page.
    test::ChildProcess second(open_page(browser, pages.url("b"), true), desktop.env());
    EXPECT_TRUE(answers(browser.name, pages.url("b"), kWindowChange));

    // The member brings the first window back.
    ASSERT_TRUE(desktop.activate("Page a", kWindowChange));
    EXPECT_TRUE(answers(browser.name, pages.url("a"), kWindowChange));

    // A browser that stops answering holds the reader only for its own time limit, well within the agent's
    // wait, and the read counts as failed.
    first.signal(SIGSTOP);
    auto started = std::chrono::steady_clock::now();
    auto hung = read_address(browser.name);
    auto took = std::chrono::steady_clock::now() - started;
    first.signal(SIGCONT);
    EXPECT_TRUE(hung.started);
    EXPECT_FALSE(hung.exited_ok);
    EXPECT_EQ(hung.output, "");
    EXPECT_LT(took, 7s);
    // And once it answers again, so does the reader.
    EXPECT_TRUE(answers(browser.name, pages.url("a"), kWindowChange));
}

TEST(BrowserAddressE2eTest, ChromiumFollowsTheFrontWindow) {
    test::TempDir dir;
    follows_the_front_window({"chromium", dir.file("profile"), "/usr/bin/chromium"}, dir);
}

TEST(BrowserAddressE2eTest, FirefoxFollowsTheFrontWindow) {
    test::TempDir dir;
    follows_the_front_window({"firefox-esr", dir.file("profile"), "/usr/bin/firefox-esr"}, dir);
}

std::string session_bus_call(const std::string& method, const std::string& argument = "") {
    std::vector<std::string> argv{"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                                  "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus." + method};
    if (!argument.empty()) argv.push_back(argument);
    return first_line_of(argv);
}

// A desktop without the accessibility bus: the script answers nothing, at once and without complaint, and
// the reader does not start the bus's service on the member's session bus. Runs under with-keyring.sh,
// whose session bus could start it.
TEST(BrowserAddressE2eTest, WithoutTheAccessibilityBusNothingIsReadOrStarted) {
    ASSERT_NE(session_bus_call("ListActivatableNames").find("'org.a11y.Bus'"), std::string::npos);
    ASSERT_EQ(session_bus_call("NameHasOwner", "org.a11y.Bus"), "(false,)");
    auto started = std::chrono::steady_clock::now();
    auto run = read_address("firefox-esr");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_TRUE(run.exited_ok);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(session_bus_call("NameHasOwner", "org.a11y.Bus"), "(false,)");

    // No session bus at all (as under a bare Xvfb, where the agent marks it disabled for itself).
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(bus, nullptr);
    std::string session = bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    run = read_address("firefox-esr");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session.c_str(), 1);
    EXPECT_TRUE(run.exited_ok);
    EXPECT_EQ(run.output, "");
}

// The real program, signed in from the keychain, counting a session the web app opened while Firefox shows a
// page in front: its app slices go out with the browser's label and the window's title, each followed by the
// page's address. The scripts come from the source tree (as with run.sh), so the script finds the reader
// beside the program that runs it.
TEST(BrowserAddressE2eTest, TheAgentSendsTheAddressOfTheBrowserInFront) {
    Pages pages;
    Desktop desktop;
    ASSERT_TRUE(desktop.ready()) << "openbox did not start";
    test::TempDir home;
    test::FakeService fake;
    std::string member = test::tracked_firefox_member(fake);
    ASSERT_FALSE(member.empty());

    auto env = test::agent_environment(home.path(), desktop.name(), fake.url());
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        if (const char* v = std::getenv(name)) env[name] = v;
    env["OV_DEV_DIR"] = std::string(ORVANE_SOURCE_DIR) + "/src";
    test::write_preferences_without_auto_sign_in(home.path());
    std::string log_file = home.path() + "/.orvane/agent.log";
    test::ChildProcess agent({ORVANE_AGENT_BIN}, env, home.file("agent-stderr.txt"));
    // The browser opens once the agent's window is up, so that the browser's window is the one in front.
    ASSERT_TRUE(test::wait_until([&] { return test::read_file(log_file).find(" Web: ") != std::string::npos; }, 60s))
        << test::read_file(log_file);
    Browser browser{"firefox-esr", home.file("firefox-profile"), "/usr/bin/firefox-esr"};
    test::ChildProcess window(open_page(browser, pages.url("a")), desktop.env(), home.file("browser-stderr.txt"));
    ASSERT_TRUE(desktop.activate("Page a", kBrowserStart)) << test::read_file(home.file("browser-stderr.txt"));

    auto events = [&] {
        std::vector<nlohmann::json> out;
        for (const auto& batch : fake.received_events(member))
            for (const auto& e : batch.events) out.push_back(e);
        return out;
    };
    auto has_url = [&] {
        for (const auto& e : events())
            if (e.value("type", "") == "url") return true;
        return false;
    };
    bool arrived = test::wait_until(has_url, 120s);
    agent.signal(SIGTERM);
    agent.wait(15s);
    ASSERT_TRUE(arrived) << test::read_file(log_file);

    auto seen = events();
    auto url = std::find_if(seen.begin(), seen.end(), [](const auto& e) { return e.value("type", "") == "url"; });
    EXPECT_EQ((*url)["url"], pages.url("a"));
    EXPECT_EQ((*url)["pageTitle"], "Page a — Mozilla Firefox");
    ASSERT_NE(url, seen.begin());
    const auto& app = *(url - 1);
    EXPECT_EQ(app.value("type", ""), "app") << "the address follows its app event";
    EXPECT_EQ(app["appName"], "Firefox");
    EXPECT_EQ(app["pageTitle"], "Page a — Mozilla Firefox");
}

}  // namespace
}  // namespace ov
