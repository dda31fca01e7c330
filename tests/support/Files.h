#pragma once

// Temporary folders and small file helpers for the tests.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ziredoro::test {

// A fresh empty folder under the system's temporary folder, removed with all
// its content when the object goes. Its path is canonical, so it compares
// equal to the paths the code under test builds from it.
class TempDir {
public:
    TempDir();
    // The same below `place` instead.
    explicit TempDir(const std::filesystem::path& place);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The folder joined with a relative name.
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

// The whole content of a file (empty when it cannot be read).
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);
std::string readText(const std::filesystem::path& path);

// Writes a file whole, making its folders first.
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void writeText(const std::filesystem::path& path, std::string_view text);

// The names of the entries of a folder, sorted.
std::vector<std::string> entriesOf(const std::filesystem::path& folder);

// Every regular file below `root`, as paths relative to it, sorted (none
// when `root` does not exist).
std::vector<std::string> filesBelow(const std::filesystem::path& root);

// The full paths of every entry below `root` whose name starts with
// `prefix` (leftover temporary files, say), in the order the folder walk
// finds them.
std::vector<std::string> entriesBelowStartingWith(const std::filesystem::path& root, const std::string& prefix);

// A file whose size says more than it holds: a kernel attribute file is a
// page long by its size and reads as a few bytes of text. A link to it is
// an input that ends while it is read. None when this system has none.
std::optional<std::string> fileThatEndsEarly();
// The message of a read that ends early in that file.
std::string endedEarlyMessage(const std::string& path);

// Whether a name is that of an output's temporary file, ".<target>.XXXXXX.tmp".
bool isTemporaryFileName(const std::string& name);
// The full paths of every output's temporary file below `root`.
std::vector<std::string> temporaryFilesBelow(const std::filesystem::path& root);

}  // namespace ziredoro::test
