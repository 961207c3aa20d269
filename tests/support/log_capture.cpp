#include "support/log_capture.h"

#include <sys/stat.h>

#include "log.h"
#include "support/temp_dir.h"

namespace ov::test {

namespace {

const std::string& log_path() {
    static TempDir dir;  // lives until the test program ends
    static const std::string path = [] {
        std::string file = dir.file("agent.log");
        log::Settings settings;
        settings.filter = log::Filter::parse("debug");
        settings.file = file;
        log::install(settings);
        return file;
    }();
    return path;
}

std::size_t file_size(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

}  // namespace

LogCapture::LogCapture() : start_(file_size(log_path())) {}

std::string LogCapture::text() const {
    std::string all = read_file(log_path());
    return start_ < all.size() ? all.substr(start_) : std::string();
}

}  // namespace ov::test
