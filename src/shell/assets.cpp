#include "shell/assets.h"

#include <brotli/decode.h>

#include "log.h"

namespace ov::shell {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::shell::assets";

const PageAsset* find_asset(const PageAssetTable& table, std::string_view path) {
    for (std::size_t i = 0; i < table.count; ++i)
        if (table.entries[i].path == path) return &table.entries[i];
    return nullptr;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The policy with the document's digests added to its script directive.
std::string document_policy(const std::string& policy, const std::string& digests) {
    if (digests.empty()) return policy;
    const std::string directive = "script-src 'self'";
    auto at = policy.find(directive);
    if (at == std::string::npos) return policy;
    std::string out = policy;
    out.insert(at + directive.size(), " " + digests);
    return out;
}

}  // namespace

std::optional<std::string> asset_bytes(const PageAssetTable& table, std::string_view path) {
    const PageAsset* asset = find_asset(table, path);
    if (!asset) return std::nullopt;
    std::string out(asset->served_size, '\0');
    std::size_t size = out.size();
    auto result = BrotliDecoderDecompress(asset->stored_size, asset->stored, &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset->served_size) {
        OV_ERROR(kTarget, "Embedded page file {} does not decompress", path);
        return std::nullopt;
    }
    return out;
}

std::string policy_digests(const PageAssetTable& table, std::string_view html_path) {
    std::string digests(table.script_digest);
    if (const PageAsset* asset = find_asset(table, html_path); asset && !asset->inline_script_digests.empty()) {
        if (!digests.empty()) digests += ' ';
        digests += asset->inline_script_digests;
    }
    return digests;
}

std::string_view content_type_for(std::string_view path) {
    struct Kind {
        std::string_view suffix, type;
    };
    static constexpr Kind kinds[] = {
        {".html", "text/html"},       {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},         {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},        {".jpg", "image/jpeg"},     {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},        {".webp", "image/webp"},    {".ico", "image/vnd.microsoft.icon"},
        {".woff", "font/woff"},       {".woff2", "font/woff2"},   {".ttf", "font/ttf"},
        {".txt", "text/plain"},       {".wasm", "application/wasm"},
    };
    for (const auto& kind : kinds)
        if (ends_with(path, kind.suffix)) return kind.type;
    return "application/octet-stream";
}

PageResponse serve_page_request(const EmbeddedAppConfig& config, std::string_view path) {
    std::string served_path(path);
    std::optional<std::string> bytes = asset_bytes(config.page_assets, served_path);
    if (!bytes) {
        served_path = "/" + config.window_spec.page;
        bytes = asset_bytes(config.page_assets, served_path);
    }
    PageResponse response;
    if (!bytes) {
        response.status = 404;
        response.content_type = "text/plain";
        return response;
    }
    response.content_type = std::string(content_type_for(served_path));
    if (ends_with(served_path, ".html")) {
        response.content_type += ";charset=utf-8";
        response.content_security_policy =
            document_policy(config.content_security_policy, policy_digests(config.page_assets, served_path));
    }
    response.body = std::move(*bytes);
    return response;
}

}  // namespace ov::shell
