#pragma once

#include <string>

namespace ov::test {

// A fresh folder under /tmp (or under `parent`), removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    explicit TempDir(const std::string& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A parent for a TempDir whose files live in memory (/dev/shm, else /tmp): a flush to disk there costs nothing,
// for tests that save files thousands of times and never look at a disk.
std::string memory_temp_parent();

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

}  // namespace ov::test
