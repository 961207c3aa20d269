// Reading back what the agent logged during one test. The process-wide logger goes to a file of the test
// program (installed by the first capture, filter "debug"); each capture sees what was written after it began.
#pragma once

#include <string>
#include <string_view>

namespace ov::test {

class LogCapture {
public:
    LogCapture();
    std::string text() const;  // the records written since construction
    bool contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }

private:
    std::size_t start_ = 0;
};

}  // namespace ov::test
