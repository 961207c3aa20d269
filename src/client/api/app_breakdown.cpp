#include "client/api/app_breakdown.h"

#include <limits>
#include <optional>

#include "client/api/view_answer.h"
#include "client/http.h"

namespace ov::client {

namespace {

std::optional<ProjectAppTime> app_item(const nlohmann::json& item) {
    if (!item.is_object()) return std::nullopt;
    ProjectAppTime app;
    if (const auto* name = json_member(item, "appName")) {
        if (!name->is_string()) return std::nullopt;
        app.app_name = name->get<std::string>();
    }
    if (const auto* seconds = json_member(item, "totalSeconds")) {
        auto count = json_count(*seconds);
        if (!count) return std::nullopt;
        app.total_seconds = *count;
    }
    return app;
}

// Saturates instead of wrapping, so a huge figure never reads as a small one.
std::uint64_t add_seconds(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

ProjectAppBreakdown from_items(const nlohmann::json& items) {
    ProjectAppBreakdown out;
    for (const auto& item : items) {
        auto app = app_item(item);
        if (!app) continue;
        out.total_seconds = add_seconds(out.total_seconds, app->total_seconds);
        out.apps.push_back(std::move(*app));
    }
    out.shown_seconds = out.total_seconds;
    out.app_count = static_cast<std::uint32_t>(std::min<std::size_t>(out.apps.size(), 0xFFFFFFFFu));
    return out;
}

std::optional<ProjectAppBreakdown> from_object(const nlohmann::json& data) {
    ProjectAppBreakdown out;
    if (const auto* apps = json_member(data, "apps")) {
        if (!apps->is_array()) return std::nullopt;
        for (const auto& item : *apps) {
            auto app = app_item(item);
            if (!app) return std::nullopt;
            out.apps.push_back(std::move(*app));
        }
    }
    for (auto [key, target] : {std::pair{"totalSeconds", &out.total_seconds}, std::pair{"shownSeconds", &out.shown_seconds}}) {
        if (const auto* value = json_member(data, key)) {
            auto count = json_count(*value);
            if (!count) return std::nullopt;
            *target = *count;
        }
    }
    if (const auto* value = json_member(data, "appCount")) {
        auto count = json_count(*value);
        if (!count || *count > 0xFFFFFFFFu) return std::nullopt;
        out.app_count = static_cast<std::uint32_t>(*count);
    }
    return out;
}

}  // namespace

ProjectAppBreakdown project_app_breakdown_from(const nlohmann::json& data) {
    if (data.is_array()) return from_items(data);
    if (data.is_object()) return from_object(data).value_or(ProjectAppBreakdown{});
    return {};
}

nlohmann::ordered_json project_app_breakdown_json(const ProjectAppBreakdown& b) {
    nlohmann::ordered_json apps = nlohmann::ordered_json::array();
    for (const auto& app : b.apps)
        apps.push_back(nlohmann::ordered_json{{"appName", app.app_name}, {"totalSeconds", app.total_seconds}});
    return nlohmann::ordered_json{{"apps", std::move(apps)},
                                  {"totalSeconds", b.total_seconds},
                                  {"appCount", b.app_count},
                                  {"shownSeconds", b.shown_seconds}};
}

}  // namespace ov::client
