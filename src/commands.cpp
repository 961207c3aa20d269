#include "commands.h"

#include <cstdint>
#include <limits>

#include "client/turns.h"
#include "log.h"
#include "preferences.h"

namespace ov {

namespace {

constexpr const char* kTarget = "orvane_agent_lib";

using K = ArgKind;

constexpr ArgSpec kNoArgs[] = {{"", K::Text}};  // never read: spans below take zero of it
constexpr ArgSpec kTrayStatus[] = {{"label", K::Text}, {"tracking", K::Boolean}, {"paused", K::Boolean},
                                   {"sessionOpen", K::Boolean}};
constexpr ArgSpec kPreferences[] = {{"preferences", K::Preferences}};
constexpr ArgSpec kHint[] = {{"hint", K::OptionalText}};
constexpr ArgSpec kEmailPassword[] = {{"email", K::Text}, {"password", K::Text}};
constexpr ArgSpec kSignUp[] = {{"email", K::Text},     {"password", K::Text}, {"firstName", K::Text},
                               {"lastName", K::Text},  {"phone", K::Text}};
constexpr ArgSpec kEmail[] = {{"email", K::Text}};
constexpr ArgSpec kTaskId[] = {{"taskId", K::Text}};
constexpr ArgSpec kProjectId[] = {{"projectId", K::Text}};
constexpr ArgSpec kStopNote[] = {{"stopNote", K::OptionalText}};
constexpr ArgSpec kNoticeVersion[] = {{"noticeVersion", K::Text}};
constexpr ArgSpec kTimezone[] = {{"timezone", K::Text}};
constexpr ArgSpec kOptionalProjectId[] = {{"projectId", K::OptionalText}};
constexpr ArgSpec kCreateTask[] = {{"projectId", K::Text},         {"title", K::Text},
                                   {"estimateHours", K::OptionalNumber}, {"description", K::OptionalText},
                                   {"priority", K::OptionalText},  {"dueDate", K::OptionalText}};
constexpr ArgSpec kScreenshots[] = {{"limit", K::OptionalU32}, {"projectId", K::OptionalText}};
constexpr ArgSpec kScreenshotId[] = {{"screenshotId", K::Text}};
constexpr ArgSpec kTimeEntry[] = {{"memberId", K::Text}, {"projectId", K::Text}, {"taskId", K::OptionalText},
                                  {"date", K::Text},     {"durationSeconds", K::Int64}, {"description", K::Text}};
constexpr ArgSpec kTimeOff[] = {{"policyId", K::Text}, {"startDate", K::Text}, {"endDate", K::Text}, {"note", K::Text}};
constexpr ArgSpec kTimesheet[] = {{"periodStart", K::Text}, {"periodEnd", K::Text}};

constexpr std::span<const ArgSpec> none() { return std::span<const ArgSpec>(kNoArgs, 0); }

const CommandSpec kCommands[] = {
    {"get_status", Runs::AtOnce, Reads::State, none()},
    {"get_version", Runs::AtOnce, Reads::Nothing, none()},
    {"open_web_app", Runs::AtOnce, Reads::State, none()},
    {"minimize_current", Runs::AtOnce, Reads::Window, none()},
    {"set_tray_status", Runs::AtOnce, Reads::TrayItems, kTrayStatus},
    {"close_window", Runs::AtOnce, Reads::WindowThenState, none()},
    {"get_profile", Runs::AtOnce, Reads::State, none()},
    {"get_app_settings", Runs::AtOnce, Reads::State, none()},
    {"save_preferences", Runs::AtOnce, Reads::State, kPreferences},
    {"open_log_file", Runs::Job, Reads::State, none()},
    {"sign_in", Runs::Job, Reads::State, kHint},
    {"sign_in_with_password", Runs::Job, Reads::State, kEmailPassword},
    {"sign_up_with_password", Runs::Job, Reads::State, kSignUp},
    {"send_password_reset", Runs::Job, Reads::State, kEmail},
    {"sign_out", Runs::Job, Reads::State, none()},
    {"get_link_status", Runs::Read, Reads::State, none()},
    {"reconnect", Runs::Job, Reads::State, none()},
    {"get_connection_state", Runs::Read, Reads::State, none()},
    {"start_task_session", Runs::Job, Reads::State, kTaskId},
    {"start_project_session", Runs::Job, Reads::State, kProjectId},
    {"pause_session", Runs::Job, Reads::State, none()},
    {"resume_session", Runs::Job, Reads::State, none()},
    {"stop_session", Runs::Job, Reads::State, kStopNote},
    {"is_session_paused", Runs::Job, Reads::State, none()},
    {"get_session", Runs::Read, Reads::State, none()},
    {"get_monitoring_notice", Runs::Read, Reads::State, none()},
    {"acknowledge_monitoring_notice", Runs::Job, Reads::State, kNoticeVersion},
    {"get_dashboard_summary", Runs::Read, Reads::State, none()},
    {"get_member_profile", Runs::Read, Reads::State, none()},
    {"set_member_timezone", Runs::Job, Reads::State, kTimezone},
    {"list_projects", Runs::Read, Reads::State, none()},
    {"get_project_budget_status", Runs::Read, Reads::State, kProjectId},
    {"get_project_app_breakdown", Runs::Read, Reads::State, kProjectId},
    {"list_tasks", Runs::Read, Reads::State, kOptionalProjectId},
    {"create_task", Runs::Job, Reads::State, kCreateTask},
    {"get_task_detail", Runs::Read, Reads::State, kTaskId},
    {"get_task_time_tracking", Runs::Read, Reads::State, kTaskId},
    {"get_my_screenshots", Runs::Read, Reads::State, kScreenshots},
    {"get_screenshot_image", Runs::Read, Reads::State, kScreenshotId},
    {"get_agent_workspace", Runs::Read, Reads::State, none()},
    {"get_member_limits", Runs::Read, Reads::State, kOptionalProjectId},
    {"create_time_entry", Runs::Job, Reads::State, kTimeEntry},
    {"request_time_off", Runs::Job, Reads::State, kTimeOff},
    {"submit_timesheet", Runs::Job, Reads::State, kTimesheet},
};

bool is_optional(ArgKind kind) {
    return kind == ArgKind::OptionalText || kind == ArgKind::OptionalU32 || kind == ArgKind::OptionalNumber;
}

// Checks one argument and writes what the body reads; answers the problem when the value is not of its kind.
std::optional<std::string> check_kind(ArgKind kind, const Json* value, Json& out) {
    if (is_optional(kind) && (value == nullptr || value->is_null())) {
        out = nullptr;
        return std::nullopt;
    }
    if (value == nullptr) return std::string("missing required key");
    auto expected = [&](const char* what) { return format("expected {}, found {}", what, value->type_name()); };
    switch (kind) {
        case ArgKind::Text:
        case ArgKind::OptionalText:
            if (!value->is_string()) return expected("a string");
            break;
        case ArgKind::Boolean:
            if (!value->is_boolean()) return expected("a boolean");
            break;
        case ArgKind::Int64:
            if (!value->is_number_integer()) return expected("an integer");
            if (value->is_number_unsigned() &&
                value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::string("integer out of the signed 64-bit range");
            break;
        case ArgKind::OptionalU32:
            if (!value->is_number_integer()) return expected("an integer");
            if (value->is_number_unsigned() ? value->get<std::uint64_t>() > 4294967295ULL : value->get<std::int64_t>() < 0)
                return std::string("integer out of the range 0 to 4294967295");
            break;
        case ArgKind::OptionalNumber:
            if (!value->is_number()) return expected("a number");
            break;
        case ArgKind::Preferences: {
            if (!value->is_object()) return expected("an object");
            auto prefs = preferences_from_text(value->dump());
            if (!prefs) return std::string("expected preferences with members of the right types");
            out = Json::parse(preferences_to_text(*prefs));
            return std::nullopt;
        }
    }
    out = *value;
    return std::nullopt;
}

Outcome run_body(const CommandBody& body, CommandContext& context, std::string_view failure) {
    try {
        return body(context);
    } catch (const std::exception& e) {
        OV_ERROR(kTarget, "Command {} failed: {}", context.name, e.what());
    } catch (...) {
        OV_ERROR(kTarget, "Command {} failed", context.name);
    }
    return Outcome::reject(std::string(failure));
}

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
    for (const auto& spec : kCommands)
        if (spec.name.size() == name.size() && spec.name == name) return &spec;
    return nullptr;
}

std::variant<Json, std::string> read_args(const CommandSpec& spec, const Json& given) {
    Json out = Json::object();
    for (const auto& arg : spec.args) {
        const Json* value = nullptr;
        if (given.is_object()) {
            auto it = given.find(arg.key);
            if (it != given.end()) value = &*it;
        }
        Json read;
        if (auto problem = check_kind(arg.kind, value, read))
            return shell::argument_error(spec.name, arg.key, *problem);
        out[std::string(arg.key)] = std::move(read);
    }
    return out;
}

std::string not_available_error(std::string_view command) { return format("{} is not available yet", command); }

bool dispatch_command(Dispatcher& dispatcher, Invocation invocation) {
    const CommandSpec* spec = find_command(invocation.name);
    if (!spec) return false;
    auto& respond = invocation.respond;

    CommandContext context;
    context.name = spec->name;
    context.window = invocation.window;
    switch (spec->reads) {
        case Reads::Nothing: break;
        case Reads::Window:
        case Reads::WindowThenState:
            if (context.window.empty()) {
                respond(Outcome::reject(format("command {} needs a calling window", spec->name)));
                return true;
            }
            if (spec->reads == Reads::Window) break;
            [[fallthrough]];
        case Reads::State:
            if (!dispatcher.state) {
                respond(Outcome::reject(shell::state_error(spec->name, "AppState")));
                return true;
            }
            context.state = dispatcher.state;
            break;
        case Reads::TrayItems:
            if (!dispatcher.tray_items) {
                respond(Outcome::reject(shell::state_error(spec->name, "TrayItems")));
                return true;
            }
            context.tray_items = dispatcher.tray_items;
            break;
    }

    auto args = read_args(*spec, invocation.args);
    if (auto* error = std::get_if<std::string>(&args)) {
        respond(Outcome::reject(*error));
        return true;
    }
    context.args = std::get<Json>(std::move(args));

    auto found = dispatcher.bodies.find(spec->name);
    if (found == dispatcher.bodies.end() || !found->second) {
        respond(Outcome::reject(not_available_error(spec->name)));
        return true;
    }
    CommandBody body = found->second;

    if (spec->runs == Runs::AtOnce) {
        context.window_ops = dispatcher.window_ops;
        context.shutdown = dispatcher.shutdown;
        respond(run_body(body, context, format("command {} failed", spec->name)));
        return true;
    }

    // The job holds its own state handle until it has answered; nothing waits for it here.
    bool started = dispatcher.pool->submit([body, context, respond, read = spec->runs == Runs::Read]() mutable {
        Outcome outcome;
        {
            // A page read takes its place in the reads' lane, and gives it up before it answers: the page's next
            // read never waits for this one's answer to be delivered.
            std::optional<client::ReadTurn> turn;
            if (read) turn.emplace(*context.state->api_client);
            outcome = run_body(body, context, "blocking command task panicked");
        }
        respond(std::move(outcome));
    });
    if (!started) respond(Outcome::reject(format("no worker thread could be started for {}", spec->name)));
    return true;
}

}  // namespace ov
