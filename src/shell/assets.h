// Serving the page of window "main" from the embedded page files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/embedded_config.h"

namespace ov::shell {

// The decompressed bytes of the file at this absolute path, or nothing when the table has no such file.
std::optional<std::string> asset_bytes(const PageAssetTable& table, std::string_view path);

// For an HTML document: the digest of the script bundle, then that document's inline-script digests.
std::string policy_digests(const PageAssetTable& table, std::string_view html_path);

std::string_view content_type_for(std::string_view path);

struct PageResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::optional<std::string> content_security_policy;  // set for HTML documents only
};

// The answer to a request of the page to its own origin; a path the table lacks gets the entry document.
PageResponse serve_page_request(const EmbeddedAppConfig& config, std::string_view path);

}  // namespace ov::shell
