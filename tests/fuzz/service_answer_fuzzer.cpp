// The service's answers, as raw HTTP bodies from a loopback stand-in, through the code that reads them: the
// page commands whose bodies ask the service (their result written as the bridge writes it), the identity
// and link exchanges, the tracker's ticks against the session, time-tracking and settings answers, and the
// offline queue's upload.
//
// An input names what to run on its first line; the rest are the answers to its requests, in order
// (fuzz/support.h). Every answer the agent reads must give a result or a refusal, never a crash, an
// uncaught exception or undefined behaviour.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/controller.h"
#include "agent/tracker.h"
#include "client/api/link.h"
#include "client/api/root.h"
#include "client/firebase.h"
#include "client/http.h"
#include "client/id_token.h"
#include "capture/events.h"
#include "commands.h"
#include "fuzz/support.h"
#include "queue.h"
#include "shell/bridge.h"
#include "state.h"
#include "support/controller_fixture.h"
#include "support/memory_keychain.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov::fuzz {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFreshPayload = R"({"exp":4102444800,"user_id":"member-1","email":"demo@orvane.test","name":"Demo"})";
constexpr const char* kStalePayload = R"({"exp":1000000000,"user_id":"member-1"})";

struct World {
    AnswerServer server;
    AppStateHandle state;
    CommandBodies bodies = agent_command_bodies();
    // What each input starts signed in with.
    std::string id_token = token_with_payload(kFreshPayload);
    std::string refresh_token = "refresh-1";
};

World& world() {
    // Never destroyed: the server's thread and the client's connections outlive every input.
    static World* made = [] {
        prepare_process();
        auto* w = new World;
        AgentConfig config;
        config.api_url = config.auth_url = config.identity_url = w->server.url();
        config.web_url = "https://app.orvane.test";
        const std::string& home = private_home();
        config.token_file = home + "/agent-store.json";
        config.preferences_file = home + "/preferences.json";
        config.queue_file = home + "/pending-events.jsonl";
        config.classifications_file = home + "/classifications.json";
        config.progress_file = home + "/tracker-progress.json";
        config.log_file = home + "/agent.log";
        auto http = std::get<std::shared_ptr<client::HttpClient>>(client::make_http_client(15s));
        w->state = make_app_state(config, http, std::make_shared<test::MemoryKeychain>(), unix_millis_now());
        return w;
    }();
    return *made;
}

// The bridge's writing of a command's answer: the text the page receives.
void answer_page(const Outcome& outcome) {
    (void)shell::envelope(outcome).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void run_command(World& w, std::string_view name, const char* args) {
    const CommandSpec* spec = find_command(name);
    auto read = read_args(*spec, Json::parse(args));
    CommandContext context{.name = name, .state = w.state, .window = "main", .args = std::get<Json>(read)};
    answer_page(w.bodies.find(name)->second(context));
}

// The claims the agent reads from an identity token the service handed over.
void read_token(const std::optional<std::string>& token) {
    if (!token) return;
    (void)client::is_usable_id_token(*token);
    (void)client::id_token_expiry_ms(*token);
    (void)client::is_fresh_id_token(*token, unix_millis_now());
    (void)client::token_user(token);
}

void sign_in_exchanges(World& w) {
    auto& api = *w.state->api_client;
    (void)client::resolve_sign_in_methods(api, "demo@orvane.test");
    auto key = client::fetch_web_api_key(api.identity);
    if (!key) return;
    auto signed_in = client::password_sign_in(api.identity, *key, "demo@orvane.test", "orvane-demo");
    if (auto* tokens = std::get_if<client::IdentityTokens>(&signed_in)) {
        read_token(tokens->id_token);
        (void)client::bootstrap_session(api);
    } else {
        (void)client::failure_text(std::get<client::PasswordSignInFailure>(signed_in));
    }
}

void sign_up_exchanges(World& w) {
    auto& api = *w.state->api_client;
    auto key = client::fetch_web_api_key(api.identity);
    if (!key) return;
    auto created = client::password_sign_up(api.identity, *key, "new@orvane.test", "secret-password");
    if (auto* tokens = std::get_if<client::IdentityTokens>(&created)) {
        read_token(tokens->id_token);
        (void)client::save_sign_up_profile(api, tokens->id_token, "New", "Member", "+49 30 1234567");
        (void)client::send_oob_code(api.identity, "VERIFY_EMAIL", std::nullopt, tokens->id_token);
    } else {
        (void)client::failure_text(std::get<client::SignUpFailure>(created));
    }
    (void)client::send_oob_code(api.identity, "PASSWORD_RESET", "new@orvane.test", std::nullopt);
}

// A stale identity token: the refresh, and when the service refuses it, the device's re-authentication.
void refresh_exchanges(World& w) {
    auto& api = *w.state->api_client;
    api.id_token = token_with_payload(kStalePayload);
    client::set_device_credential(api, "device-1", "agent-secret-1");
    (void)client::ensure_fresh_token(api);
    read_token(api.id_token.copy());
    run_command(w, "get_profile", "{}");
}

void link_exchanges(World& w) {
    auto& api = *w.state->api_client;
    auto session = client::request_link_session(api);
    auto outcome = client::exchange_link_credentials(api, session ? session->link_token : "link-1",
                                                     session ? session->agent_secret : "agent-secret-1");
    if (outcome.kind == client::LinkExchangeOutcome::Kind::Credentials) {
        read_token(outcome.id_token);
        client::set_tokens(api, outcome.id_token, outcome.refresh_token);
    }
    client::register_device(api);
    client::register_agent(api);
}

// Four ticks of a fresh tracker, 5 s apart: its settings refreshes, and two polls of the session with
// what follows from them (adoption, the task's view, a sync and its answer, a stop, a recovery).
void tracker_ticks(World& w) {
    // In the private home, which is in memory: the progress file is synced to disk on every credit.
    test::TempDir dir(private_home());
    auto controller = test::controller_for(dir, w.state->api_client);
    test::SteppedClock clock;
    agent::TrackerEnv env;
    env.clock = clock.fn();
    env.sleep = [](agent::AgentController&) {};
    env.random = [] { return std::uint64_t{7}; };
    auto state = agent::make_tracker_state(clock.now);
    for (int tick = 0; tick < 4; ++tick) {
        agent::tracker_tick(*controller, state, env);
        clock.now += 5s;
    }
}

// The offline queue sent again: three batches of the signed-in member, each answer deciding whether its
// batch leaves the file, counts a refusal (set aside at the third) or stays with the rest.
void queue_flush(World& w) {
    test::TempDir dir(private_home());
    auto controller = test::controller_for(dir, w.state->api_client);
    std::string account;
    {
        std::lock_guard lock(w.state->api_client->mutex);
        account = client::token_user(w.state->api_client->id_token);
    }
    capture::ActivityMetrics metrics{.keystroke_count = 30, .distinct_key_count = 12, .mouse_distance_px = 1400,
                                     .active_seconds_in_window = 55};
    const queue::QueuedBatch batches[] = {
        {"session-1", {capture::UrlEvent{"https://github.com/orvane/agent", "Pull requests", 15}}, account, 0},
        {"session-1", {capture::AppEvent{"Code", "main.cpp", 15, std::nullopt, metrics}}, account, 2},
        {"session-1",
         {capture::ScreenshotEvent{"data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2Q==", "Code", "main.cpp", 64,
                                   std::nullopt, metrics}},
         account,
         0},
    };
    std::string lines;
    for (const auto& batch : batches) lines += queue::batch_line(batch) + "\n";
    test::write_file(controller->queue_file, lines);
    queue::flush_offline_queue(*controller);
}

const std::map<std::string_view, std::function<void(World&)>>& entries() {
    static const auto* table = [] {
        auto* t = new std::map<std::string_view, std::function<void(World&)>>;
        // Page commands with the arguments the page sends.
        const std::pair<const char*, const char*> commands[] = {
            {"get_session", "{}"},
            {"get_monitoring_notice", "{}"},
            {"acknowledge_monitoring_notice", R"({"noticeVersion":"2024-06"})"},
            {"get_task_time_tracking", R"({"taskId":"task-demo-1"})"},
            {"start_task_session", R"({"taskId":"task-demo-1"})"},
            {"start_project_session", R"({"projectId":"proj-website"})"},
            {"stop_session", R"({"stopNote":"Done for today"})"},
            {"get_dashboard_summary", "{}"},
            {"get_member_profile", "{}"},
            {"set_member_timezone", R"({"timezone":"Europe/Berlin"})"},
            {"list_projects", "{}"},
            {"get_project_budget_status", R"({"projectId":"proj-website"})"},
            {"get_project_app_breakdown", R"({"projectId":"proj-website"})"},
            {"list_tasks", R"({"projectId":"proj-website"})"},
            {"create_task", R"({"projectId":"proj-website","title":"Write the report","estimateHours":1.5,)"
                            R"("description":"Quarterly","priority":"high","dueDate":"2024-05-31"})"},
            {"get_task_detail", R"({"taskId":"task-demo-1"})"},
            {"get_my_screenshots", R"({"limit":12,"projectId":"proj-website"})"},
            {"get_screenshot_image", R"({"screenshotId":"shot-demo-1"})"},
            {"get_agent_workspace", "{}"},
            {"get_member_limits", R"({"projectId":"proj-website"})"},
            {"create_time_entry", R"({"memberId":"","projectId":"proj-website","taskId":"task-demo-1","date":"2024-05-02",)"
                                  R"("durationSeconds":3600,"description":"Review"})"},
            {"request_time_off", R"({"policyId":"policy-vacation","startDate":"2024-06-03","endDate":"2024-06-05",)"
                                 R"("note":"Trip"})"},
            {"submit_timesheet", R"({"periodStart":"2024-04-29","periodEnd":"2024-05-05"})"},
        };
        for (const auto& command : commands)
            t->emplace(command.first, [command](World& w) { run_command(w, command.first, command.second); });
        t->emplace("sign_in", sign_in_exchanges);
        t->emplace("sign_up", sign_up_exchanges);
        t->emplace("refresh", refresh_exchanges);
        t->emplace("link", link_exchanges);
        t->emplace("tracker", tracker_ticks);
        t->emplace("queue_flush", queue_flush);
        return t;
    }();
    return *table;
}

// Each input starts from the same signed-in client: a fresh token, no device credential, no cached key.
void reset_client(World& w) {
    auto& api = *w.state->api_client;
    std::lock_guard lock(api.mutex);
    api.id_token = w.id_token;
    api.refresh_token = w.refresh_token;
    api.device_id.reset();
    api.agent_secret.reset();
    api.identity.web_api_key.reset();
    api.last_refresh = client::RefreshOutcome::Ok;
}

// The seeds of the corpus: every entry run once against the fake service with its demo data (already
// running at 127.0.0.1:port), its answers kept as the entry's input in `folder`. The order leaves the demo
// member's state as the next entry wants it: signed in, the notice acknowledged, a session open while the
// tracker ticks, stopped at the end.
void record_seeds(World& w, std::uint16_t port, const std::string& folder) {
    w.server.forward_to(port);
    {
        auto& api = *w.state->api_client;
        auto key = client::fetch_web_api_key(api.identity);
        auto signed_in = key ? client::password_sign_in(api.identity, *key, "demo@orvane.test", "orvane-demo")
                             : std::variant<client::IdentityTokens, client::PasswordSignInFailure>(
                                   client::PasswordSignInFailure::Unreachable);
        auto* tokens = std::get_if<client::IdentityTokens>(&signed_in);
        if (!tokens) fail("the demo member could not sign in");
        w.id_token = tokens->id_token;
        w.refresh_token = tokens->refresh_token;
    }
    w.server.take_recorded();
    std::vector<std::string_view> order = {"sign_in", "sign_up", "refresh", "link", "get_monitoring_notice",
                                           "acknowledge_monitoring_notice", "start_task_session", "get_session",
                                           "tracker"};
    for (const auto& [name, run] : entries())
        if (std::find(order.begin(), order.end(), name) == order.end() && name != "stop_session") order.push_back(name);
    order.push_back("stop_session");
    for (std::string_view name : order) {
        reset_client(w);
        entries().at(name)(w);
        test::write_file(folder + "/" + std::string(name), std::string(name) + "\n" +
                                                              join_answers(w.server.take_recorded()));
    }
}

}  // namespace
}  // namespace ov::fuzz

// With ORVANE_FUZZ_SEED_SERVICE (the fake service's port) and ORVANE_FUZZ_SEED_FOLDER set, writes the seeds
// of the corpus and ends.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace ov::fuzz;
    const char* port = std::getenv("ORVANE_FUZZ_SEED_SERVICE");
    const char* folder = std::getenv("ORVANE_FUZZ_SEED_FOLDER");
    if (port && folder) {
        record_seeds(world(), static_cast<std::uint16_t>(std::atoi(port)), folder);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ov::fuzz;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t line_end = input.find('\n');
    if (line_end == std::string_view::npos) return -1;
    auto entry = entries().find(input.substr(0, line_end));
    if (entry == entries().end()) return -1;
    World& w = world();
    reset_client(w);
    w.server.serve(split_answers(input.substr(line_end + 1)));
    entry->second(w);
    return 0;
}
