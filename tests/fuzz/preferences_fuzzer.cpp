// The preferences file: the loader never fails and agrees with the text reader (defaults for what it can't
// read), and the record written back reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support.h"
#include "preferences.h"
#include "support/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ov;
    fuzz::prepare_process();
    std::string text(reinterpret_cast<const char*>(data), size);
    static const std::string path = fuzz::private_home() + "/.orvane/preferences.json";
    preferences_location(path);
    test::write_file(path, text);
    UserPreferences loaded = load_preferences(path);
    auto parsed = preferences_from_text(text);
    if (parsed && loaded != *parsed) fuzz::fail("the file and its text read differently");
    if (!parsed) {
        if (loaded != UserPreferences{}) fuzz::fail("an unreadable file gave other than the defaults");
        return 0;
    }

    std::string written = preferences_to_text(*parsed);
    auto again = preferences_from_text(written);
    if (!again) fuzz::fail("written preferences do not read back: " + written);
    if (*again != *parsed) fuzz::fail("written preferences read back as others: " + written);
    return 0;
}
