// The fake service's workspace views (task detail, member profile, workspace summary, app breakdown,
// screenshots) and the member's own writes (time entries, time off, timesheets), with the demo member's data.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <set>

#include <httplib.h>
#include <jpeglib.h>

#include "support/fake_service.h"

namespace ov::test {

struct FakeService::Views {
    struct PerMember {
        std::map<std::string, std::pair<nlohmann::json, nlohmann::json>> tasks;  // id -> (data, subtasks)
        std::optional<nlohmann::json> details;
        std::optional<nlohmann::json> workspace;
        std::map<std::string, nlohmann::json> breakdowns;  // project id -> "data"
        std::vector<nlohmann::json> screenshots;
        std::set<std::pair<std::string, std::string>> submitted_periods;
    };
    std::mutex mutex;  // guards everything below
    std::map<std::string, PerMember> members;
    std::map<std::string, std::vector<nlohmann::json>> writes;  // path -> accepted {"memberId", "body"}
};

namespace {

Answer error_answer(int status, const std::string& message) { return Answer::json(status, {{"error", message}}); }

std::string decoded(const std::string& segment) { return httplib::detail::decode_url(segment, false); }

const nlohmann::json* string_member(const nlohmann::json& body, const char* key) {
    if (!body.is_object()) return nullptr;
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? &*it : nullptr;
}

bool known_policy(const std::optional<nlohmann::json>& workspace, const std::string& policy_id) {
    if (!workspace) return false;
    auto policies = workspace->value("/self/timeOff"_json_pointer, nlohmann::json::array());
    for (const auto& policy : policies)
        if (policy.is_object() && policy.value("policyId", "") == policy_id) return true;
    return false;
}

}  // namespace

void FakeService::set_task_detail(const std::string& member_id, const std::string& task_id, nlohmann::json data,
                                  nlohmann::json subtasks) {
    std::lock_guard lock(views_->mutex);
    views_->members[member_id].tasks[task_id] = {std::move(data), std::move(subtasks)};
}

void FakeService::set_member_details(const std::string& member_id, nlohmann::json details) {
    std::lock_guard lock(views_->mutex);
    views_->members[member_id].details = std::move(details);
}

void FakeService::set_workspace(const std::string& member_id, nlohmann::json data) {
    std::lock_guard lock(views_->mutex);
    views_->members[member_id].workspace = std::move(data);
}

void FakeService::set_app_breakdown(const std::string& member_id, const std::string& project_id, nlohmann::json data) {
    std::lock_guard lock(views_->mutex);
    views_->members[member_id].breakdowns[project_id] = std::move(data);
}

void FakeService::add_screenshot(const std::string& member_id, nlohmann::json screenshot) {
    std::lock_guard lock(views_->mutex);
    views_->members[member_id].screenshots.push_back(std::move(screenshot));
}

std::vector<nlohmann::json> FakeService::accepted_writes(const std::string& path) const {
    std::lock_guard lock(views_->mutex);
    auto it = views_->writes.find(path);
    return it == views_->writes.end() ? std::vector<nlohmann::json>{} : it->second;
}

void FakeService::install_view_routes() {
    views_ = std::make_shared<Views>();
    auto views = views_;
    auto unauthorized = [] { return error_answer(401, "Unauthorized"); };

    auto task_route = [this, views, unauthorized](bool subtasks) {
        return [this, views, unauthorized, subtasks](const RecordedRequest& r, const std::vector<std::string>& groups) {
            auto member = bearer_member(r);
            if (!member) return unauthorized();
            std::lock_guard lock(views->mutex);
            auto& tasks = views->members[*member].tasks;
            auto it = tasks.find(decoded(groups.at(0)));
            if (it == tasks.end()) return error_answer(404, "Task not found");
            return Answer::json(200, {{"data", subtasks ? it->second.second : it->second.first}});
        };
    };
    route("GET", "/api/tasks/([^/]+)", task_route(false));
    route("GET", "/api/tasks/([^/]+)/subtasks", task_route(true));

    route("GET", "/api/members/current", [this, views, unauthorized](const RecordedRequest& r, auto&) {
        auto member = bearer_member(r);
        if (!member) return unauthorized();
        nlohmann::json data;
        {
            std::lock_guard lock(views->mutex);
            data = views->members[*member].details.value_or(nlohmann::json::object());
        }
        std::lock_guard lock(mutex_);
        const auto& m = members_.at(*member);
        data["name"] = m.first_name + (m.first_name.empty() || m.last_name.empty() ? "" : " ") + m.last_name;
        data["email"] = m.email;
        data["phone"] = m.phone;
        data["timezone"] = m.timezone;
        return Answer::json(200, {{"data", data}});
    });

    route("GET", "/api/activity/workspace", [this, views, unauthorized](const RecordedRequest& r, auto&) {
        auto member = bearer_member(r);
        if (!member) return unauthorized();
        std::lock_guard lock(views->mutex);
        const auto& workspace = views->members[*member].workspace;
        if (!workspace) return error_answer(404, "No workspace");
        return Answer::json(200, {{"data", *workspace}});
    });

    route("GET", "/api/activity/project-app-breakdown", [this, views, unauthorized](const RecordedRequest& r, auto&) {
        auto member = bearer_member(r);
        if (!member) return unauthorized();
        std::lock_guard lock(views->mutex);
        const auto& breakdowns = views->members[*member].breakdowns;
        auto it = breakdowns.find(r.param("projectId").value_or(""));
        if (it == breakdowns.end()) return error_answer(404, "Project not found");
        return Answer::json(200, {{"data", it->second}});
    });

    route("GET", "/api/activity/my-screenshots", [this, views, unauthorized](const RecordedRequest& r, auto&) {
        auto member = bearer_member(r);
        if (!member) return unauthorized();
        auto limit_text = r.param("limit").value_or("12");
        std::size_t limit = 0;
        try {
            limit = std::stoul(limit_text);
        } catch (const std::exception&) {
            return error_answer(400, "Invalid limit");
        }
        auto project = r.param("projectId");
        std::vector<nlohmann::json> shots;
        {
            std::lock_guard lock(views->mutex);
            shots = views->members[*member].screenshots;
        }
        std::stable_sort(shots.begin(), shots.end(), [](const auto& a, const auto& b) {
            return a.value("capturedAt", "") > b.value("capturedAt", "");
        });
        nlohmann::json list = nlohmann::json::array();
        for (const auto& shot : shots) {
            if (list.size() >= limit) break;
            if (project && shot.value("projectId", "") != *project) continue;
            list.push_back({{"id", shot["id"]}, {"capturedAt", shot["capturedAt"]}, {"projectId", shot["projectId"]}});
        }
        return Answer::json(200, {{"data", list}});
    });

    route("GET", "/api/activity/screenshot/([^/]*)",
          [this, views, unauthorized](const RecordedRequest& r, const std::vector<std::string>& groups) {
              auto member = bearer_member(r);
              if (!member) return unauthorized();
              std::string id = decoded(groups.at(0));
              std::lock_guard lock(views->mutex);
              for (const auto& shot : views->members[*member].screenshots)
                  if (shot.value("id", "") == id)
                      return Answer::json(200, {{"data", {{"id", id},
                                                          {"capturedAt", shot["capturedAt"]},
                                                          {"imageData", shot["imageData"]}}}});
              return error_answer(404, "Screenshot not found");
          });

    // The writes: each judged as the service would, then kept for tests to read.
    using Judge = std::function<std::optional<Answer>(Views::PerMember&, const nlohmann::json&)>;
    auto write_route = [this, views, unauthorized](const std::string& path, Judge judge) {
        route("POST", path, [this, views, unauthorized, path, judge](const RecordedRequest& r, auto&) {
            auto member = bearer_member(r);
            if (!member) return unauthorized();
            nlohmann::json body = r.json();
            std::lock_guard lock(views->mutex);
            if (auto refusal = judge(views->members[*member], body)) return *refusal;
            views->writes[path].push_back({{"memberId", *member}, {"body", body}});
            return Answer::json(201, {{"data", {{"accepted", true}}}});
        });
    };
    write_route("/api/time-entries", [](Views::PerMember&, const nlohmann::json& body) -> std::optional<Answer> {
        const auto* date = string_member(body, "date");
        if (!date || date->get<std::string>().empty()) return error_answer(400, "Date is required");
        auto duration = body.is_object() ? body.find("duration") : body.end();
        if (duration == body.end() || !duration->is_number_integer() || duration->get<std::int64_t>() <= 0)
            return error_answer(400, "Duration must be more than zero");
        return std::nullopt;
    });
    write_route("/api/time-off/requests", [](Views::PerMember& m, const nlohmann::json& body) -> std::optional<Answer> {
        const auto* policy = string_member(body, "policyId");
        if (!policy || !known_policy(m.workspace, policy->get<std::string>())) return error_answer(400, "Unknown policy");
        return std::nullopt;
    });
    write_route("/api/timesheets/submit", [](Views::PerMember& m, const nlohmann::json& body) -> std::optional<Answer> {
        const auto* start = string_member(body, "periodStart");
        const auto* end = string_member(body, "periodEnd");
        if (!start || !end) return error_answer(400, "Period is required");
        if (!m.submitted_periods.insert({start->get<std::string>(), end->get<std::string>()}).second)
            return error_answer(409, "This period is already submitted");
        return std::nullopt;
    });
}

namespace {

std::string base64(std::string_view bytes) {
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 0x3F]);
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(v >> 18) & 0x3F]);
        out.push_back(kAlphabet[(v >> 12) & 0x3F]);
        out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

// One channel of a colour of the hue wheel (0-359) at full saturation, scaled by `light` (0-1).
unsigned char hue_channel(double hue, double light) {
    double h = std::fmod(hue, 360.0) / 60.0;
    double c = 1.0 - std::fabs(std::fmod(h, 2.0) - 1.0);
    double v = h < 1 || h >= 5 ? 1.0 : (h < 2 || h >= 4 ? c : 0.0);
    return static_cast<unsigned char>(std::lround(255.0 * v * light));
}

// A small picture of a gradient in one hue, dark at the left edge and bright at the right.
std::string gradient_jpeg(double hue) {
    constexpr int kWidth = 160, kHeight = 100;
    std::vector<unsigned char> row(kWidth * 3);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = kWidth;
    info.image_height = kHeight;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 80, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        double shade = 0.6 + 0.4 * info.next_scanline / kHeight;
        for (int x = 0; x < kWidth; ++x) {
            double light = shade * (0.25 + 0.75 * x / (kWidth - 1));
            row[x * 3] = hue_channel(hue, light);
            row[x * 3 + 1] = hue_channel(hue + 240.0, light);
            row[x * 3 + 2] = hue_channel(hue + 120.0, light);
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return bytes;
}

std::string utc_text(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

void seed_view_demo_data(FakeService& service, const std::string& member_id) {
    using nlohmann::json;
    // Every listed task has its detail, under the title and status the list shows. Due dates come as the
    // service writes them, a time or a date, under either spelling.
    struct Detail {
        const char* id;
        const char* description;
        const char* priority;
        const char* due_key;
        const char* due;
        std::vector<std::pair<const char*, bool>> subtasks;  // title, completed
    };
    const Detail details[] = {
        {"task-demo-1", "The first screen of the new site: headline, product picture and the sign-up button.", "high",
         "due_date", "2026-12-18T17:00:00Z", {{"Headline and copy", true}, {"Product picture", false}, {"Sign-up button", false}}},
        {"task-demo-2", "Three short welcome messages for the first run, read through by support.", "medium", "dueDate",
         "2026-12-22", {}},
        {"task-demo-3", "The app closes at start when a saved sign-in has expired.", "urgent", "due_date",
         "2026-12-16", {{"Reproduce on Android 14", true}, {"Refresh the sign-in before use", false}, {"Test build", false}}},
        {"task-demo-4", "Members choose which reminders reach their phone.", "medium", "dueDate", "2026-12-20",
         {{"Settings screen", true}, {"Keep the choice with the profile", true}}},
        {"task-demo-5", "The plans and prices of three competitors side by side.", "low", "dueDate", "", {}},
        {"task-demo-6", "Clean notes of the five customer interviews, one page each.", "low", "due_date",
         "2027-01-08T12:00:00Z", {{"Interviews 1-3", true}, {"Interviews 4-5", false}}},
        {"task-demo-7", "The invoices of the old system as one file for the accountant.", "medium", "dueDate",
         "2026-12-30", {}},
        {"task-demo-8", "Page views and sign-ups on the team's dashboard.", "medium", "due_date", "2026-12-01",
         {{"Tracking snippet", true}, {"Dashboard", true}}},
    };
    int subtask_number = 0;
    for (const auto& task : service.tasks()) {
        std::string id = task.value("id", "");
        auto detail = std::find_if(std::begin(details), std::end(details), [&](const Detail& d) { return id == d.id; });
        if (detail == std::end(details)) continue;
        json data = {{"id", id},
                     {"title", task.value("title", "")},
                     {"description", detail->description},
                     {"status", task.value("status", "")},
                     {"priority", detail->priority}};
        if (*detail->due) data[detail->due_key] = detail->due;
        json subtasks = json::array();
        for (const auto& [title, completed] : detail->subtasks)
            subtasks.push_back({{"id", "subtask-demo-" + std::to_string(++subtask_number)}, {"title", title},
                                {"completed", completed}});
        service.set_task_detail(member_id, id, std::move(data), std::move(subtasks));
    }

    service.set_member_details(member_id, {{"avatarUrl", ""},
                                           {"role", "member"},
                                           {"role_name", "Team Lead"},
                                           {"status", "active"},
                                           {"dateAdded", "2024-03-04"},
                                           {"teams", 1}});
    service.set_workspace(
        member_id,
        {{"self", {{"timeOff", json::array({{{"policyId", "policy-vacation"}, {"policyName", "Vacation"},
                                             {"balanceDays", 12.5}, {"entitlementDays", 25}},
                                            {{"policyId", "policy-sick"}, {"policyName", "Sick leave"},
                                             {"balanceDays", 8}, {"entitlementDays", 10}}})},
                   {"timesheet", {{"periodStart", "2026-12-07"}, {"periodEnd", "2026-12-13"},
                                  {"status", "approved"}, {"totalHours", 38.5}}},
                   {"earnings", {{"currency", "EUR"}, {"hourlyRate", 42}, {"weekAmount", 1281}, {"monthAmount", 5124.5}}}}},
         {"team", {{"teamCount", 3},
                   {"members", json::array({{{"memberId", member_id}, {"name", "Demo Member"}, {"trackingNow", true},
                                             {"onBreak", false}, {"activeSecondsToday", 9000}},
                                            {{"memberId", "member-demo-ana"}, {"name", "Ana Costa"}, {"trackingNow", false},
                                             {"onBreak", true}, {"activeSecondsToday", 6300}},
                                            {{"memberId", "member-demo-li"}, {"name", "Li Wei"}, {"trackingNow", false},
                                             {"onBreak", false}, {"activeSecondsToday", 0}}})},
                   {"trackingNowCount", 1},
                   {"notStartedCount", 1},
                   {"totalActiveSecondsToday", 15300}}},
         {"approvals", {{"pendingCount", 2}}},
         {"pulse", {{"totalActiveSecondsToday", 61200}, {"trackingNowCount", 4}, {"membersWorkedTodayCount", 7}}},
         {"capabilities", {{"canLogManualTime", true}}}});

    // One project answers its applications as a list, the other as the service's ready-made totals.
    service.set_app_breakdown(member_id, "proj-website",
                              json::array({{{"appName", "Figma"}, {"totalSeconds", 7200}},
                                           {{"appName", "Firefox"}, {"totalSeconds", 3600}},
                                           {{"appName", "Slack"}, {"totalSeconds", 900}}}));
    service.set_app_breakdown(member_id, "proj-mobile",
                              {{"apps", json::array({{{"appName", "Visual Studio Code"}, {"totalSeconds", 5400}},
                                                     {{"appName", "Terminal"}, {"totalSeconds", 1800}}})},
                               {"totalSeconds", 8100},
                               {"appCount", 3},
                               {"shownSeconds", 7200}});

    std::time_t now = std::time(nullptr);
    for (int i = 0; i < 12; ++i) {
        // Three or four a day over the last days, hours apart.
        std::time_t at = now - static_cast<std::time_t>(i) * 7 * 3600 - 600;
        service.add_screenshot(member_id, {{"id", "shot-demo-" + std::to_string(i + 1)},
                                           {"capturedAt", utc_text(at)},
                                           {"projectId", i % 2 == 0 ? "proj-website" : "proj-mobile"},
                                           {"imageData", "data:image/jpeg;base64," + base64(gradient_jpeg(i * 30.0))}});
    }
}

}  // namespace ov::test
