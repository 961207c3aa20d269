// The screenshot pipeline on the display of $DISPLAY: paints a fixed test picture on the root window, then
// times capture → scale → encode → Base64 over a number of runs, measures the resident growth of one
// screenshot, and writes the scaled frame as a PPM so libjpeg-turbo's tjbench can encode the same pixels.
// Prints one JSON object.
//
//   orvane-screenshot-bench RUNS FRAME.ppm
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "capture/screen.h"
#include "platform/screen_image.h"

namespace {

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// Gradients and blocks: enough structure that the encoder has real work, the same picture every run.
void paint(xcb_connection_t* c) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    unsigned w = screen->width_in_pixels, h = screen->height_in_pixels;
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, nullptr);
    std::vector<std::uint32_t> band(static_cast<std::size_t>(w) * 16);
    for (unsigned y0 = 0; y0 < h; y0 += 16) {
        unsigned rows = std::min(16u, h - y0);
        for (unsigned y = 0; y < rows; ++y)
            for (unsigned x = 0; x < w; ++x) {
                unsigned yy = y0 + y;
                std::uint32_t block = ((x / 97 + yy / 61) % 3) * 60;
                band[y * w + x] = (x * 255 / w) << 16 | (yy * 255 / h) << 8 | (((x ^ yy) & 0x3F) + block);
            }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, gc, static_cast<std::uint16_t>(w),
                      static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y0), 0, screen->root_depth,
                      static_cast<std::uint32_t>(static_cast<std::size_t>(w) * rows * 4),
                      reinterpret_cast<const std::uint8_t*>(band.data()));
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Says why on stderr: the bench that runs this reports it.
int fail(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s RUNS FRAME.ppm\n", argv[0]);
        return 2;
    }
    int runs = std::atoi(argv[1]);
    // Kept open: Xvfb starts afresh, and clears the picture, when its last client leaves.
    xcb_connection_t* painter = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(painter)) return fail("no connection to the display");
    paint(painter);

    auto source = ov::platform::make_screen_source();
    auto unlocked = [] { return false; };
    auto list = source->monitors();
    if (list.error || list.monitors.empty()) return fail("the display lists no monitor");
    auto frame = list.monitors.front();

    // One screenshot's growth of resident memory, from a peak reset just before it.
    // Warm-up: connection, extensions.
    if (!ov::capture::screenshot_image_text(*source, unlocked)) return fail("the first screenshot failed");
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    long before = status_kib("VmRSS:");
    auto text = ov::capture::screenshot_image_text(*source, unlocked);
    long peak = status_kib("VmHWM:");

    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto image = ov::capture::screenshot_image_text(*source, unlocked);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!image) return fail("a screenshot failed");
    }
    std::sort(ms.begin(), ms.end());

    auto captured = source->capture(frame);
    auto scaled = ov::capture::scale_screen_image(std::get<ov::platform::ScreenImage>(captured));
    std::ofstream ppm(argv[2], std::ios::binary);
    ppm << "P6\n" << scaled.width << " " << scaled.height << "\n255\n";
    ppm.write(reinterpret_cast<const char*>(scaled.pixels.data()), static_cast<std::streamsize>(scaled.pixels.size()));

    double frame_bytes = static_cast<double>(frame.width) * frame.height * 4;
    std::printf(
        "{\"width\": %u, \"height\": %u, \"scaled_width\": %u, \"scaled_height\": %u, \"runs\": %d, "
        "\"pipeline_ms_median\": %.3f, \"pipeline_ms_min\": %.3f, \"image_text_bytes\": %zu, "
        "\"peak_growth_bytes\": %.0f, \"peak_growth_per_frame\": %.3f}\n",
        frame.width, frame.height, scaled.width, scaled.height, runs, ms[ms.size() / 2], ms.front(),
        text ? text->size() : 0, (peak - before) * 1024.0, (peak - before) * 1024.0 / frame_bytes);
    xcb_disconnect(painter);
    return 0;
}
