// The service's application categories kept on disk between runs ("classifications.json").
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ov::capture {

// Pattern to display name, for the categories the service classifies as "app".
using ClassificationMap = std::unordered_map<std::string, std::string>;

inline constexpr std::size_t kClassificationsKept = 5000;

// The cache file's map; empty when the file is missing or unreadable (the latter with a warning). At most
// kClassificationsKept entries.
ClassificationMap load_classification_cache(const std::string& path);

// Replaces the cache file with the first kClassificationsKept pairs (a later pair with the same pattern
// renames it) as one compact object, patterns in byte order. A missing folder is made (0700). Failures are
// silent: the previous file stays.
void save_classification_cache(const std::string& path, const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace ov::capture
