// The member's screenshots on the service: the list of references ("/api/activity/my-screenshots") and one
// picture ("/api/activity/screenshot/{id}").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/api/root.h"

namespace ov::client {

inline constexpr std::uint32_t kDefaultScreenshotLimit = 12;

struct ScreenshotRef {
    std::string id;
    std::optional<std::string> captured_at;  // as the service wrote it
};

// The references of the answer's "data" array, the invalid items left out; empty when it is no array.
std::vector<ScreenshotRef> screenshot_refs_from(const nlohmann::json& data);

// [{"id", "capturedAt"}, ...], a missing capture time as null.
nlohmann::ordered_json screenshot_refs_json(const std::vector<ScreenshotRef>& refs);

// "/api/activity/my-screenshots?limit=N", with "&projectId=" and the encoded id when one is given and not "".
std::string my_screenshots_path(std::uint32_t limit, const std::optional<std::string>& project_id);

// Whether a text is a data URL of an image type: "data:image/" (any letter case), a subtype of letters,
// digits, "+", "-" or ".", then ";" or ",". Only such a text is handed to the page as a picture.
bool is_image_data_url(std::string_view text);

// The picture's data URL, or "" for every failure (not signed in, no answer, a refusal, a body that is not
// JSON, no "imageData" string, a text that is not an image data URL).
std::string fetch_screenshot_image(ApiClient& api, const std::string& screenshot_id);

}  // namespace ov::client
