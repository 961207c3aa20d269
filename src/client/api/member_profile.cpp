#include "client/api/member_profile.h"

#include "client/api/view_answer.h"

namespace ov::client {

namespace {

// The preferred member when it is a non-empty string, else the fallback member as any string.
std::string preferred_text(const nlohmann::json& data, const char* preferred, const char* fallback) {
    const std::string* first = json_string(data, preferred);
    if (first && !first->empty()) return *first;
    return text_or_empty(data, fallback);
}

std::uint32_t low_32_bits(const nlohmann::json* value) {
    auto count = value ? json_count(*value) : std::nullopt;
    return static_cast<std::uint32_t>(count.value_or(0) & 0xFFFFFFFFu);
}

}  // namespace

MemberProfile member_profile_from(const nlohmann::json& data) {
    return MemberProfile{
        .name = text_or_empty(data, "name"),
        .email = text_or_empty(data, "email"),
        .avatar_url = text_or_empty(data, "avatarUrl"),
        .role = preferred_text(data, "role_name", "role"),
        .status = text_or_empty(data, "status"),
        .date_added = text_or_empty(data, "dateAdded"),
        .phone = text_or_empty(data, "phone"),
        .teams = low_32_bits(json_member(data, "teams")),
        .timezone = preferred_text(data, "timezone", "timeZone"),
    };
}

nlohmann::ordered_json member_profile_json(const MemberProfile& p) {
    return nlohmann::ordered_json{{"name", p.name},     {"email", p.email},          {"avatarUrl", p.avatar_url},
                                  {"role", p.role},     {"status", p.status},        {"dateAdded", p.date_added},
                                  {"phone", p.phone},   {"teams", p.teams},          {"timezone", p.timezone}};
}

std::optional<MemberProfile> fetch_member_profile(ApiClient& api) {
    auto answer = get_json(api, "/api/members/current");
    auto* got = std::get_if<GetAnswer>(&answer);
    if (!got || !got->body) return std::nullopt;
    const auto* data = json_member(*got->body, "data");
    if (!data) return std::nullopt;
    return member_profile_from(*data);
}

std::optional<std::string> post_member_timezone(ApiClient& api, const std::string& zone) {
    auto result = authed_request(api, "POST", "/api/auth/profile", nlohmann::json{{"timezone", zone}});
    if (std::holds_alternative<NotSignedIn>(result)) return kTimezoneSignedOut;
    if (auto* failure = std::get_if<TransportError>(&result)) return transport_failure_text(*failure, "POST /api/auth/profile");
    const auto& response = std::get<HttpResponse>(result);
    if (response.ok()) return std::nullopt;
    auto body = parse_json(response.body);
    const std::string* error = body ? json_string(*body, "error") : nullptr;
    return error ? *error : std::string(kTimezoneNotSaved);
}

}  // namespace ov::client
