#include "client/id_token.h"

#include <limits>

#include "client/http.h"
#include "util.h"

namespace ov::client {

bool is_usable_id_token(std::string_view token) {
    if (token.size() < 20) return false;
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = token.find('.', start);
        std::size_t end = dot == std::string_view::npos ? token.size() : dot;
        if (end == start) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 3;
}

std::optional<nlohmann::json> id_token_payload(std::string_view token) {
    std::size_t first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = token.substr(first + 1);
    std::string padded(rest.substr(0, rest.find('.')));
    while (padded.size() % 4 != 0) padded.push_back('=');
    std::string_view trimmed = padded;
    while (!trimmed.empty() && trimmed.back() == '=') trimmed.remove_suffix(1);
    auto bytes = base64_url_decode(trimmed, false);
    if (!bytes) bytes = base64_url_decode(padded, true);
    if (!bytes) return std::nullopt;
    return parse_json(*bytes);
}

std::optional<std::int64_t> id_token_expiry_ms(std::string_view token) {
    auto payload = id_token_payload(token);
    if (!payload || !payload->is_object()) return std::nullopt;
    auto exp = payload->find("exp");
    if (exp == payload->end()) return std::nullopt;
    std::int64_t seconds = 0;
    if (exp->is_number_unsigned()) {
        auto value = exp->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        seconds = static_cast<std::int64_t>(value);
    } else if (exp->is_number_integer()) {
        seconds = exp->get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    // A far-off (or far-past) expiry must not wrap around into its opposite.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    if (seconds > kMax / 1000) return kMax;
    if (seconds < kMin / 1000) return kMin;
    return seconds * 1000;
}

bool is_fresh_id_token(std::string_view token, std::uint64_t now_ms) {
    auto expiry = id_token_expiry_ms(token);
    if (!expiry) return false;
    constexpr auto kLatest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - kFreshnessMarginMs);
    auto threshold = static_cast<std::int64_t>(now_ms < kLatest ? now_ms : kLatest) + kFreshnessMarginMs;
    return *expiry > threshold;
}

std::string token_user(const std::optional<std::string>& token) {
    if (!token) return "";
    auto payload = id_token_payload(*token);
    if (!payload || !payload->is_object()) return "";
    for (const char* claim : {"user_id", "sub"}) {
        auto it = payload->find(claim);
        if (it != payload->end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
    }
    return "";
}

}  // namespace ov::client
