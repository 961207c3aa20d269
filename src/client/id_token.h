// Reading the identity service's ID tokens (JSON Web Tokens) without checking their signature: the agent
// only needs to know when a token runs out and whom it names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ov::client {

// Tokens closer than this to their expiry count as stale, so a request never carries one that runs out on
// the way.
inline constexpr std::int64_t kFreshnessMarginMs = 120000;

// Whether a stored token is worth restoring: at least 20 bytes, and exactly three non-empty "."-parts.
bool is_usable_id_token(std::string_view token);

// The payload (second "."-part) decoded as URL-safe Base64, with or without its padding, and parsed as one
// JSON value. nullopt when the token has no second part or it does not decode or parse.
std::optional<nlohmann::json> id_token_payload(std::string_view token);

// The payload's "exp" in milliseconds, saturated to the signed 64-bit range. nullopt unless "exp" is a JSON
// integer (no fraction, no exponent) within the signed 64-bit range.
std::optional<std::int64_t> id_token_expiry_ms(std::string_view token);

// The account a token names: its "user_id", else its "sub" (non-empty strings); empty when it can't be read.
std::string token_user(const std::optional<std::string>& token);

// Fresh: the expiry lies more than the margin after `now_ms`.
bool is_fresh_id_token(std::string_view token, std::uint64_t now_ms);

}  // namespace ov::client
