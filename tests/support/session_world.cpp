#include "support/session_world.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "agent/captures.h"
#include "agent/idle_detection.h"
#include "agent/session_commands.h"
#include "agent/session_ops.h"
#include "agent/session_record.h"
#include "client/id_token.h"
#include "client/turns.h"
#include "commands.h"
#include "queue.h"
#include "state.h"
#include "support/api_fixture.h"
#include "util.h"

namespace ov::test {

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kSession = "/api/activity/session";
// The member's actions by the names the service gives them.
const std::map<std::string, std::string> kActionNames = {
    {"start", "start"}, {"startp", "start"}, {"pause", "idle"}, {"resume", "resume"}, {"stop", "stop"}};

// A screen of one pixel: enough for a screenshot to be made, encoded and uploaded.
struct OnePixelScreen : platform::ScreenSource {
    std::uint32_t pixel = 0x00336699;
    platform::MonitorList monitors() override { return {{{0, 0, 1, 1, true}}, std::nullopt}; }
    std::variant<platform::ScreenImage, std::string> capture(const platform::ScreenRect&) override {
        return platform::ScreenImage{1, 1, 4, {}, reinterpret_cast<const std::uint8_t*>(&pixel), nullptr};
    }
};

}  // namespace

World::World(bool member_at_keyboard) : member_at_keyboard_(member_at_keyboard) {
    member_ = fake_.add_member({.email = "ada@orvane.test", .password = "pw"}).id;
    state_ = signed_in_state(fake_, dir_, member_);
    state_->status_listeners->append([this](std::string text) { statuses_.push_back(std::move(text)); });
    fake_.set_task_time_tracking("T", {{"activeSeconds", 100}, {"idleSeconds", 10}, {"idleTimeSeconds", 300}});
    fake_.set_task_time_tracking("U", {{"activeSeconds", 700}, {"idleSeconds", 70}, {"idleTimeSeconds", 300}});
    // Tasks named after the idle allowance they allow; OFF's project counts no idle time.
    for (int allowance : {0, 60, 300})
        fake_.set_task_time_tracking("A" + std::to_string(allowance),
                                     {{"activeSeconds", 100}, {"idleSeconds", 10}, {"idleTimeSeconds", allowance}});
    fake_.set_task_time_tracking("OFF", {{"activeSeconds", 100}, {"idleSeconds", 10}, {"idleTimeSeconds", 300},
                                         {"disableIdleTime", true}});
    fake_.set_scoring_settings({{"saturationEvents", 120}, {"windowMs", 60000}, {"screenshotMinDelaySec", 90},
                                {"screenshotMaxDelaySec", 210}, {"idleThresholdSec", 90}});
    env_.clock = clock_.fn();
    env_.boot_clock = clock_.boot_fn();
    env_.session_locked = [this] { return locked_; };
    env_.last_input = [this] {
        if (silent_) return agent::InputReading{agent::InputReading::Kind::NoAnswer, {}};
        return agent::InputReading{agent::InputReading::Kind::Told,
                                   capture::last_input_at(*controller_->activity_meter)};
    };
    env_.sleep = [](agent::AgentController&) {};
    // The world's service answers every request the tick waits for (a held one once the step lets it go), and so
    // does an action holding the session's owner: the tick waits for them however loaded the machine running it.
    env_.answer_wait = std::chrono::hours(1);
    env_.random = [] { return std::uint64_t{0}; };
    env_.capture_screenshot = [this](const std::string& id, const capture::WindowInfo&) {
        captures_.push_back("screenshot " + id);
        // The tick's captures run with the session's owner let go: the pause is answered at once.
        if (std::exchange(pause_in_screenshot_, false)) {
            EXPECT_TRUE(agent::pause_active_session(*state_->controller).success);
        }
    };
    env_.log_app_slice = [this](const std::string& id, const capture::WindowInfo&, std::chrono::seconds) {
        captures_.push_back("slice " + id);
    };
    env_.capture_window = [this] {
        if (!click_in_capture_.empty()) {
            std::string action = std::exchange(click_in_capture_, "");
            fake_.hold_session_action(kActionNames.at(action), 30s);
            click_in_capture_answer_ = std::async(std::launch::async, [this, action] { return act(action); });
            // Out on the network while the capture reads the window; its answer may come at any time after.
            EXPECT_TRUE(fake_.wait_for_held_session_action(10s));
            fake_.release_session_action();
        }
        return capture::unknown_window();
    };
    restart();
}

World::~World() {
    // The controller's status sink holds the app's state, and the state holds the controller: without the slot's
    // hold the state goes with the world, and its client closes its kept-alive connections, which the service's
    // stop would wait a second for.
    std::lock_guard lock(state_->controller->mutex);
    state_->controller->controller.reset();
}

void World::run(const std::string& step) {
    std::istringstream words(step);
    std::string verb, arg;
    words >> verb >> arg;
    last_click_.reset();
    captured_while_clicking_ = false;
    if (verb == "tick") {
        tick();
    } else if (verb == "ticks") {
        for (int i = std::stoi(arg); i > 0; --i) tick();
    } else if (verb == "credit") {
        agent::tracker_tick(*controller_, tracker_, env_);
        drain_uploads();
    } else if (verb == "wait") {
        clock_.now += std::chrono::duration_cast<agent::Instant::duration>(std::chrono::duration<double>(std::stod(arg)));
    } else if (verb == "sleep") {
        clock_.slept += std::chrono::seconds(std::stoll(arg));
    } else if (verb == "web") {
        fake_.start_web_session(member_, arg);
    } else if (verb == "webp") {
        fake_.start_web_session(member_, "", arg);
    } else if (verb == "start" || verb == "startp" || verb == "pause" || verb == "resume" || verb == "stop") {
        expect(act(step), true, step);
    } else if (verb == "held") {
        // The service holds the action's answer for N ticks' time; the tick that comes due meanwhile waits for
        // the action's outcome, then runs.
        if (arg == "start" || arg == "startp") {
            std::string id;
            words >> id;
            arg += " " + id;
        }
        std::string ticks;
        words >> ticks;
        fake_.hold_session_action(kActionNames.at(arg.substr(0, arg.find(' '))), 30s);
        std::thread action([this, arg, step] {
            expect(act(arg), true, step);
            // A click that sent no such action (nothing to act on, the service away) leaves nothing held.
            fake_.forget_session_hold();
        });
        bool held = fake_.wait_for_held_session_action(10s);
        if (check_outcomes_) {
            EXPECT_TRUE(held) << step;
        }
        clock_.now += 5s * std::stoi(ticks);
        // The action holds the session's owner until its answer: the tick takes it only then, whenever it
        // comes to it.
        std::thread due([this] { agent::tracker_tick(*controller_, tracker_, env_); });
        fake_.release_session_action();
        action.join();
        due.join();
        drain_uploads();
        clock_.now += 5s;
    } else if (verb == "lost" || verb == "gateway" || verb == "late" || verb == "broken") {
        // The service applies the action and its answer is lost (a proxy answers the status instead, or the
        // connection breaks before any byte of it), at once or at "applied": the member sees it fail.
        if (arg == "start" || arg == "startp") {
            std::string id;
            words >> id;
            arg += " " + id;
        }
        std::string status = "0";
        words >> status;
        const std::string& name = kActionNames.at(arg.substr(0, arg.find(' ')));
        if (verb == "late") fake_.delay_session_action(name);
        else if (verb == "broken") fake_.break_connection_after("POST", kSession, name);
        else fake_.lose_session_answer(name, std::stoi(status));
        expect(act(arg), false, step);
        // The fault is this click's action's only: one the click never sent (it found nothing to act on, or the
        // service away) must not fall on a later action.
        fake_.forget_session_faults();
        fake_.forget_connection_breaks();
    } else if (verb == "dropped") {
        Answer dropped;
        dropped.dropped = true;
        fake_.script_once("POST", kSession, dropped);
        expect(act(arg), false, step);
    } else if (verb == "applied") {
        expect(fake_.apply_late_session_action(), true, step);
    } else if (verb == "refuse") {
        fake_.script_once("POST", kSession, Answer::json(404, {{"error", "No such task"}}));
    } else if (verb == "unknown") {
        auto before = fake_.requests("POST", kSession).size();
        auto result = arg == "pause" ? agent::pause_active_session(*state_->controller)
                                     : agent::stop_active_session(state_, std::nullopt);
        EXPECT_FALSE(result.success) << step;
        EXPECT_EQ(result.error.value_or(""), agent::kNoActiveSession) << step;
        EXPECT_EQ(fake_.requests("POST", kSession).size(), before) << step;
    } else if (verb == "failed") {
        expect(act(arg), false, step);
    } else if (verb == "lose-next") {
        fake_.lose_session_answer(arg);
    } else if (verb == "web-other") {
        fake_.start_web_session(other_, arg);
    } else if (verb == "sign-in-other") {
        sign_in(other_);
    } else if (verb == "shots") {
        controller_->screenshot_min_delay = controller_->screenshot_max_delay = std::stoull(arg);
    } else if (verb == "pause-in-screenshot") {
        pause_in_screenshot_ = true;
    } else if (verb == "pause-during-upload") {
        pause_during_upload();
    } else if (verb == "click-before-upload") {
        click_before_upload(arg);
    } else if (verb == "click-before-captures") {
        click_before_captures(arg);
    } else if (verb == "click-in-poll") {
        click_in_poll(arg);
    } else if (verb == "click-in-capture") {
        click_in_capture_ = arg;
    } else if (verb == "time-read-fails") {
        int status = 500;
        words >> status;
        fake_.fail_times("GET", "/api/tasks/" + arg + "/time-tracking", 1, Answer::json(status, {{"error", "down"}}));
    } else if (verb == "time-read-late") {
        // The client gives up on an answer past its time-out as on a connection that closes without one.
        Answer late;
        late.dropped = true;
        fake_.fail_times("GET", "/api/tasks/" + arg + "/time-tracking", 1, late);
    } else if (verb == "web-stop") {
        json open = fake_.open_session(member_);
        ASSERT_TRUE(open.is_object()) << step;
        fake_.set_task_time_tracking(open.value("taskId", ""),
                                     {{"activeSeconds", open.value("activeSeconds", 0) + std::stoi(arg)},
                                      {"idleSeconds", open.value("idleSeconds", 0)},
                                      {"idleTimeSeconds", 300}});
        fake_.abandon_session(member_);
    } else if (verb == "webpause" || verb == "webresume") {
        fake_.set_session_break(member_, verb == "webpause");
    } else if (verb == "status") {
        std::string rest;
        std::getline(words, rest);
        EXPECT_EQ(statuses_.empty() ? "" : statuses_.back(), arg + rest) << step;
    } else if (verb == "captures") {
        EXPECT_EQ(captures_.size(), std::stoul(arg)) << step;
    } else if (verb == "sign-out") {
        agent::close_session(state_, "sign-out");
        sign_in(other_);
    } else if (verb == "sign-in") {
        sign_in(member_);
    } else if (verb == "record") {
        auto stored = agent::load_progress(dir_.file("tracker-progress.json"));
        EXPECT_EQ(!stored ? "none" : stored->stop_owed ? "owed" : "counted", arg) << step;
    } else if (verb == "close") {
        agent::close_session(state_, "quit");
    } else if (verb == "quit") {
        agent::close_session(state_, "quit");
        restart();
    } else if (verb == "kill") {
        restart();
    } else if (verb == "outage" || verb == "back") {
        fake_.set_outage(verb == "outage");
    } else if (verb == "abandon") {
        fake_.abandon_session(member_);
    } else if (verb == "old-record") {
        auto stored = agent::load_progress(dir_.file("tracker-progress.json"));
        ASSERT_TRUE(stored) << step;
        replace_file(dir_.file("tracker-progress.json"),
                     agent::progress_json({stored->session_id, stored->task_id, stored->active_seconds,
                                           stored->idle_seconds}));
    } else if (verb == "single-owed-record") {
        // As the agent wrote it when it kept one owed count: the first, as "owed_booking".
        auto stored = agent::load_progress(dir_.file("tracker-progress.json"));
        ASSERT_TRUE(stored && !stored->owed_counts.empty()) << step;
        agent::OwedCount first = stored->owed_counts.front();
        stored->owed_counts.clear();
        auto record = nlohmann::ordered_json::parse(agent::progress_json(*stored));
        auto text = [](const std::optional<std::string>& value) {
            return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
        };
        record["owed_booking"] = {{"session_id", first.session_id},
                                  {"task_id", text(first.task_id)},
                                  {"project_id", text(first.project_id)},
                                  {"active_seconds", first.active_seconds},
                                  {"idle_seconds", first.idle_seconds}};
        replace_file(dir_.file("tracker-progress.json"), record.dump());
    } else if (verb == "cap") {
        fake_.cap_next_sync(member_, true, false);
    } else if (verb == "mark") {
        fake_.clear_log();
        statuses_.clear();
        captures_.clear();
    } else if (verb == "input") {
        capture::set_last_input(*controller_->activity_meter, clock_.boot());
    } else if (verb == "typing") {
        for (int i = std::stoi(arg); i > 0; --i) {
            run("input");
            tick();
        }
    } else if (verb == "lock" || verb == "unlock") {
        locked_ = verb == "lock";
    } else if (verb == "silent" || verb == "answering") {
        silent_ = verb == "silent";
    } else if (verb == "late-source") {
        env_.last_input = agent::last_input_reader(late_compositor(), clock_.fn(), clock_.boot_fn());
    } else if (verb == "compositor") {
        compositor_up_ = true;
    } else if (verb == "stage") {
        std::lock_guard lock(controller_->idle_stage_mutex);
        EXPECT_EQ(controller_->idle_stage, std::stoi(arg)) << step;
    } else if (verb == "pending") {
        std::string rest;
        std::getline(words, rest);
        EXPECT_EQ(pending(), arg + rest) << step;
    } else {
        ADD_FAILURE() << "unknown step " << step;
    }
}

bool World::act(const std::string& action) {
    auto before = fake_.count("POST", kSession);
    Click click;
    if (action.rfind("start", 0) == 0) {
        bool project = action.rfind("startp ", 0) == 0;
        std::string id = action.substr(action.find(' ') + 1);
        CommandContext context{project ? "start_project_session" : "start_task_session",
                               state_,
                               "main",
                               {{project ? "projectId" : "taskId", id}},
                               {},
                               nullptr,
                               nullptr};
        auto answer = (project ? agent::start_project_session_command(context)
                               : agent::start_task_session_command(context))
                          .value;
        click.success = answer.value("success", false);
        click.error = answer.value("error", "");
    } else {
        auto result = action == "pause"    ? agent::pause_active_session(*state_->controller)
                      : action == "resume" ? agent::resume_active_session(*state_->controller)
                                           : agent::stop_active_session(state_, std::nullopt);
        click.success = result.success;
        click.error = result.error.value_or("");
    }
    click.sent = fake_.count("POST", kSession) > before;
    last_click_ = click;
    return click.success;
}

std::vector<std::string> World::posts() {
    std::vector<std::string> out;
    for (const auto& r : fake_.requests("POST", kSession)) out.push_back(r.json().value("action", "") + " " + counters(r.json()));
    return out;
}

std::string World::open_session() {
    json open = fake_.open_session(member_);
    return open.is_null() ? "none" : counters(open) + " " + open.value("status", "");
}

std::vector<std::string> World::owed_counts() {
    std::vector<std::string> owed;
    auto stored = agent::load_progress(dir_.file("tracker-progress.json"));
    if (!stored) return owed;
    auto count = [](const std::optional<std::string>& task, const std::optional<std::string>& project,
                    std::uint64_t active, std::uint64_t idle) {
        return (task ? *task : project ? "@" + *project : "-") + " " + std::to_string(active) + "/" +
               std::to_string(idle);
    };
    if (stored->stop_owed)
        owed.push_back(count(stored->task_id, stored->project_id, stored->active_seconds, stored->idle_seconds));
    for (const auto& entry : stored->owed_counts)
        owed.push_back(count(entry.task_id, entry.project_id, entry.active_seconds, entry.idle_seconds));
    return owed;
}

std::string World::stage() {
    std::lock_guard lock(controller_->idle_stage_mutex);
    return std::to_string(controller_->idle_stage);
}

std::string World::pending() {
    std::lock_guard lock(controller_->pending_idle_stop_mutex);
    const auto& stop = controller_->pending_idle_stop;
    if (!stop) return "none";
    return stop->task_id + " " + std::to_string(stop->active_seconds) + "/" + std::to_string(stop->idle_seconds);
}

bool World::paused() const { return controller_->paused.load(); }

double World::seconds() const { return std::chrono::duration<double>(clock_.now - start_).count(); }

std::optional<std::string> World::counted_session() { return current_session_id(*controller_); }

std::string World::counters(const json& body) {
    // A session of a project without a task shows as "@PROJECT".
    std::string task = body.contains("taskId") && body["taskId"].is_string() ? body["taskId"].get<std::string>()
                       : body.contains("projectId") && body["projectId"].is_string()
                           ? "@" + body["projectId"].get<std::string>()
                           : "-";
    return task + " " + std::to_string(body.value("activeSeconds", 0)) + "/" + std::to_string(body.value("idleSeconds", 0));
}

void World::expect(bool outcome, bool wanted, const std::string& step) {
    if (check_outcomes_) {
        EXPECT_EQ(outcome, wanted) << step;
    }
}

// A desktop whose compositor answers only once it is up, counting the milliseconds since the member's
// last input.
agent::IdleSourceProbe World::late_compositor() {
    agent::IdleSourceProbe probe;
    probe.choose = [this](std::string* why) {
        if (why) *why = compositor_up_ ? "the compositor" : "no compositor";
        return compositor_up_ ? platform::IdleTimeSource::GnomeIdleMonitor : platform::IdleTimeSource::NoSource;
    };
    probe.reader = [this](platform::IdleTimeSource) -> platform::CompositorIdleReader {
        return [this]() -> std::optional<std::uint64_t> {
            if (silent_) return std::nullopt;
            auto idle = clock_.boot() - capture::last_input_at(*controller_->activity_meter);
            return std::chrono::duration_cast<std::chrono::milliseconds>(idle).count();
        };
    };
    probe.input_feed_available = [] { return false; };
    return probe;
}

void World::capture_for_real() {
    uploads_ = std::make_shared<agent::UploadLane>();
    screen_ = std::make_shared<OnePixelScreen>();
    // As the desktop's tracker has them: a pause or stop that lands while the capture is made or waits its turn on
    // the lane drops it, the look made on the controller counting now.
    auto timing_for = [this](const std::string& id) {
        agent::CaptureTiming timing;
        timing.clock = clock_.fn();
        timing.still_wanted = [controller = controller_, id] { return agent::capture_wanted(*controller, id); };
        timing.uploads = uploads_;
        return timing;
    };
    env_.log_app_slice = [this, timing_for](const std::string& id, const capture::WindowInfo& window,
                                            std::chrono::seconds duration) {
        captures_.push_back("slice " + id);
        agent::log_app_slice(*controller_, id, window, timing_for(id), duration);
    };
    env_.capture_screenshot = [this, timing_for](const std::string& id, const capture::WindowInfo& window) {
        captures_.push_back("screenshot " + id);
        agent::capture_screenshot(*controller_, id, window, *screen_, [] { return false; }, timing_for(id));
    };
}

// Waits until the uploads' lane has taken out everything handed to it so far: a mark handed last runs after them.
// Nothing to wait for while its thread is not running.
void World::drain_uploads() {
    if (!uploads_) return;
    {
        std::lock_guard lock(uploads_->mutex);
        if (!uploads_->running) return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto drained = done->get_future();
    // The world drains the lane at every tick, so it never has as many waiting as it may hold.
    ASSERT_TRUE(agent::hand_to_uploads(uploads_, [done] { done->set_value(); }));
    drained.wait();
}

void World::tick() {
    agent::tracker_tick(*controller_, tracker_, env_);
    drain_uploads();
    if (click_in_capture_answer_.valid()) {
        EXPECT_TRUE(click_in_capture_answer_.get()) << "the click during the capture";
    }
    clock_.now += 5s;
}

// The service holds the tick's poll, and the member's action comes while the poll is out: it waits for the
// session's owner, which the tick holds until the poll's answer. The service answers the poll 10 s after the click.
void World::click_in_poll(const std::string& action) {
    tracker_.poll_counter = UINT32_MAX;
    fake_.hold_session_requests(true);
    std::thread due([this] { agent::tracker_tick(*controller_, tracker_, env_); });
    EXPECT_TRUE(fake_.wait_for_held_session_requests(1, 10s)) << "the tick's poll";
    auto answered = std::async(std::launch::async, [this, action] { return act(action); });
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!client::action_waiting(*state_->api_client) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    clock_.now += 10s;
    fake_.hold_session_requests(false);
    due.join();
    drain_uploads();
    EXPECT_TRUE(answered.get()) << "the click during the poll";
    clock_.now += 5s;
}

// The member's token names `member` from now on, and the agent runs anew for them.
void World::sign_in(const std::string& member) {
    state_->api_client->id_token =
        fake_.mint_id_token(member, static_cast<std::int64_t>(unix_millis_now() / 1000) + 86400);
    restart(false);
}

// The tick's app slice is uploaded for real, and the service holds it until the member's pause is answered.
void World::pause_during_upload() {
    auto slice = env_.log_app_slice;
    env_.log_app_slice = [this](const std::string& id, const capture::WindowInfo&, std::chrono::seconds) {
        queue::deliver_event(*controller_, id, capture::AppEvent{.app_name = "Code", .duration_seconds = 15});
    };
    fake_.hold_event_uploads();
    std::thread due([this] { agent::tracker_tick(*controller_, tracker_, env_); });
    EXPECT_TRUE(fake_.wait_for_held_upload(10s));
    auto pause = std::async(std::launch::async, [this] { return agent::pause_active_session(*state_->controller); });
    // Not a measure of speed: an answer that waits for the upload never comes while the service holds it.
    EXPECT_EQ(pause.wait_for(10s), std::future_status::ready) << "the pause waited for the tick's upload";
    EXPECT_EQ(fake_.held_uploads(), 1);
    fake_.release_event_uploads();
    due.join();
    drain_uploads();
    EXPECT_TRUE(pause.get().success);
    env_.log_app_slice = slice;
    clock_.now += 5s;
}

// A new controller, made at the start-up or at a later sign-in, as the agent makes it.
void World::restart(bool at_start_up) {
    controller_ = controller_for(dir_, state_->api_client);
    controller_->account_id = client::token_user(state_->api_client->id_token);
    controller_->clock = clock_.fn();
    controller_->boot_clock = clock_.boot_fn();
    // Every look an action takes at the session is a fresh one, however loaded the machine running the world: the
    // world's service answers at once, and the schedules model what its answers show.
    controller_->action_read_wait = std::chrono::hours(1);
    // Likewise an action lets the tracker's sync out land first, as it does against a prompt service.
    controller_->sync_order_wait = std::chrono::hours(1);
    agent::read_record_for_controller(*controller_, at_start_up);
    // A new process's meter: its start is the last input it knows.
    if (!member_at_keyboard_) capture::set_last_input(*controller_->activity_meter, clock_.boot());
    controller_->status_callback = status_sink(state_);
    {
        std::lock_guard lock(state_->controller->mutex);
        state_->controller->controller = controller_;
    }
    tracker_ = agent::make_tracker_state(clock_.now, clock_.boot());
}

// The tick's app slice is made for real, and the member's action comes right after the slice has looked at the
// session: the service takes the action in, so it is out while the slice goes on to its upload, and answers it.
void World::click_before_upload(const std::string& action) {
    auto slice = env_.log_app_slice;
    env_.log_app_slice = [this, &action](const std::string& id, const capture::WindowInfo&, std::chrono::seconds) {
        captures_.push_back("slice " + id);
        std::thread click;
        agent::CaptureTiming timing;
        timing.still_wanted = [&] {
            // The look the desktop's captures make: it gives way to the member's action on its way.
            bool wanted = agent::capture_wanted(*controller_, id);
            if (click.joinable()) return wanted;
            // What the tick handed to the uploads' lane before this slice looked (a screenshot) goes out before the
            // click: it was captured at work, and would otherwise race the action to the service.
            drain_uploads();
            fake_.hold_session_action(kActionNames.at(action), 30s);
            click = std::thread([this, &action] {
                act(action);
                // A click that sent no such action leaves nothing held: the hold is not for a later one.
                fake_.forget_session_hold();
            });
            // Once the service holds it, the action is out and stays so until its answer: the slice, going on to
            // its upload meanwhile, meets it (or, should the answer be quicker, finds it over).
            if (fake_.wait_for_held_session_action(30s)) fake_.release_session_action();
            return wanted;
        };
        agent::log_app_slice(*controller_, id, {.app_name = "Code", .title = "main.cpp", .process_name = "code"},
                             timing);
        if (click.joinable()) click.join();
    };
    tracker_.last_app_slice = clock_.now - agent::kAppSliceInterval;  // a slice is due at this tick
    tick();
    env_.log_app_slice = slice;
}

// The tick polls and syncs the session it counts, with a slice due, and the member's action comes while the sync is
// out: it takes its turn and waits for the session's owner, which the tick lets go for its captures. The service
// holds each session request until the world lets it through: the action, once out, a moment, so that a capture
// that does not give way to it is made while it is on its way (a capture that does gives way until its answer).
void World::click_before_captures(const std::string& action) {
    tracker_.poll_counter = UINT32_MAX;
    tracker_.next_sync = clock_.now;
    tracker_.last_app_slice = clock_.now - agent::kAppSliceInterval;
    agent::TrackerEnv plain = env_;
    auto watch = [this] {
        if (clicking_) captured_while_clicking_ = true;
    };
    env_.capture_window = [plain, watch] {
        watch();
        return plain.capture_window ? plain.capture_window() : capture::unknown_window();
    };
    env_.capture_screenshot = [plain, watch](const std::string& id, const capture::WindowInfo& window) {
        watch();
        if (plain.capture_screenshot) plain.capture_screenshot(id, window);
    };
    env_.log_app_slice = [plain, watch](const std::string& id, const capture::WindowInfo& window,
                                        std::chrono::seconds seconds) {
        watch();
        if (plain.log_app_slice) plain.log_app_slice(id, window, seconds);
    };
    fake_.hold_session_requests(true);
    std::atomic<bool> ticked{false};
    std::thread due([this, &ticked] {
        agent::tracker_tick(*controller_, tracker_, env_);
        ticked = true;
    });
    std::future<bool> clicked;
    // Each session request is let through once it waits, in the order they came.
    std::size_t looked = fake_.requests().size();
    for (;;) {
        auto log = fake_.requests();
        while (looked < log.size() && log[looked].path != kSession) ++looked;
        if (looked == log.size()) {
            if (ticked && (!clicked.valid() || clicked.wait_for(0s) == std::future_status::ready)) break;
            std::this_thread::sleep_for(1ms);
            continue;
        }
        const auto& request = log[looked++];
        EXPECT_TRUE(fake_.wait_for_held_session_requests(1, 10s)) << "the session request held";
        std::string what = request.method == "POST" ? request.json().value("action", "") : "read";
        if (what == "sync" && !clicked.valid()) {
            clicking_ = true;
            clicked = std::async(std::launch::async, [this, action] {
                bool answered = act(action);
                clicking_ = false;
                return answered;
            });
            // The sync is let through once the action has taken its turn.
            auto until = std::chrono::steady_clock::now() + 10s;
            while (!client::action_waiting(*state_->api_client) &&
                   clicked.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
        } else if (clicked.valid() && what == kActionNames.at(action.substr(0, action.find(' ')))) {
            // Not a measure of speed: a capture that gives way to the action is never made while it is held.
            for (int i = 0; i < 50 && !captured_while_clicking_; ++i) std::this_thread::sleep_for(1ms);
        }
        fake_.release_held_session_request();
    }
    fake_.hold_session_requests(false);
    due.join();
    if (clicked.valid()) clicked.get();
    env_.capture_window = plain.capture_window;
    env_.capture_screenshot = plain.capture_screenshot;
    env_.log_app_slice = plain.log_app_slice;
    clock_.now += 5s;
}

}  // namespace ov::test
