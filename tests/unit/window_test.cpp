// Window "main" in this process under its own Xvfb: the embedded page, bridge replies that come later from
// the worker pool, the page events raised from other threads, and navigation that is refused.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <condition_variable>
#include <thread>
#include <webkit2/webkit2.h>

#include "commands.h"
#include "shell/allocator.h"
#include "shell/app.h"
#include "shell/window.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace ov::shell {
namespace {

using namespace std::chrono_literals;

bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

GtkWindow* window_titled(const char* title) {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = windows; item; item = item->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(item->data)), title) == 0) found = GTK_WINDOW(item->data);
    g_list_free(windows);
    return found;
}

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display_ = new test::XvfbDisplay();
        ::setenv("DISPLAY", display_->name().c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ASSERT_EQ(build_app(), std::nullopt);
        config_ = new EmbeddedAppConfig(build_embedded_config());
        dispatcher_ = new Dispatcher();
        AgentConfig agent;
        agent.web_url = "https://web.example";
        dispatcher_->state = make_app_state(agent, std::make_shared<client::HttpClient>(), nullptr, 0);
        dispatcher_->bodies = agent_command_bodies();
        dispatcher_->window_ops = window_ops();
        MainWindowOptions options;
        options.open_links_with_system = true;
#ifdef ORVANE_WEB_EXTENSIONS_DIR
        options.web_extensions_folder = ORVANE_WEB_EXTENSIONS_DIR;
#endif
        ASSERT_EQ(create_main_window(*config_, *dispatcher_, options), std::nullopt);
        map_main_window();  // as the loop's first turn does after the setup step
        view_ = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window_titled("Orvane Agent"))));
        ASSERT_TRUE(iterate_until([] { return !webkit_web_view_is_loading(view_); }));
    }
    static void TearDownTestSuite() {
        if (GtkWindow* window = window_titled("Orvane Agent")) gtk_widget_destroy(GTK_WIDGET(window));
        iterate_until([] { return false; }, 100ms);
        delete dispatcher_;
        delete config_;
        delete display_;
    }

    // Runs the body of an async function in the page and answers its result as JSON text.
    static std::string page(const std::string& body) {
        struct Result {
            bool done = false;
            std::string json;
        } result;
        webkit_web_view_call_async_javascript_function(
            view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                auto* r = static_cast<Result*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
                if (value) {
                    char* json = jsc_value_to_json(value, 0);
                    r->json = json ? json : "undefined";
                    g_free(json);
                    g_object_unref(value);
                } else {
                    r->json = std::string("error: ") + (error ? error->message : "?");
                    if (error) g_error_free(error);
                }
                r->done = true;
            },
            &result);
        EXPECT_TRUE(iterate_until([&] { return result.done; })) << body;
        return result.json;
    }

    static test::XvfbDisplay* display_;
    static EmbeddedAppConfig* config_;
    static Dispatcher* dispatcher_;
    static WebKitWebView* view_;
};

test::XvfbDisplay* WindowTest::display_;
EmbeddedAppConfig* WindowTest::config_;
Dispatcher* WindowTest::dispatcher_;
WebKitWebView* WindowTest::view_;

TEST_F(WindowTest, ShowsTheEmbeddedPageInAFixedFramelessWindow) {
    GtkWindow* window = window_titled("Orvane Agent");
    ASSERT_TRUE(window);
    EXPECT_FALSE(gtk_window_get_decorated(window));
    EXPECT_FALSE(gtk_window_get_resizable(window));
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ(width, 1100);
    EXPECT_EQ(height, 750);
    EXPECT_STREQ(webkit_web_view_get_uri(view_), "ovpage://localhost/index.html");
    EXPECT_EQ(page("return [document.title, document.documentElement.lang, !!document.getElementById('root')];"),
              R"(["Orvane | Desktop Agent","en",true])");
}

TEST_F(WindowTest, JobRepliesReachThePageLaterAndSideBySide) {
    // Each of the two calls waits for the other to start: both answer "stopped" only when they run together.
    auto meeting = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto started = std::make_shared<int>(0);
    dispatcher_->bodies["get_session"] = [meeting, started](CommandContext&) {
        std::unique_lock lock(meeting->first);
        ++*started;
        meeting->second.notify_all();
        bool together = meeting->second.wait_for(lock, 5s, [&] { return *started >= 2; });
        Json session;
        session["id"] = nullptr;
        session["status"] = together ? "stopped" : "alone";
        return Outcome::resolve(session);
    };
    std::string answers = page(R"(
        const call = (m) => window.webkit.messageHandlers.ov.postMessage(m);
        const all = await Promise.all([call({cmd: 'get_session'}), call({cmd: 'get_session', args: {}}),
                                       call({cmd: 'get_version'}), call({cmd: 'Get_version'}),
                                       call({cmd: 'start_task_session', args: {taskId: 5}}),
                                       call({shell: 'global-shortcut:register', args: {}})]);
        return {all};)");
    // WebKit carries reply objects to the page as maps: members arrive, their order does not.
    EXPECT_EQ(nlohmann::json::parse(answers), nlohmann::json::parse(
              R"({"all":[{"ok":true,"value":{"id":null,"status":"stopped"}},{"ok":true,"value":{"id":null,"status":"stopped"}},)"
              R"({"ok":true,"value":"1.0.3"},{"ok":false,"error":"command Get_version not found"},)"
              R"({"ok":false,"error":"invalid args `taskId` for command `start_task_session`: expected a string, found number"},)"
              R"({"ok":false,"error":"global-shortcut:register not allowed on window main"}]})"));
}

// WebKit keeps the page's messages and the values of their replies in a script context of its own, lets it go
// after ten seconds without use and makes a new one at the next. Replies answered after such a quiet spell, one
// before and one after the new context has been in use for a while, reach the page whole, and the process
// outlives both contexts.
TEST_F(WindowTest, RepliesAnsweredAfterTheScriptContextWasLetGoReachThePage) {
    auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto opened = std::make_shared<int>(0);
    // Objects of many shapes, as a session or a list of projects would be.
    auto value = [] {
        Json session{{"id", "session-late"}, {"status", "stopped"}, {"items", Json::array()}};
        for (int i = 0; i < 40; ++i)
            session["items"].push_back({{"name" + std::to_string(i), i},
                                        {"list", Json::array({i, "x", Json{{"k" + std::to_string(i % 7), true}}})}});
        return session;
    };
    auto held_until = [gate, opened, value](int round) {
        return [gate, opened, value, round](CommandContext&) {
            std::unique_lock lock(gate->first);
            gate->second.wait_for(lock, 60s, [&] { return *opened >= round; });
            return Outcome::resolve(value());
        };
    };
    auto open = [&](int round) {
        {
            std::lock_guard lock(gate->first);
            *opened = round;
        }
        gate->second.notify_all();
        iterate_until([] { return false; }, 1s);  // answered before the page is asked anything
    };
    dispatcher_->bodies["get_session"] = held_until(1);
    dispatcher_->bodies["list_projects"] = held_until(2);
    page(R"(const call = (m) => window.webkit.messageHandlers.ov.postMessage(m);
            window.first = call({cmd: 'get_session'});
            window.second = call({cmd: 'list_projects'});)");
    // The page's own reads wait as well: nothing comes from the page meanwhile, and nothing goes to it.
    iterate_until([] { return false; }, 12s);
    // WebKit carries reply objects to the page as maps: members arrive, their order does not.
    auto expected = nlohmann::json::parse(Json{{"ok", true}, {"value", value()}}.dump());

    open(1);
    EXPECT_EQ(nlohmann::json::parse(page("return await window.first;")), expected);
    // Results of the page's scripts come to the host in WebKit's context too.
    const std::string busy = "return Array.from({length: 20000}, (_, i) => ({i, s: 'v' + i})).length;";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(page(busy), "20000");
    open(2);
    EXPECT_EQ(nlohmann::json::parse(page("return await window.second;")), expected);

    // WebKit lets go of the context of those answers as well, after a while in use; the bridge goes on.
    for (int i = 0; i < 5; ++i) page(busy);
    iterate_until([] { return false; }, 12s);
    EXPECT_EQ(page("return (await window.webkit.messageHandlers.ov.postMessage({cmd: 'get_version'})).value;"),
              R"("1.0.3")");
}

TEST_F(WindowTest, PageEventsArriveInOrderFromAnyThread) {
    AppState& state = *dispatcher_->state;
    state.status_listeners->append(page_event_listener(PageEvent::Status));
    state.warning_listeners->append(page_event_listener(PageEvent::Warning));
    state.live_listeners->append(page_event_listener(PageEvent::LiveChanged));
    page(R"(window.seen = [];
            for (const name of ['ov-status', 'ov-warning', 'ov-live-changed'])
              window.addEventListener(name, (e) => window.seen.push([name, e.detail]));)");

    std::thread worker([&] {
        set_status_text(state, "Signed in — waiting for timer");
        set_status_text(state, "Quote \" backslash \\ line\nfeed");
        broadcast_text(*state.warning_listeners, "Keychain locked");
        broadcast_text(*state.live_listeners, R"({"type":"changed","resource":"tasks"})");
        broadcast_text(*state.live_listeners, "not json');alert(1);('");
    });
    worker.join();
    set_status_text(state, "Task session active");  // from the loop's own thread, after the others
    ASSERT_TRUE(iterate_until([&] { return page("return window.seen.length;") == "5"; }, 10s)) << page("return window.seen;");
    // Stringified in the page: what the page holds, members in their order.
    EXPECT_EQ(nlohmann::json::parse(page("return JSON.stringify(window.seen);")).get<std::string>(),
              R"([["ov-status","Signed in — waiting for timer"],["ov-status","Quote \" backslash \\ line\nfeed"],)"
              R"(["ov-warning","Keychain locked"],["ov-live-changed",{"type":"changed","resource":"tasks"}],)"
              R"(["ov-status","Task session active"]])");
}

TEST_F(WindowTest, NavigationAwayAndNewWindowsAreRefused) {
    page(R"(window.opened = window.open('https://example.com/');
            location.href = 'https://example.com/elsewhere';)");
    iterate_until([] { return false; }, 500ms);
    EXPECT_STREQ(webkit_web_view_get_uri(view_), "ovpage://localhost/index.html");
    EXPECT_EQ(page("return window.opened === null;"), "true");
    GList* windows = gtk_window_list_toplevels();
    int count = 0;
    for (GList* item = windows; item; item = item->next)
        if (gtk_widget_get_visible(GTK_WIDGET(item->data))) ++count;
    g_list_free(windows);
    EXPECT_EQ(count, 1);
}

// Only settings still at the values the slower scavenger was measured against change.
TEST(ScavengerTest, OnlyTheKnownSettingsAreSlowed) {
    struct Case {
        const char* name;
        double period_ms;
        std::uint64_t unused_for_ns;
        bool slowed;
    };
    const Case cases[] = {
        {"WebKit's own values", 100.0, 300'000'000, true},
        {"another period", 125.0, 300'000'000, false},
        {"another unused time", 100.0, 200'000'000, false},
        {"slowed already", 60'000.0, 120'000'000'000, false},
    };
    for (const Case& c : cases) {
        double period_ms = c.period_ms;
        std::uint64_t unused_for_ns = c.unused_for_ns;
        EXPECT_EQ(slow_scavenger({&period_ms, &unused_for_ns}), c.slowed) << c.name;
        EXPECT_EQ(period_ms, c.slowed ? 60'000.0 : c.period_ms) << c.name;
        EXPECT_EQ(unused_for_ns, c.slowed ? 120'000'000'000 : c.unused_for_ns) << c.name;
    }
    double period_ms = 100.0;
    EXPECT_FALSE(slow_scavenger({&period_ms, nullptr}));
    EXPECT_EQ(period_ms, 100.0);
}

// The web process takes the extension that slows its allocator's scavenger, and the WebKit this runs against
// still has both settings at the values above. A WebKit update that changes them turns the slowing off without
// breaking anything: that skips instead of failing, and says so.
TEST_F(WindowTest, BothProcessesSlowTheirAllocatorScavenger) {
#ifdef ORVANE_WEB_EXTENSIONS_DIR
    // The window's web process is the one on this test's own display.
    auto web = test::processes_running(ORVANE_WEB_PROCESS_BIN, "DISPLAY=" + display_->name());
    ASSERT_EQ(web.size(), 1u);
    EXPECT_NE(test::read_file("/proc/" + std::to_string(web.front()) + "/maps").find("/liborvane-web-extension.so"),
              std::string::npos);
#endif
    if (!slow_webkit_scavenger()) GTEST_SKIP() << "this WebKit's scavenger settings have changed: nothing is slowed";
}

}  // namespace
}  // namespace ov::shell
