// Build-time generator: turns the page build's output folder and the 32 x 32 PNG of the icon set into a C++
// source file holding the Brotli-compressed page files, the policy digests and the window icon's pixels.
//
// usage: embed_page_assets DIST_DIR ICON_PNG OUTPUT_CPP
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "embed_page_assets: " << message << "\n";
    std::exit(1);
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

std::string brotli(const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        fail("Brotli compression failed");
    out.resize(size);
    return out;
}

// A hash source of the security policy: 'sha256-' and the Base64 of the SHA-256, in single quotes.
std::string sha256_source(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr)) fail("SHA-256 failed");
    std::string b64(4 * ((length + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length));
    b64.resize(static_cast<std::size_t>(written));
    return "'sha256-" + b64 + "'";
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

struct ScriptTag {
    std::string src;      // empty for an inline script
    std::string content;  // the inline script's text
    bool module = false;
};

// The script elements of an HTML document, enough for the documents a Vite build writes.
std::vector<ScriptTag> script_tags(const std::string& html) {
    std::vector<ScriptTag> tags;
    std::string low = lower(html);
    std::size_t at = 0;
    while ((at = low.find("<script", at)) != std::string::npos) {
        std::size_t tag_end = low.find('>', at);
        if (tag_end == std::string::npos) break;
        std::string tag = html.substr(at, tag_end - at);
        std::string tag_low = low.substr(at, tag_end - at);
        ScriptTag script;
        script.module = tag_low.find("type=\"module\"") != std::string::npos;
        auto src = tag_low.find(" src=");
        if (src != std::string::npos) {
            std::size_t start = src + 5;
            char quote = tag[start];
            if (quote == '"' || quote == '\'') {
                std::size_t end = tag.find(quote, start + 1);
                script.src = tag.substr(start + 1, end - start - 1);
            } else {
                std::size_t end = tag.find_first_of(" \t\n>", start);
                script.src = tag.substr(start, end == std::string::npos ? std::string::npos : end - start);
            }
        }
        std::size_t close = low.find("</script", tag_end);
        if (close == std::string::npos) break;
        if (script.src.empty()) script.content = html.substr(tag_end + 1, close - tag_end - 1);
        tags.push_back(std::move(script));
        at = close;
    }
    return tags;
}

std::string c_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
    out << "const unsigned char " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 20 == 0) out << "\n    ";
        out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    }
    out << "\n};\n";
}

std::string icon_rgba(const std::string& png_path) {
    GError* error = nullptr;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(png_path.c_str(), &error);
    if (!loaded) fail("cannot load " + png_path + ": " + (error ? error->message : "unknown error"));
    GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loaded);
    if (gdk_pixbuf_get_width(pixbuf) != 32 || gdk_pixbuf_get_height(pixbuf) != 32 ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        fail(png_path + " is not a 32 x 32 image of 8-bit samples");
    std::string rgba;
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int row = 0; row < 32; ++row) rgba.append(reinterpret_cast<const char*>(pixels + row * stride), 32 * 4);
    g_object_unref(pixbuf);
    return rgba;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) fail("usage: embed_page_assets DIST_DIR ICON_PNG OUTPUT_CPP");
    fs::path dist = argv[1];
    if (!fs::is_regular_file(dist / "index.html")) fail("no index.html in " + dist.string());

    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dist))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    // The script bundle is the module script that the entry document loads.
    std::string bundle_path;
    for (const auto& tag : script_tags(read_all(dist / "index.html")))
        if (tag.module && !tag.src.empty()) bundle_path = tag.src;
    if (bundle_path.empty() || bundle_path[0] != '/') fail("index.html loads no module script from its own origin");
    if (!fs::is_regular_file(dist / bundle_path.substr(1))) fail("the script bundle " + bundle_path + " is missing");
    std::string bundle_digest = sha256_source(read_all(dist / bundle_path.substr(1)));

    std::ostringstream out;
    out << "// Generated by tools/embed_page_assets from the page build; do not edit.\n"
        << "#include \"shell/page_assets.h\"\n\nnamespace ov::shell {\n\nnamespace {\n\n";
    std::ostringstream table;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string data = read_all(files[i]);
        std::string key = fs::relative(files[i], dist).generic_string();
        key.insert(key.begin(), '/');
        std::string inline_digests;
        if (files[i].extension() == ".html") {
            for (const auto& tag : script_tags(data)) {
                if (!tag.src.empty()) continue;
                if (!inline_digests.empty()) inline_digests += ' ';
                inline_digests += sha256_source(tag.content);
            }
        }
        std::string name = "kAsset" + std::to_string(i);
        write_bytes(out, name, brotli(data));
        table << "    {" << c_string(key) << ", " << name << ", sizeof " << name << ", " << data.size() << ", "
              << c_string(inline_digests) << "},\n";
    }
    out << "\nconst PageAsset kAssets[] = {\n" << table.str() << "};\n\n";
    write_bytes(out, "kWindowIcon", icon_rgba(argv[2]));
    out << "\n}  // namespace\n\n"
        << "PageAssetTable embedded_page_assets() {\n"
        << "    return {kAssets, sizeof kAssets / sizeof kAssets[0], " << c_string(bundle_digest) << "};\n}\n\n"
        << "const unsigned char* embedded_window_icon() { return kWindowIcon; }\n\n"
        << "}  // namespace ov::shell\n";

    // Written through a temporary file so an interrupted build never leaves half a source behind.
    std::string target = argv[3];
    std::string temporary = target + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file) fail("cannot write " + temporary);
    }
    fs::rename(temporary, target);
    return 0;
}
