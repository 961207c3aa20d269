// The progress file that carries counted time over a restart: what the reader takes from the file is what
// parsing its text gives, and the record written back reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/counted_time.h"
#include "fuzz/support.h"
#include "support/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ov;
    fuzz::prepare_process();
    std::string text(reinterpret_cast<const char*>(data), size);
    static const std::string path = fuzz::private_home() + "/tracker-progress.json";
    test::write_file(path, text);
    auto loaded = agent::load_progress(path);
    auto parsed = agent::parse_progress(text);
    if (loaded != parsed) fuzz::fail("the file and its text read differently");
    if (!parsed) return 0;

    std::string written = agent::progress_json(*parsed);
    auto again = agent::parse_progress(written);
    if (!again) fuzz::fail("a written record does not read back: " + written);
    if (*again != *parsed) fuzz::fail("a written record reads back as another record: " + written);
    return 0;
}
