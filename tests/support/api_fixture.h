// Building the agent's API client against the fake service, and tokens with chosen claims.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "client/api/root.h"
#include "state_fwd.h"

namespace ov::test {

class FakeService;
class TempDir;

// A client whose REST API, sign-in site and identity service are `api_url`, `auth_url`, `identity_url`.
std::shared_ptr<client::ApiClient> api_client_for(const std::string& api_url, const std::string& auth_url,
                                                  const std::string& identity_url);
std::shared_ptr<client::ApiClient> api_client_for(const FakeService& service);

// The agent's state against the fake service, its data files in the test folder and no desktop input, signed
// in as `member_id` with a token good for a day.
AppStateHandle signed_in_state(FakeService& fake, const TempDir& dir, const std::string& member_id);

// "header.payload.signature" with the payload written as URL-safe Base64 without padding.
std::string token_with_payload(const std::string& payload_json);
// A token whose "exp" lies the given time from now (negative: in the past).
std::string token_expiring_in(std::chrono::seconds from_now);

// A loopback port that was free a moment ago, for code that binds a port it is given.
std::uint16_t free_port();

// A loopback port where nothing listens: connecting to it fails at once.
std::uint16_t unused_port();

}  // namespace ov::test
