// Typed lookups of members in the service's answers. A member that is missing, of another JSON type, or looked
// up in a value that is not an object gives nullopt; each reader picks its own default.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util.h"

namespace ov::client {

// The member's value, or null when it is missing or `object` is not an object, so that lookups can chain.
const nlohmann::json& member_or_null(const nlohmann::json& object, const char* name);

std::optional<std::string> member_text(const nlohmann::json& object, const char* name);

// Any JSON number as a 64-bit float.
std::optional<double> member_number(const nlohmann::json& object, const char* name);

std::optional<bool> member_flag(const nlohmann::json& object, const char* name);

// A JSON integer (no fraction, no exponent) that fits a signed 64-bit integer.
std::optional<std::int64_t> member_i64(const nlohmann::json& object, const char* name);

// A non-negative JSON integer up to 18446744073709551615.
std::optional<std::uint64_t> member_u64(const nlohmann::json& object, const char* name);

// A number for the page: null when it is absent or not finite.
nlohmann::ordered_json finite_or_null(const std::optional<double>& value);

// A stable sort by the fully lower-cased text of each item, compared as UTF-8 bytes (so by code point, a
// prefix first); items with equal keys keep their order.
template <typename Item, typename TextOf>
void sort_by_lowered(std::vector<Item>& items, TextOf text_of) {
    std::vector<std::pair<std::string, Item>> keyed;
    keyed.reserve(items.size());
    for (auto& item : items) keyed.emplace_back(to_lower_unicode(text_of(item)), std::move(item));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    items.clear();
    for (auto& entry : keyed) items.push_back(std::move(entry.second));
}

}  // namespace ov::client
