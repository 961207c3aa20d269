// The signed-in member's record on the service ("/api/members/current") and the time zone kept there
// ("/api/auth/profile").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "client/api/root.h"

namespace ov::client {

struct MemberProfile {
    std::string name;
    std::string email;
    std::string avatar_url;
    std::string role;
    std::string status;
    std::string date_added;
    std::string phone;
    std::uint32_t teams = 0;
    std::string timezone;
};

// The profile from the service's "data"; anything but an object gives the defaults.
MemberProfile member_profile_from(const nlohmann::json& data);

// {"name", "email", "avatarUrl", "role", "status", "dateAdded", "phone", "teams", "timezone"}.
nlohmann::ordered_json member_profile_json(const MemberProfile& profile);

// nullopt when not signed in, on no answer, a refusal, a body that is not JSON or one without "data".
std::optional<MemberProfile> fetch_member_profile(ApiClient& api);

inline constexpr const char* kTimezoneSignedOut = "Sign in to change your timezone.";
inline constexpr const char* kTimezoneNotSaved = "Could not save your timezone.";

// Posts {"timezone": zone}; nullopt once the service accepted it, else the text for the member: for a request that
// got no answer, the words of its failure (its transport text logged).
std::optional<std::string> post_member_timezone(ApiClient& api, const std::string& zone);

}  // namespace ov::client
