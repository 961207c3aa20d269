#include "client/api/notice.h"

namespace ov::client {

nlohmann::ordered_json notice_json(const MonitoringNotice& notice) {
    nlohmann::ordered_json out;
    out["version"] = notice.version;
    out["text"] = notice.text;
    out["requiresAcknowledgement"] = notice.requires_acknowledgement;
    return out;
}

namespace {

constexpr const char* kNoticeRead = "notice";

NoticeRead notice_from(const nlohmann::json* body) {
    if (!body) return NoticeReadFailed{};
    if (!body->is_object()) return NoNotice{};
    auto data = body->find("data");
    if (data == body->end()) return NoNotice{};

    MonitoringNotice notice;
    if (data->is_object()) {
        auto version = data->find("version");
        if (version != data->end() && version->is_string()) notice.version = version->get<std::string>();
        auto text = data->find("text");
        if (text != data->end() && text->is_string()) notice.text = text->get<std::string>();
        auto required = data->find("requiresAcknowledgement");
        if (required != data->end() && required->is_boolean()) notice.requires_acknowledgement = required->get<bool>();
    }
    return notice;
}

}  // namespace

NoticeRead fetch_monitoring_notice(ApiClient& api) {
    auto result = authed_request(api, "GET", "/api/compliance/notice");
    auto* response = std::get_if<HttpResponse>(&result);
    if (!response || !response->ok()) return NoticeReadFailed{};
    auto body = parse_json(response->body);
    if (body) remember_answer(api, kNoticeRead, *body);
    return notice_from(body ? &*body : nullptr);
}

std::optional<NoticeRead> remembered_notice(ApiClient& api) {
    auto body = remembered_answer(api, kNoticeRead, kRememberedNoticeAge);
    if (!body) return std::nullopt;
    return notice_from(&*body);
}

bool post_notice_consent(ApiClient& api, const std::string& kind, const std::string& version) {
    // Whatever the answer, the notice as last read may be over.
    forget_answer(api, kNoticeRead);
    auto result = authed_request(api, "POST", "/api/compliance/consent/" + kind, nlohmann::json{{"noticeVersion", version}});
    auto* response = std::get_if<HttpResponse>(&result);
    return response && response->ok();
}

}  // namespace ov::client
