// The page files built into the program: generated at build time from the page build's output.
#pragma once

#include <cstddef>
#include <string_view>

namespace ov::shell {

struct PageAsset {
    std::string_view path;        // absolute, as the page asks for it: "/index.html"
    const unsigned char* stored;  // Brotli-compressed bytes
    std::size_t stored_size;
    std::size_t served_size;                 // size once decompressed
    std::string_view inline_script_digests;  // hash sources of an HTML document's inline scripts, blank-separated
};

struct PageAssetTable {
    const PageAsset* entries = nullptr;
    std::size_t count = 0;
    std::string_view script_digest;  // hash source of the script bundle, for every HTML document
};

PageAssetTable embedded_page_assets();

// The window icon: 32 x 32 pixels, 8-bit RGBA, rows top to bottom (4096 bytes).
const unsigned char* embedded_window_icon();
inline constexpr int kWindowIconSize = 32;

}  // namespace ov::shell
