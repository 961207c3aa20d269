// The answer of the sign-in commands.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ov::auth {

struct AuthResult {
    bool success = false;
    std::optional<std::string> error;
};

// "success" first, then "error" only when there is one.
inline nlohmann::ordered_json to_json(const AuthResult& result) {
    nlohmann::ordered_json out;
    out["success"] = result.success;
    if (result.error) out["error"] = *result.error;
    return out;
}

}  // namespace ov::auth
