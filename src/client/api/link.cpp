#include "client/api/link.h"

#include "log.h"
#include "platform/vm_probe.h"

namespace ov::client {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::client::api::link";

}  // namespace

void register_device(ApiClient& locked) {
    std::string bearer = "Bearer " + locked.id_token.value_or("");
    auto signals = platform::detect_vm_signals();
    nlohmann::ordered_json body;
    body["source"] = kAgentKind;
    body["vmDetected"] = !signals.empty();
    body["vmSignals"] = signals;

    HttpRequest request;
    request.method = "POST";
    request.url = locked.base_url + "/api/activity/agent/device/register";
    request.headers = {{"Authorization", bearer}, {"Content-Type", "application/json"}};
    request.body = body.dump();
    request.timeout = kRestTimeout;
    auto result = send(*locked.rest_http, request);
    if (std::holds_alternative<TransportError>(result)) {
        OV_WARN(kTarget, "Device registration unreachable; will retry on next link/launch");
        return;
    }
    const auto& response = std::get<HttpResponse>(result);
    if (!response.ok()) {
        OV_WARN(kTarget, "Device registration failed ({})", response.status);
        return;
    }
    auto json = parse_json(response.body);
    if (!json) return;
    auto data_text = [&](const char* key) -> std::string {
        if (!json->is_object()) return "";
        auto data = json->find("data");
        if (data == json->end() || !data->is_object()) return "";
        auto value = data->find(key);
        return value != data->end() && value->is_string() ? value->get<std::string>() : "";
    };
    std::string device_id = data_text("deviceId");
    std::string agent_secret = data_text("agentSecret");
    if (device_id.empty() || agent_secret.empty()) return;
    set_device_credential(locked, device_id, agent_secret);
    OV_INFO(kTarget, "Device credential registered for in-app reconnect");
}

void register_agent(ApiClient& locked) {
    if (!ensure_fresh_token(locked) || !locked.id_token) return;
    HttpRequest request;
    request.method = "POST";
    request.url = locked.base_url + "/api/activity/agent/register";
    request.headers = {{"Authorization", "Bearer " + *locked.id_token}, {"Content-Type", "application/json"}};
    request.body = nlohmann::ordered_json{{"source", kAgentKind}}.dump();
    request.timeout = kRestTimeout;
    send(*locked.rest_http, request);
}

}  // namespace ov::client
