#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sys/mman.h>
#include <unistd.h>

#include <jpeglib.h>

#include "capture/screen.h"
#include "support/log_capture.h"
#include "util.h"

namespace ov::capture {
namespace {

using platform::PixelFormat;
using platform::ScreenImage;

// Pixels in memory that ends exactly at the image's last byte, with an inaccessible page after it: a read
// past the image ends the test with a fault instead of passing unnoticed.
struct GuardedImage {
    ScreenImage image;
    std::uint8_t* bytes = nullptr;

    GuardedImage(unsigned width, unsigned height, PixelFormat format = {}) {
        std::size_t size = static_cast<std::size_t>(width) * height * 4;
        std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::size_t mapped = (size + page - 1) / page * page + page;
        auto* base = static_cast<std::uint8_t*>(::mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ::mprotect(base + mapped - page, page, PROT_NONE);
        bytes = base + (mapped - page - size);
        image = ScreenImage{width, height, static_cast<std::size_t>(width) * 4, format, bytes,
                            std::shared_ptr<void>(base, [mapped](void* p) { ::munmap(p, mapped); })};
    }

    // Writes a pixel the way an X server with BGRX order, least significant byte first, lays it out.
    void set(unsigned x, unsigned y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::uint8_t* p = bytes + (static_cast<std::size_t>(y) * image.width + x) * 4;
        p[0] = b, p[1] = g, p[2] = r, p[3] = 0;
    }
    void fill(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        for (unsigned y = 0; y < image.height; ++y)
            for (unsigned x = 0; x < image.width; ++x) set(x, y, r, g, b);
    }
};

TEST(ScreenScaleTest, SizesAreTheWidthCappedAt1280WithTheHeightRoundedHalfAway) {
    struct Case {
        unsigned w, h, out_w, out_h;
    };
    const Case cases[] = {
        {1280, 800, 1280, 800}, {2560, 1600, 1280, 800}, {2560, 1001, 1280, 501},
        {10000, 1, 1280, 1},    {640, 480, 640, 480},    {3000, 2, 1280, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(screenshot_size(c.w, c.h), std::make_pair(c.out_w, c.out_h)) << c.w << "x" << c.h;
        GuardedImage image(c.w, c.h);
        image.fill(10, 20, 30);
        RgbImage out = scale_screen_image(image.image);
        EXPECT_EQ(out.width, c.out_w);
        EXPECT_EQ(out.height, c.out_h);
        ASSERT_EQ(out.pixels.size(), static_cast<std::size_t>(c.out_w) * c.out_h * 3);
        // A flat image stays flat, at the edges too.
        for (std::size_t i = 0; i < out.pixels.size(); i += 3)
            ASSERT_EQ((std::array{out.pixels[i], out.pixels[i + 1], out.pixels[i + 2]}),
                      (std::array<std::uint8_t, 3>{10, 20, 30}))
                << c.w << "x" << c.h << " at " << i / 3;
    }
}

TEST(ScreenScaleTest, ACheckerboardHalvesToItsMean) {
    GuardedImage image(2560, 64);
    for (unsigned y = 0; y < 64; ++y)
        for (unsigned x = 0; x < 2560; ++x) {
            std::uint8_t v = (x + y) % 2 ? 255 : 0;
            image.set(x, y, v, v, v);
        }
    RgbImage out = scale_screen_image(image.image);
    ASSERT_EQ(out.height, 32u);
    for (unsigned y = 3; y < out.height - 3; ++y)
        for (unsigned x = 3; x < out.width - 3; ++x) {
            int v = out.pixels[(static_cast<std::size_t>(y) * out.width + x) * 3];
            ASSERT_NEAR(v, 127.5, 1.5) << x << "," << y;
        }
}

double lanczos(double x) {
    if (x == 0) return 1;
    if (std::abs(x) >= 3) return 0;
    return 3 * std::sin(M_PI * x) * std::sin(M_PI * x / 3) / (M_PI * M_PI * x * x);
}

TEST(ScreenScaleTest, OneBrightColumnSpreadsWithTheKernelsWeights) {
    // 2560 → 1280: s = 2; output pixel i is centred at 2i + 1 and weighs source j by L((j + 0.5 − c) / 2).
    GuardedImage image(2560, 8);
    const unsigned column = 1001;
    for (unsigned y = 0; y < 8; ++y) image.set(column, y, 255, 255, 255);
    RgbImage out = scale_screen_image(image.image);
    ASSERT_EQ(out.height, 4u);
    double sum = 0;
    for (int k = -6; k < 6; ++k) sum += lanczos((k + 0.5) / 2);
    for (unsigned i = 495; i < 506; ++i) {
        double c = (i + 0.5) * 2;
        double expected = std::clamp(255 * lanczos((column + 0.5 - c) / 2) / sum, 0.0, 255.0);
        int got = out.pixels[(static_cast<std::size_t>(1) * out.width + i) * 3];
        EXPECT_NEAR(got, expected, 1.0) << "output column " << i;
    }
    // The negative lobes (1 < |x| < 2) end clamped at zero.
    EXPECT_LT(lanczos((column + 0.5 - 1005.0) / 2), 0);
    EXPECT_EQ(out.pixels[(static_cast<std::size_t>(1) * out.width + 502) * 3], 0);
}

TEST(ScreenScaleTest, EveryPixelLayoutGivesTheSameColours) {
    struct Layout {
        PixelFormat format;
        std::array<std::uint8_t, 4> bytes;  // how red 0x11, green 0x22, blue 0x33 lie in memory
    };
    const Layout layouts[] = {
        {{0x00FF0000, 0x0000FF00, 0x000000FF, false}, {0x33, 0x22, 0x11, 0x00}},  // BGRX, LSB first
        {{0x000000FF, 0x0000FF00, 0x00FF0000, false}, {0x11, 0x22, 0x33, 0x00}},  // RGBX, LSB first
        {{0x00FF0000, 0x0000FF00, 0x000000FF, true}, {0x00, 0x11, 0x22, 0x33}},   // BGRX, MSB first
        {{0x000000FF, 0x0000FF00, 0x00FF0000, true}, {0x00, 0x33, 0x22, 0x11}},   // RGBX, MSB first
    };
    for (unsigned width : {16u, 2000u}) {
        for (const auto& layout : layouts) {
            GuardedImage image(width, 4, layout.format);
            for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 4; ++i)
                std::memcpy(image.bytes + 4 * i, layout.bytes.data(), 4);
            RgbImage out = scale_screen_image(image.image);
            EXPECT_EQ(out.pixels[0], 0x11) << width;
            EXPECT_EQ(out.pixels[1], 0x22) << width;
            EXPECT_EQ(out.pixels[2], 0x33) << width;
        }
    }
}

// The standard luminance and chrominance tables, scaled to 56 % as quality 72 asks, in natural order.
std::vector<int> scaled_table(const unsigned* base) {
    std::vector<int> out;
    for (int i = 0; i < 64; ++i) out.push_back(std::clamp<int>((base[i] * 56 + 50) / 100, 1, 255));
    return out;
}

const unsigned kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                 14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                 18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const unsigned kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                   24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                   99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                   99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                         41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                         30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

TEST(ScreenJpegTest, IsABaselineJfifWithTheStandardTablesAndNoSubsampling) {
    RgbImage image{1280, 800, std::vector<std::uint8_t>(1280 * 800 * 3)};
    for (unsigned y = 0; y < 800; ++y)
        for (unsigned x = 0; x < 1280; ++x) {
            auto* p = &image.pixels[(static_cast<std::size_t>(y) * 1280 + x) * 3];
            p[0] = static_cast<std::uint8_t>(x / 5), p[1] = static_cast<std::uint8_t>(y / 4), p[2] = 128;
        }
    auto encoded = encode_jpeg(image);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(encoded));
    const auto& jpeg = std::get<std::vector<std::uint8_t>>(encoded);
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);

    std::map<int, std::vector<std::vector<std::uint8_t>>> segments;  // marker → payloads
    std::size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        int marker = jpeg[i + 1];
        std::size_t length = jpeg[i + 2] << 8 | jpeg[i + 3];
        segments[marker].emplace_back(jpeg.begin() + i + 4, jpeg.begin() + i + 2 + length);
        i += 2 + length;
    }
    ASSERT_EQ(segments[0xE0].size(), 1u);
    EXPECT_EQ(std::string(segments[0xE0][0].begin(), segments[0xE0][0].begin() + 5), std::string("JFIF\0", 5));
    EXPECT_EQ(segments.count(0xC2), 0u) << "not progressive";
    EXPECT_EQ(segments.count(0xDD), 0u) << "no restart interval";

    ASSERT_EQ(segments[0xC0].size(), 1u);
    const auto& sof = segments[0xC0][0];
    EXPECT_EQ(sof[0], 8);
    EXPECT_EQ(sof[1] << 8 | sof[2], 800);
    EXPECT_EQ(sof[3] << 8 | sof[4], 1280);
    ASSERT_EQ(sof[5], 3);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(sof[6 + 3 * c + 1], 0x11) << "component " << c;

    std::map<int, std::vector<int>> tables;
    for (const auto& dqt : segments[0xDB])
        for (std::size_t k = 0; k + 65 <= dqt.size(); k += 65) {
            std::vector<int> natural(64);
            for (int z = 0; z < 64; ++z) natural[kZigzag[z]] = dqt[k + 1 + z];
            tables[dqt[k] & 0x0F] = natural;
        }
    EXPECT_EQ(tables[0], scaled_table(kLuminance));
    EXPECT_EQ(tables[1], scaled_table(kChrominance));

    // The standard Huffman tables: the luminance DC table's code counts, for one.
    bool standard_dc = false;
    for (const auto& dht : segments[0xC4])
        if (dht.size() >= 17 && dht[0] == 0x00)
            standard_dc = std::vector<int>(dht.begin() + 1, dht.begin() + 17) ==
                          std::vector<int>{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(standard_dc);

    // It decodes to what went in, give or take the compression.
    jpeg_decompress_struct info{};
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), jpeg.size());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    std::vector<std::uint8_t> row(1280 * 3);
    double worst = 0;
    while (info.output_scanline < info.output_height) {
        unsigned y = info.output_scanline;
        JSAMPROW p = row.data();
        jpeg_read_scanlines(&info, &p, 1);
        for (std::size_t k = 0; k < row.size(); ++k)
            worst = std::max(worst, std::abs(row[k] - double(image.pixels[y * 1280 * 3 + k])));
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    EXPECT_LT(worst, 24);
}

TEST(ScreenJpegTest, AnImageTooTallForJpegFailsWithTheLibrarysMessage) {
    RgbImage image{4, 70000, std::vector<std::uint8_t>(4 * 70000 * 3, 200)};
    auto encoded = encode_jpeg(image);
    ASSERT_TRUE(std::holds_alternative<std::string>(encoded));
    EXPECT_NE(std::get<std::string>(encoded).find("65500"), std::string::npos) << std::get<std::string>(encoded);
}

TEST(Base64Test, TheStandardVectorsAndTheDataUrl) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
    };
    for (auto [in, out] : vectors) EXPECT_EQ(base64_encode(in), out) << in;
    EXPECT_EQ(jpeg_data_url({0xFF, 0xD8, 0xFF}), "data:image/jpeg;base64,/9j/");
}

struct FakeScreen : platform::ScreenSource {
    platform::MonitorList list;
    std::variant<ScreenImage, std::string> image = std::string("unset");
    std::optional<platform::ScreenRect> asked;
    platform::MonitorList monitors() override { return list; }
    std::variant<ScreenImage, std::string> capture(const platform::ScreenRect& area) override {
        asked = area;
        return image;
    }
};

TEST(ScreenshotTest, SkipsWithTheReasonLogged) {
    GuardedImage small(8, 8);
    ScreenImage short_rows = small.image;
    short_rows.stride = 16;  // fewer bytes a row than its pixels need
    ScreenImage too_tall{4, 70000, 16, {}, nullptr, nullptr};
    std::vector<std::uint8_t> tall_bytes(4 * 70000 * 4);
    too_tall.data = tall_bytes.data();
    struct Case {
        const char* label;
        bool locked;
        platform::MonitorList list;
        std::variant<ScreenImage, std::string> image;
        std::vector<std::string> lines;
        bool captured;
    };
    const platform::ScreenRect one{0, 0, 8, 8};
    const Case cases[] = {
        {"locked", true, {{one}}, small.image, {"INFO  orvane_agent_lib::capture::screen] Screenshot skipped: session is locked"}, false},
        {"listing failed", false, {{}, "X error 1"},  small.image,
         {"WARN  orvane_agent_lib::capture::screen] Screenshot: could not enumerate monitors: X error 1",
          "WARN  orvane_agent_lib::capture::screen] Screenshot skipped: no monitors detected"}, false},
        {"no monitor", false, {}, small.image, {"Screenshot skipped: no monitors detected"}, false},
        {"no pixels", false, {{one}}, std::string("BadMatch"), {"Screenshot skipped: capture_image failed: BadMatch"}, true},
        {"short rows", false, {{one}}, short_rows, {"Screenshot skipped: capture_image failed: "}, true},
        {"encoder failure", false, {{one}}, too_tall, {"Screenshot skipped: JPEG encode failed: "}, true},
    };
    for (const auto& c : cases) {
        FakeScreen screen;
        screen.list = c.list;
        screen.image = c.image;
        test::LogCapture log;
        auto text = screenshot_image_text(screen, [&] { return c.locked; });
        EXPECT_FALSE(text) << c.label;
        for (const auto& line : c.lines) EXPECT_TRUE(log.contains(line)) << c.label << "\n" << log.text();
        EXPECT_EQ(screen.asked.has_value(), c.captured) << c.label;
    }
}

TEST(ScreenshotTest, TakesThePrimaryMonitorElseTheFirst) {
    GuardedImage image(8, 8);
    for (bool second_primary : {false, true}) {
        FakeScreen screen;
        screen.list.monitors = {{0, 0, 8, 8, false}, {8, 0, 8, 8, second_primary}};
        screen.image = image.image;
        auto text = screenshot_image_text(screen, [] { return false; });
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->starts_with("data:image/jpeg;base64,/9j/"));
        EXPECT_EQ((text->size() - std::strlen("data:image/jpeg;base64,")) % 4, 0u);
        EXPECT_EQ(screen.asked->x, second_primary ? 8 : 0);
    }
}

}  // namespace
}  // namespace ov::capture
