#include "client/api/link.h"

#include "log.h"
#include "util.h"
#include "platform/vm_probe.h"

namespace ov::client {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::client::api::link";

// The "data" object of an answer's JSON object, if there is one.
const nlohmann::json* data_object(const std::optional<nlohmann::json>& json) {
    if (!json || !json->is_object()) return nullptr;
    auto data = json->find("data");
    return data != json->end() && data->is_object() ? &*data : nullptr;
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
    if (const std::string* text = json_string(object, key)) return *text;
    return std::nullopt;
}

}  // namespace

std::optional<LinkSession> request_link_session(ApiClient& api) {
    auto request = json_request("POST", api.base_url + "/api/activity/agent/link/init",
                                nlohmann::json{{"source", kAgentKind}});
    request.timeout = kRestTimeout;
    auto result = send(*api.rest_http, request);
    const auto* response = std::get_if<HttpResponse>(&result);
    if (!response || !response->ok()) return std::nullopt;
    auto json = parse_json(response->body);
    const auto* data = data_object(json);
    if (!data) return std::nullopt;
    auto token = string_member(*data, "linkToken");
    auto secret = string_member(*data, "agentSecret");
    if (!token || !secret) return std::nullopt;
    return LinkSession{*token, *secret};
}

LinkExchangeOutcome exchange_link_credentials(ApiClient& api, const std::string& link_token,
                                              const std::string& agent_secret) {
    using Kind = LinkExchangeOutcome::Kind;
    // Members in ascending order of their names, as the service's other free-form bodies.
    nlohmann::json body{{"agentSecret", agent_secret}, {"linkToken", link_token}};
    auto request = json_request("POST", api.base_url + "/api/activity/agent/link/exchange", body);
    request.timeout = kRestTimeout;
    auto result = send(*api.rest_http, request);
    if (const auto* error = std::get_if<TransportError>(&result)) {
        OV_WARN(kTarget, "Link exchange network error: {}", error->description);
        return {Kind::Unreachable};
    }
    const auto& response = std::get<HttpResponse>(result);
    if (response.status == 409) return {Kind::NotReady};
    if (!response.ok()) {
        OV_WARN(kTarget, "Link exchange failed ({}): {}", response.status, utf8_prefix_bytes(response.body, 200));
        return {Kind::Failed, response.status};
    }
    auto json = parse_json(response.body);
    if (!json) return {Kind::Failed, response.status};
    const auto* data = data_object(json);
    auto id_token = data ? string_member(*data, "idToken") : std::nullopt;
    if (!id_token || id_token->empty()) {
        OV_WARN(kTarget, "Link exchange returned 200 without idToken");
        return {Kind::Failed, response.status};
    }
    std::string refresh_token = string_member(*data, "refreshToken").value_or("");
    std::string device_id = string_member(*data, "deviceId").value_or("");
    std::string secret = string_member(*data, "agentSecret").value_or(agent_secret);
    if (!device_id.empty() && !secret.empty()) {
        set_device_credential(api, device_id, secret);
        OV_INFO(kTarget, "Device credential stored for in-app reconnect");
    } else {
        OV_WARN(kTarget, "Link exchange returned no device credential - in-app reconnect unavailable");
    }
    return {Kind::Credentials, response.status, *id_token, refresh_token};
}

void register_device(ApiClient& api) {
    std::string bearer = "Bearer " + api.id_token.copy().value_or("");
    auto signals = platform::detect_vm_signals();
    nlohmann::ordered_json body;
    body["source"] = kAgentKind;
    body["vmDetected"] = !signals.empty();
    body["vmSignals"] = signals;

    HttpRequest request;
    request.method = "POST";
    request.url = api.base_url + "/api/activity/agent/device/register";
    request.headers = {{"Authorization", bearer}, {"Content-Type", "application/json"}};
    request.body = body.dump();
    request.timeout = kRestTimeout;
    auto result = send(*api.rest_http, request);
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
    const auto* data = data_object(json);
    if (!data) return;
    std::string device_id = string_member(*data, "deviceId").value_or("");
    std::string agent_secret = string_member(*data, "agentSecret").value_or("");
    if (device_id.empty() || agent_secret.empty()) return;
    set_device_credential(api, device_id, agent_secret);
    OV_INFO(kTarget, "Device credential registered for in-app reconnect");
}

void register_agent(ApiClient& api) {
    auto bearer = bearer_value(api);
    if (!bearer) return;
    HttpRequest request;
    request.method = "POST";
    request.url = api.base_url + "/api/activity/agent/register";
    request.headers = {{"Authorization", std::move(*bearer)}, {"Content-Type", "application/json"}};
    request.body = nlohmann::ordered_json{{"source", kAgentKind}}.dump();
    request.timeout = kRestTimeout;
    send(*api.rest_http, request);
}

}  // namespace ov::client
