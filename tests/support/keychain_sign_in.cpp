#include "support/keychain_sign_in.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <tuple>

#include "support/fake_service.h"
#include "support/process.h"

namespace ov::test {

bool store_keychain_sign_in(FakeService& fake, const std::string& member_id, StoredSignIn stored) {
    std::string device_id, agent_secret;
    if (stored.device) std::tie(device_id, agent_secret) = fake.register_device(member_id);
    auto exp = static_cast<std::int64_t>(std::time(nullptr)) + stored.valid_for_seconds;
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

std::map<std::string, std::string> keychain_agent_environment(const std::string& home, const std::string& display,
                                                              const std::string& service_url) {
    auto env = agent_environment(home, display, service_url);
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        if (const char* value = std::getenv(name)) env[name] = value;
    write_preferences_without_auto_sign_in(home);
    return env;
}

namespace {

std::string output_of(const char* command) {
    std::string out;
    if (FILE* pipe = ::popen(command, "r")) {
        char buf[512];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
        ::pclose(pipe);
    }
    return out;
}

}  // namespace

std::string keychain_secret() { return output_of("secret-tool lookup service com.orvane.agent account tokens"); }

int keychain_entries() {
    return std::atoi(output_of("secret-tool search --all service com.orvane.agent account tokens 2>&1 | grep -c '^\\[/'").c_str());
}

bool demo_member_at_work(FakeService& fake) {
    seed_demo_data(fake);
    if (!store_keychain_sign_in(fake, "member-demo")) return false;
    fake.start_web_session("member-demo", "task-demo-1");
    return true;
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
