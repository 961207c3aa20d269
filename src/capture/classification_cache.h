// The service's application categories kept on disk between runs ("classifications.json").
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

namespace ov::capture {

// Pattern to display name, for the categories the service classifies as "app".
using ClassificationMap = std::unordered_map<std::string, std::string>;

inline constexpr std::size_t kClassificationsKept = 5000;

// The cache file's map; empty when the file is missing or unreadable (the latter with a warning). At most
// kClassificationsKept entries.
ClassificationMap load_classification_cache(const std::string& path);

}  // namespace ov::capture
