#include "client/api/screenshots.h"

#include "client/api/frame.h"
#include "client/http.h"

namespace ov::client {

namespace {

std::optional<ScreenshotRef> screenshot_ref(const nlohmann::json& item) {
    if (!item.is_object()) return std::nullopt;
    ScreenshotRef ref;
    if (const auto* id = json_member(item, "id")) {
        if (!id->is_string()) return std::nullopt;
        ref.id = id->get<std::string>();
    }
    if (const auto* at = json_member(item, "capturedAt")) {
        if (at->is_string()) ref.captured_at = at->get<std::string>();
        else if (!at->is_null()) return std::nullopt;
    }
    return ref;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<ScreenshotRef> screenshot_refs_from(const nlohmann::json& data) {
    std::vector<ScreenshotRef> refs;
    if (!data.is_array()) return refs;
    for (const auto& item : data)
        if (auto ref = screenshot_ref(item)) refs.push_back(std::move(*ref));
    return refs;
}

nlohmann::ordered_json screenshot_refs_json(const std::vector<ScreenshotRef>& refs) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& ref : refs)
        list.push_back(nlohmann::ordered_json{
            {"id", ref.id}, {"capturedAt", ref.captured_at ? nlohmann::ordered_json(*ref.captured_at) : nullptr}});
    return list;
}

std::string my_screenshots_path(std::uint32_t limit, const std::optional<std::string>& project_id) {
    std::string path = "/api/activity/my-screenshots?limit=" + std::to_string(limit);
    if (project_id && !project_id->empty()) path += "&projectId=" + encode_component(*project_id);
    return path;
}

bool is_image_data_url(std::string_view text) {
    constexpr std::string_view kPrefix = "data:image/";
    if (text.size() <= kPrefix.size()) return false;
    for (std::size_t i = 0; i < kPrefix.size(); ++i)
        if (ascii_lower(text[i]) != kPrefix[i]) return false;
    std::size_t at = kPrefix.size();
    while (at < text.size() && (is_ascii_alnum(text[at]) || text[at] == '+' || text[at] == '-' || text[at] == '.'))
        ++at;
    return at > kPrefix.size() && at < text.size() && (text[at] == ';' || text[at] == ',');
}

std::string fetch_screenshot_image(ApiClient& api, const std::string& screenshot_id) {
    auto answer = get_json(api, "/api/activity/screenshot/" + encode_component(screenshot_id));
    auto* got = std::get_if<GetAnswer>(&answer);
    if (!got || !got->body) return "";
    const auto* data = json_member(*got->body, "data");
    const std::string* image = data ? json_string(*data, "imageData") : nullptr;
    if (!image || !is_image_data_url(*image)) return "";
    return *image;
}

}  // namespace ov::client
