#include "client/api/fields.h"

#include <cmath>
#include <limits>

#include "client/http.h"

namespace ov::client {

const nlohmann::json& member_or_null(const nlohmann::json& object, const char* name) {
    static const nlohmann::json kNull;
    const nlohmann::json* value = json_member(object, name);
    return value ? *value : kNull;
}

std::optional<std::string> member_text(const nlohmann::json& object, const char* name) {
    const std::string* text = json_string(object, name);
    if (!text) return std::nullopt;
    return *text;
}

std::optional<double> member_number(const nlohmann::json& object, const char* name) {
    auto* v = json_member(object, name);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<bool> member_flag(const nlohmann::json& object, const char* name) {
    auto* v = json_member(object, name);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::int64_t> member_i64(const nlohmann::json& object, const char* name) {
    auto* v = json_member(object, name);
    if (!v || !v->is_number_integer()) return std::nullopt;
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return v->get<std::int64_t>();
}

std::optional<std::uint64_t> member_u64(const nlohmann::json& object, const char* name) {
    auto* v = json_member(object, name);
    if (!v || !v->is_number_unsigned()) return std::nullopt;
    return v->get<std::uint64_t>();
}

nlohmann::ordered_json finite_or_null(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

}  // namespace ov::client
