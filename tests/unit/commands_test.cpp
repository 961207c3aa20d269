// The command table, argument reading and dispatch_command, called directly: JSON in, JSON out.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "client/turns.h"
#include "commands.h"
#include "lib.h"
#include "preferences.h"
#include "support/api_fixture.h"
#include "support/command_harness.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

AppStateHandle make_state(const std::string& data_dir) {
    AgentConfig config;
    config.api_url = "https://api.example";
    config.web_url = "https://web.example";
    config.preferences_file = data_dir + "/preferences.json";
    return make_app_state(config, std::make_shared<client::HttpClient>(), nullptr, 0);
}

using test::Answers;

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher.state = make_state(dir.path());
        dispatcher.bodies = agent_command_bodies();
    }

    // Dispatches and, for at-once commands, answers right away; returns the answer when there is one.
    std::optional<Outcome> call(const std::string& name, Json args = Json::object(), std::string window = "main") {
        std::string id = name + std::to_string(++counter);
        bool known = dispatch_command(dispatcher, {name, std::move(args), std::move(window), answers.respond(id)});
        if (!known) return std::nullopt;
        return answers.wait(id);
    }

    test::TempDir dir;
    Dispatcher dispatcher;
    Answers answers;
    int counter = 0;
};

TEST(CommandTableTest, HoldsTheFortyFourNamesWithNineAnsweredAtOnce) {
    auto table = command_table();
    ASSERT_EQ(table.size(), 44u);
    std::set<std::string_view> names, at_once;
    for (const auto& spec : table) {
        names.insert(spec.name);
        if (spec.runs == Runs::AtOnce) at_once.insert(spec.name);
        EXPECT_EQ(find_command(spec.name), &spec);
        EXPECT_EQ(agent_command_bodies().count(spec.name), 1u) << spec.name << " missing from the body list";
    }
    EXPECT_EQ(names.size(), 44u);
    EXPECT_EQ(agent_command_bodies().size(), 44u);
    EXPECT_EQ(at_once, (std::set<std::string_view>{"get_status", "get_version", "open_web_app", "minimize_current",
                                                   "set_tray_status", "close_window", "get_profile",
                                                   "get_app_settings", "save_preferences"}));
}

TEST(CommandTableTest, NamesMatchOnlyWholeAndExact) {
    for (const char* name : {"Get_version", "get_version ", " get_version", "get_versio", "get_version\n", "GET_VERSION", ""})
        EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
    EXPECT_EQ(find_command(std::string_view("get_version\0", 12)), nullptr);
    EXPECT_NE(find_command("sign_up_with_password"), nullptr);
    EXPECT_NE(find_command("acknowledge_monitoring_notice"), nullptr);
}

TEST(CommandTableTest, ArgumentsAreReadByKind) {
    struct Case {
        const char* command;
        const char* args;
        const char* error;  // part of the argument error, or nullptr when reading succeeds
        const char* read;   // what the body gets when it succeeds
    };
    const Case cases[] = {
        {"set_tray_status", R"({"label":"x","tracking":true,"paused":false,"sessionOpen":false,"extra":1})", nullptr,
         R"({"label":"x","tracking":true,"paused":false,"sessionOpen":false})"},
        {"set_tray_status", R"({"label":"x","tracking":true,"paused":false})", "`sessionOpen`", nullptr},
        {"set_tray_status", R"({"label":"x","tracking":"true","paused":false,"sessionOpen":false})",
         "invalid args `tracking` for command `set_tray_status`: expected a boolean, found string", nullptr},
        {"start_task_session", R"({"taskId":null})", "`taskId` for command `start_task_session`", nullptr},
        {"start_task_session", R"({"taskId":7})", "expected a string, found number", nullptr},
        {"list_tasks", R"({"projectId":null})", nullptr, R"({"projectId":null})"},
        {"list_tasks", R"({})", nullptr, R"({"projectId":null})"},
        {"list_tasks", R"({"projectId":3})", "`projectId`", nullptr},
        {"sign_in", R"({"hint":"provider=google"})", nullptr, R"({"hint":"provider=google"})"},
        {"create_time_entry",
         R"({"memberId":"m","projectId":"p","date":"d","durationSeconds":-9223372036854775808,"description":""})",
         nullptr,
         R"({"memberId":"m","projectId":"p","taskId":null,"date":"d","durationSeconds":-9223372036854775808,"description":""})"},
        {"create_time_entry",
         R"({"memberId":"m","projectId":"p","date":"d","durationSeconds":9223372036854775808,"description":""})",
         "`durationSeconds`", nullptr},
        {"create_time_entry", R"({"memberId":"m","projectId":"p","date":"d","durationSeconds":1.5,"description":""})",
         "expected an integer", nullptr},
        {"get_my_screenshots", R"({"limit":4294967295})", nullptr, R"({"limit":4294967295,"projectId":null})"},
        {"get_my_screenshots", R"({"limit":4294967296})", "`limit`", nullptr},
        {"get_my_screenshots", R"({"limit":-1})", "`limit`", nullptr},
        {"create_task", R"({"projectId":"p","title":"t","estimateHours":1.5})", nullptr,
         R"({"projectId":"p","title":"t","estimateHours":1.5,"description":null,"priority":null,"dueDate":null})"},
        {"create_task", R"({"projectId":"p","title":"t","estimateHours":"2"})", "`estimateHours`", nullptr},
        {"save_preferences", R"({"preferences":{"theme":"dark","unknown":1}})", nullptr,
         R"({"preferences":{"launchAtLogin":true,"startHidden":false,"autoSignIn":true,"closeToTray":true,"hasLaunchedBefore":false,"trayNoticeShown":false,"theme":"dark","memberTimezone":""}})"},
        {"save_preferences", R"({"preferences":{"closeToTray":"false"}})", "`preferences`", nullptr},
        {"save_preferences", R"({})", "`preferences` for command `save_preferences`: missing required key", nullptr},
        {"sign_up_with_password", R"({"email":"a","password":"b","firstName":"c","lastName":"d"})", "`phone`", nullptr},
    };
    for (const auto& c : cases) {
        auto read = read_args(*find_command(c.command), Json::parse(c.args));
        if (c.error) {
            ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.command << " " << c.args;
            EXPECT_NE(std::get<std::string>(read).find(c.error), std::string::npos) << std::get<std::string>(read);
        } else {
            ASSERT_TRUE(std::holds_alternative<Json>(read)) << c.command << " " << std::get<std::string>(read);
            EXPECT_EQ(std::get<Json>(read).dump(), Json::parse(c.read).dump()) << c.command;
        }
    }
}

TEST_F(CommandsTest, UnknownNameIsLeftToTheShellAndTouchesNothing) {
    bool answered = false;
    EXPECT_FALSE(dispatch_command(dispatcher, {"Get_version", Json::object(), "main", [&](Outcome) { answered = true; }}));
    EXPECT_FALSE(answered);
}

TEST_F(CommandsTest, SmallBodiesAnswerAtOnce) {
    auto version = call("get_version");
    EXPECT_TRUE(version->ok);
    EXPECT_EQ(version->value, kAppVersion);
    EXPECT_EQ(version->value, "1.0.3");

    set_status_text(*dispatcher.state, "Task session active");
    auto status = call("get_status");
    EXPECT_EQ(status->value, "Task session active");

    dispatcher.bodies["get_dashboard_summary"] = nullptr;  // a command whose body is not built yet
    auto missing = call("get_dashboard_summary");
    EXPECT_FALSE(missing->ok);
    EXPECT_EQ(missing->value, "get_dashboard_summary is not available yet");
}

TEST_F(CommandsTest, StateIsReadBeforeArguments) {
    dispatcher.state.reset();
    EXPECT_EQ(call("get_version")->value, "1.0.3") << "reads no state";
    auto status = call("get_status");
    EXPECT_FALSE(status->ok);
    EXPECT_NE(status->value.get<std::string>().find("`get_status`"), std::string::npos);

    auto tray = call("set_tray_status", Json::object());
    EXPECT_FALSE(tray->ok);
    EXPECT_NE(tray->value.get<std::string>().find("TrayItems"), std::string::npos) << tray->value;
}

TEST_F(CommandsTest, TrayStatusSetsItsItemsAndSkipsOneThatFails) {
    std::vector<std::string> calls;
    auto tray = std::make_shared<shell::TrayItems>();
    auto item = [&](std::string name) {
        return shell::TrayItem{[&calls, name](const std::string& t) { calls.push_back(name + "=" + t); },
                               [&calls, name](bool on) {
                                   if (name == "pause") throw std::runtime_error("menu item gone");
                                   calls.push_back(name + (on ? " on" : " off"));
                               }};
    };
    dispatcher.tray_items = tray;
    Json args = {{"label", "On a break"}, {"tracking", false}, {"paused", true}, {"sessionOpen", true}};
    EXPECT_EQ(call("set_tray_status", args)->value, nullptr) << "a tray without items answers null";
    EXPECT_TRUE(calls.empty());

    tray->items = shell::TrayMenuItems{item("status"), item("pause"), item("resume"), item("stop")};
    auto answer = call("set_tray_status", args);
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(calls, (std::vector<std::string>{"status=On a break", "resume on", "stop on"}));

    calls.clear();
    args.erase("sessionOpen");
    EXPECT_FALSE(call("set_tray_status", args)->ok);
    EXPECT_TRUE(calls.empty()) << "a rejected call leaves the tray alone";
}

TEST_F(CommandsTest, WindowCommandsActOnTheCallingWindow) {
    std::vector<std::string> done;
    std::optional<std::string> failure;
    dispatcher.window_ops.minimize = [&](const std::string& label) { done.push_back("minimize " + label); return failure; };
    dispatcher.window_ops.hide = [&](const std::string& label) { done.push_back("hide " + label); return failure; };
    dispatcher.window_ops.exit = [&](int code) { done.push_back("exit " + std::to_string(code)); };
    dispatcher.shutdown = [&] { done.push_back("shutdown"); };

    EXPECT_EQ(call("minimize_current")->value, nullptr);
    // No preferences file: closing to the tray is on, so the window hides.
    EXPECT_EQ(call("close_window")->value, nullptr);
    EXPECT_EQ(done, (std::vector<std::string>{"minimize main", "hide main"}));

    failure = "window main not found";
    auto failed = call("minimize_current");
    EXPECT_FALSE(failed->ok);
    EXPECT_EQ(failed->value, "window main not found");
    EXPECT_EQ(call("close_window")->value, "window main not found");

    done.clear();
    UserPreferences prefs;
    prefs.closeToTray = false;
    ASSERT_EQ(store_preferences(dir.path() + "/preferences.json", prefs), std::nullopt);
    EXPECT_TRUE(call("close_window")->ok);
    EXPECT_EQ(done, (std::vector<std::string>{"shutdown", "exit 0"}));
}

TEST_F(CommandsTest, JobsRunSideBySideOffTheCallingThread) {
    // Two polls in flight: each waits until the other has started, so they finish only if both run at once.
    std::mutex mutex;
    std::condition_variable cv;
    int started = 0;
    std::set<std::thread::id> threads;
    dispatcher.bodies["get_session"] = [&](CommandContext& c) {
        std::unique_lock lock(mutex);
        threads.insert(std::this_thread::get_id());
        ++started;
        cv.notify_all();
        bool both = cv.wait_for(lock, 5s, [&] { return started >= 2; });
        return Outcome::resolve(Json{{"status", both ? "stopped" : "alone"}, {"holders", c.state.use_count() > 1}});
    };
    ASSERT_TRUE(dispatch_command(dispatcher, {"get_session", Json::object(), "main", answers.respond("a")}));
    ASSERT_TRUE(dispatch_command(dispatcher, {"get_session", Json::object(), "main", answers.respond("b")}));
    auto a = answers.wait("a");
    auto b = answers.wait("b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->value["status"], "stopped");
    EXPECT_EQ(b->value["status"], "stopped");
    EXPECT_TRUE(a->value["holders"]) << "the job holds its own state handle";
    EXPECT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(CommandsTest, QuickJobDoesNotQueueBehindASlowOne) {
    std::promise<void> release;
    auto released = release.get_future().share();
    dispatcher.bodies["sign_in"] = [released](CommandContext&) {
        released.wait();
        return Outcome::resolve(Json{{"success", true}});
    };
    dispatcher.bodies["get_session"] = [](CommandContext&) { return Outcome::resolve(Json{{"status", "stopped"}}); };
    ASSERT_TRUE(dispatch_command(dispatcher, {"sign_in", Json::object(), "main", answers.respond("slow")}));
    ASSERT_TRUE(dispatch_command(dispatcher, {"get_session", Json::object(), "main", answers.respond("quick")}));
    EXPECT_TRUE(answers.wait("quick", 2s));
    EXPECT_FALSE(answers.has("slow"));
    release.set_value();
    EXPECT_TRUE(answers.wait("slow"));
}

TEST_F(CommandsTest, JobThatThrowsIsRejectedAndOthersKeepWorking) {
    dispatcher.bodies["get_session"] = [](CommandContext&) -> Outcome { throw std::runtime_error("index out of range"); };
    dispatcher.bodies["is_session_paused"] = [](CommandContext&) { return Outcome::resolve(false); };
    ASSERT_TRUE(dispatch_command(dispatcher, {"get_session", Json::object(), "main", answers.respond("boom")}));
    auto boom = answers.wait("boom");
    ASSERT_TRUE(boom);
    EXPECT_FALSE(boom->ok);
    EXPECT_EQ(boom->value, "blocking command task panicked");
    ASSERT_TRUE(dispatch_command(dispatcher, {"is_session_paused", Json::object(), "main", answers.respond("after")}));
    EXPECT_EQ(answers.wait("after")->value, false);
}

TEST_F(CommandsTest, OpenWebAppHandsTheWebAddressToTheSystemOpener) {
    // A stand-in xdg-open first on PATH records its arguments.
    std::string record = dir.file("opened.txt");
    test::write_file(dir.file("xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + record + "\n");
    ASSERT_EQ(::chmod(dir.file("xdg-open").c_str(), 0755), 0);
    std::string path = std::getenv("PATH");
    ::setenv("PATH", (dir.path() + ":" + path).c_str(), 1);
    ::unsetenv("OV_LAUNCHER_PORT");
    EXPECT_EQ(call("open_web_app")->value, nullptr);
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_TRUE(test::wait_until([&] { return test::read_file(record) == "1\nhttps://web.example\n"; }, 5s))
        << test::read_file(record);
}

// A page read holds a place in the reads' lane while its body runs, and gives it up before it answers, so the
// page's next read never finds this one still in the lane; the other jobs (a sign-in may wait minutes for the
// browser) take no place there.
TEST_F(CommandsTest, PageReadsHoldAPlaceInTheReadsLaneWhileTheyRun) {
    auto& api = *dispatcher.state->api_client;
    auto reads_running = [&api] {
        std::lock_guard lock(api.turns.mutex);
        return api.turns.reads_running;
    };
    const std::pair<const char*, bool> cases[] = {
        {"get_session", true}, {"list_projects", true}, {"get_member_limits", true}, {"get_connection_state", true},
        {"sign_in", false}, {"reconnect", false},
        {"stop_session", false},       // an action takes its own turn
        {"is_session_paused", false},  // asks no service
    };
    for (const auto& [name, held] : cases) {
        dispatcher.bodies[name] = [&](CommandContext&) { return Outcome::resolve(reads_running() == 1); };
        EXPECT_EQ(call(name)->value, held) << name;
        EXPECT_EQ(reads_running(), 0u) << name << ": the place is given up before the answer";
    }
}

// The window's thread answers these: none waits for a lock that a request holds, the client's (an exchange in
// flight) or the controller slot's (a sign-out closing the session), and each answers as it does with both free.
TEST_F(CommandsTest, CommandsAnsweredAtOnceNeverWaitForAnExchangeInFlight) {
    ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    // The stand-in opener notes each start, so the test ends after both.
    test::write_file(dir.file("xdg-open"), "#!/bin/sh\necho >> " + dir.file("opened.txt") + "\n");
    ASSERT_EQ(::chmod(dir.file("xdg-open").c_str(), 0755), 0);
    std::string path = std::getenv("PATH");
    ::setenv("PATH", (dir.path() + ":" + path).c_str(), 1);
    ::unsetenv("OV_LAUNCHER_PORT");
    dispatcher.tray_items = std::make_shared<shell::TrayItems>();
    dispatcher.window_ops.minimize = dispatcher.window_ops.hide = [](const std::string&) {
        return std::optional<std::string>();
    };
    auto& api = *dispatcher.state->api_client;
    api.id_token = test::token_with_payload(R"({"exp":4102444800,"email":"ada@orvane.test","name":"Ada"})");
    // What save_preferences stores is there already, so that both rounds read the same.
    UserPreferences stored;
    stored.launchAtLogin = false;
    ASSERT_EQ(store_preferences(dir.path() + "/preferences.json", stored), std::nullopt);
    const std::map<std::string_view, Json> args = {
        {"set_tray_status", {{"label", "Idle"}, {"tracking", false}, {"paused", false}, {"sessionOpen", false}}},
        {"save_preferences", {{"preferences", {{"launchAtLogin", false}}}}},
    };
    auto call_all = [&] {
        std::map<std::string_view, Outcome> answered;
        for (const auto& spec : command_table()) {
            if (spec.runs != Runs::AtOnce) continue;
            auto given = args.find(spec.name);
            auto answer = call(std::string(spec.name), given == args.end() ? Json::object() : given->second);
            if (answer) answered.emplace(spec.name, *answer);
        }
        return answered;
    };
    auto free = call_all();
    ASSERT_EQ(free.size(), 9u);
    EXPECT_EQ(free.at("get_profile").value["email"], "ada@orvane.test") << free.at("get_profile").value;

    std::unique_lock exchange(api.mutex);
    std::unique_lock closing(dispatcher.state->controller->mutex);
    auto held = std::async(std::launch::async, call_all);
    // Not a measure of speed: the bound only ends a case that waits for the locks held here.
    bool answered = held.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(answered) << "a command answered at once waits for a request";
    exchange.unlock();
    closing.unlock();
    auto busy = held.get();
    ::setenv("PATH", path.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_TRUE(test::wait_until([&] { return test::read_file(dir.file("opened.txt")) == "\n\n"; }, 5s));
    ASSERT_EQ(busy.size(), free.size());
    for (const auto& [name, outcome] : free) {
        EXPECT_EQ(busy.at(name).ok, outcome.ok) << name;
        EXPECT_EQ(busy.at(name).value, outcome.value) << name;
    }
}

}  // namespace
}  // namespace ov
