#include "support/keychain_sign_in.h"

#include <cstdio>
#include <ctime>

#include "support/fake_service.h"

namespace ov::test {

bool store_keychain_sign_in(FakeService& fake, const std::string& member_id) {
    auto [device_id, agent_secret] = fake.register_device(member_id);
    auto exp = static_cast<std::int64_t>(std::time(nullptr)) + 3600;
    nlohmann::ordered_json sign_in = {{"idToken", fake.mint_id_token(member_id, exp)},
                                      {"refreshToken", fake.issue_refresh_token(member_id)},
                                      {"deviceId", device_id},
                                      {"agentSecret", agent_secret}};
    std::string secret = sign_in.dump();
    FILE* pipe = ::popen("secret-tool store --label='Orvane Agent sign-in' service com.orvane.agent account tokens", "w");
    if (!pipe) return false;
    std::fwrite(secret.data(), 1, secret.size(), pipe);
    return ::pclose(pipe) == 0;
}

std::string tracked_firefox_member(FakeService& fake) {
    std::string member = fake.add_member({.email = "demo@orvane.test", .password = "orvane-demo"}).id;
    if (!store_keychain_sign_in(fake, member)) return {};
    fake.set_categories({{{"matchType", "app"}, {"pattern", "firefox-esr"}, {"displayName", "Firefox"}}});
    fake.set_task_time_tracking("task-1", {{"activeSeconds", 0}, {"idleSeconds", 0}});
    fake.start_web_session(member, "task-1");
    return member;
}

}  // namespace ov::test
