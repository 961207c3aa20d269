// The embedded configuration: the page files as the window shell serves them, the policy and the fixed data.
#include <gtest/gtest.h>

#include <brotli/decode.h>
#include <openssl/evp.h>

#include "lib.h"
#include "shell/assets.h"
#include "shell/embedded_config.h"
#include "util.h"

namespace ov::shell {
namespace {

std::string sha256_source(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string b64(64, '\0');
    b64.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length))));
    return "'sha256-" + b64 + "'";
}

// The script the entry document loads as a module: "/assets/index-….js".
std::string bundle_path(const std::string& html) {
    auto at = html.find("type=\"module\"");
    auto src = html.find("src=\"", at == std::string::npos ? 0 : at);
    if (src == std::string::npos) return "";
    auto end = html.find('"', src + 5);
    return html.substr(src + 5, end - src - 5);
}

class PageAssetsTest : public ::testing::Test {
protected:
    EmbeddedAppConfig config = build_embedded_config();
};

TEST_F(PageAssetsTest, EveryFileIsStoredCompressedAndServedWhole) {
    const PageAssetTable& table = config.page_assets;
    ASSERT_GE(table.count, 3u);
    std::set<std::string_view> paths;
    for (std::size_t i = 0; i < table.count; ++i) {
        const PageAsset& asset = table.entries[i];
        paths.insert(asset.path);
        auto bytes = asset_bytes(table, asset.path);
        ASSERT_TRUE(bytes) << asset.path;
        EXPECT_EQ(bytes->size(), asset.served_size) << asset.path;
        // The stored bytes are a Brotli stream of exactly the served ones.
        std::string again(asset.served_size, '\0');
        std::size_t size = again.size();
        ASSERT_EQ(BrotliDecoderDecompress(asset.stored_size, asset.stored, &size,
                                          reinterpret_cast<std::uint8_t*>(again.data())),
                  BROTLI_DECODER_RESULT_SUCCESS);
        EXPECT_EQ(again, *bytes);
    }
    EXPECT_TRUE(paths.count("/index.html"));
    EXPECT_TRUE(paths.count("/app-icon.ico"));
    EXPECT_FALSE(asset_bytes(table, "/missing.js"));
    EXPECT_FALSE(asset_bytes(table, "index.html")) << "keys are absolute paths";
}

TEST_F(PageAssetsTest, EntryDocumentCarriesThePolicyWithTheBundleDigest) {
    PageResponse entry = serve_page_request(config, "/index.html");
    EXPECT_EQ(entry.status, 200);
    EXPECT_EQ(entry.content_type, "text/html;charset=utf-8");
    std::string bundle = bundle_path(entry.body);
    ASSERT_EQ(bundle.rfind("/assets/", 0), 0u) << entry.body;

    PageResponse script = serve_page_request(config, bundle);
    EXPECT_EQ(script.content_type, "text/javascript");
    EXPECT_FALSE(script.content_security_policy) << "only HTML documents carry the policy";
    std::string digest = sha256_source(script.body);
    EXPECT_EQ(config.page_assets.script_digest, digest);

    ASSERT_TRUE(entry.content_security_policy);
    EXPECT_EQ(*entry.content_security_policy,
              "default-src 'self'; connect-src 'self'; img-src 'self' https: data: blob:; "
              "style-src 'self' 'unsafe-inline'; script-src 'self' " + digest +
                  "; object-src 'none'; frame-src 'none'");
    EXPECT_EQ(policy_digests(config.page_assets, "/index.html"), digest) << "the entry document has no inline script";
}

TEST_F(PageAssetsTest, UnknownPathsGetTheEntryDocument) {
    PageResponse entry = serve_page_request(config, "/index.html");
    for (const char* path : {"/", "/settings", "/assets/index-old.js", "/../../etc/passwd", ""}) {
        PageResponse response = serve_page_request(config, path);
        EXPECT_EQ(response.status, 200) << path;
        EXPECT_EQ(response.body, entry.body) << path;
        EXPECT_EQ(response.content_security_policy, entry.content_security_policy) << path;
    }
    EXPECT_EQ(serve_page_request(config, "/app-icon.ico").content_type, "image/vnd.microsoft.icon");
}

TEST_F(PageAssetsTest, FixedValuesOfTheConfiguration) {
    EXPECT_EQ(config.product_name, "Orvane Agent");
    EXPECT_EQ(config.version.text(), kAppVersion);
    EXPECT_EQ(config.identifier, "com.orvane.agent");
    EXPECT_EQ(config.url_scheme, "orvane");

    const MainWindowSpec& w = config.window_spec;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Orvane Agent");
    EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1100.0, 750.0));
    EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(1100.0, 750.0));
    EXPECT_TRUE(w.centered);
    EXPECT_FALSE(w.decorated || w.resizable || w.maximizable);
    EXPECT_EQ((std::array<int, 4>{w.background_color.red, w.background_color.green, w.background_color.blue,
                                  w.background_color.alpha}),
              (std::array<int, 4>{6, 14, 32, 255}));

    EXPECT_EQ(update_request_url(config.update, kUpdateTarget, kUpdateArch, config.version.text()),
              "https://updates.orvane.app/api/agent/update/linux/x86_64/1.0.3");
    EXPECT_EQ(config.update.public_key.size(), 152u);
    std::string key_file(114, '\0');
    int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(key_file.data()),
                                  reinterpret_cast<const unsigned char*>(config.update.public_key.data()), 152);
    ASSERT_GT(decoded, 0);
    EXPECT_EQ(key_file.rfind("untrusted comment: minisign public key ", 0), 0u);

    EXPECT_EQ(config.package.name, "Orvane Agent");
    EXPECT_EQ(config.package.version.text(), "1.0.3");
    EXPECT_EQ(config.package.authors, "Orvane");
    EXPECT_EQ(config.package.description, "Orvane Agent — desktop time tracking: screenshots, apps, URLs");
    EXPECT_EQ(config.package.package_name, "orvane-agent");

    ASSERT_TRUE(config.window_icon);
    EXPECT_EQ(config.window_icon->width, 32);
    EXPECT_EQ(config.window_icon->height, 32);
    // Full colour with real transparency: corners clear, centre opaque.
    const unsigned char* px = config.window_icon->rgba;
    EXPECT_LT(px[3], 16);
    EXPECT_EQ(px[(16 * 32 + 16) * 4 + 3], 255);
    EXPECT_EQ(config.page_capability.operations.size(), 126u);
}

}  // namespace
}  // namespace ov::shell
