// The application configuration the agent carries inside itself: identity, window, page policy, update
// channel, package data, icon, page files and what the page may ask of the window shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/capability.h"
#include "shell/page_assets.h"

namespace ov::shell {

struct RgbaColor {
    unsigned char red, green, blue, alpha;
};

struct MainWindowSpec {
    std::string label;
    std::string page;
    std::string title;
    double width, height;
    double min_width, min_height;
    bool centered;
    bool decorated;
    bool resizable;
    bool maximizable;
    RgbaColor background_color;
};

struct SemanticVersion {
    unsigned major, minor, patch;
    std::string text() const;
};

struct UpdateSettings {
    std::string endpoint;    // with the {{target}}, {{arch}} and {{current_version}} placeholders
    std::string public_key;  // Base64 of a minisign public-key file
};

struct PackageMetadata {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct WindowIcon {
    int width = 0, height = 0;
    const unsigned char* rgba = nullptr;  // width * height * 4 bytes, rows top to bottom
};

struct EmbeddedAppConfig {
    std::string product_name;
    SemanticVersion version;
    std::string identifier;
    MainWindowSpec window_spec;
    std::string content_security_policy;
    std::string url_scheme;
    UpdateSettings update;
    PackageMetadata package;
    std::optional<WindowIcon> window_icon;
    PageAssetTable page_assets;
    PageCapability page_capability;
};

// Materialises the record; start-up does this once and keeps it for the whole run.
EmbeddedAppConfig build_embedded_config();

// The operating-system and processor names the update endpoint is filled with on this platform.
inline constexpr const char* kUpdateTarget = "linux";
inline constexpr const char* kUpdateArch = "x86_64";

// The endpoint with its placeholders replaced.
std::string update_request_url(const UpdateSettings& update, std::string_view target, std::string_view arch,
                               std::string_view current_version);

}  // namespace ov::shell
