#include "shell/embedded_config.h"

#include "lib.h"
#include "util.h"

namespace ov::shell {

namespace {

// The one version constant of the build, read as major.minor.patch.
constexpr SemanticVersion parse_version(std::string_view text) {
    unsigned parts[3] = {0, 0, 0};
    int at = 0;
    for (char c : text) {
        if (c == '.') ++at;
        else parts[at] = parts[at] * 10 + static_cast<unsigned>(c - '0');
    }
    return {parts[0], parts[1], parts[2]};
}

constexpr SemanticVersion kVersion = parse_version(kAppVersion);
static_assert(kVersion.major == 1 && kVersion.minor == 0 && kVersion.patch == 3);

// Blob addresses are how the page shows screenshot images it has fetched through the bridge.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self'; img-src 'self' https: data: blob:; "
    "style-src 'self' 'unsafe-inline'; script-src 'self'; object-src 'none'; frame-src 'none'";

// Update packages are signed by the release key whose public half this is (minisign key 05C6AA0ED375C41A).
constexpr const char* kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDVDNkFBMEVEMzc1QzQxQQpSV1FheEhYVERxckdCYlY2MmRSeHNmUVAr"
    "N3RkLzNlc3FUZlBOemNBME13aHpqM3E2VFRJR3Zidgo=";

}  // namespace

std::string SemanticVersion::text() const { return format("{}.{}.{}", major, minor, patch); }

EmbeddedAppConfig build_embedded_config() {
    EmbeddedAppConfig c;
    c.product_name = "Orvane Agent";
    c.version = kVersion;
    c.identifier = kAppIdentifier;
    c.window_spec = MainWindowSpec{
        .label = "main",
        .page = "index.html",
        .title = c.product_name,
        .width = 1100,
        .height = 750,
        .min_width = 1100,
        .min_height = 750,
        .centered = true,
        .decorated = false,
        .resizable = false,
        .maximizable = false,
        .background_color = {6, 14, 32, 255},
    };
    c.content_security_policy = kContentSecurityPolicy;
    c.url_scheme = "orvane";
    c.update = UpdateSettings{
        .endpoint = "https://updates.orvane.app/api/agent/update/{{target}}/{{arch}}/{{current_version}}",
        .public_key = kUpdatePublicKey,
    };
    c.package = PackageMetadata{
        .name = c.product_name,
        .version = kVersion,
        .authors = "Orvane",
        .description = "Orvane Agent — desktop time tracking: screenshots, apps, URLs",
        .package_name = "orvane-agent",
    };
    if (const unsigned char* icon = embedded_window_icon())
        c.window_icon = WindowIcon{kWindowIconSize, kWindowIconSize, icon};
    c.page_assets = embedded_page_assets();
    c.page_capability = default_page_capability();
    return c;
}

std::string update_request_url(const UpdateSettings& update, std::string_view target, std::string_view arch,
                               std::string_view current_version) {
    std::string url = update.endpoint;
    auto replace = [&](std::string_view placeholder, std::string_view value) {
        for (auto at = url.find(placeholder); at != std::string::npos; at = url.find(placeholder, at + value.size()))
            url.replace(at, placeholder.size(), value);
    };
    replace("{{target}}", target);
    replace("{{arch}}", arch);
    replace("{{current_version}}", current_version);
    return url;
}

}  // namespace ov::shell
