#pragma once

// Helpers of the file-system tests: small file helpers beside the shared
// ones of support/Files.h, and the shared log capture.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/LogCapture.h"

namespace vfs_test {

using ziredoro::test::entriesOf;
using ziredoro::test::LogCapture;
using ziredoro::test::readText;
using ziredoro::test::TempDir;

// A small file (its folders made first); "x" where the content does not matter.
inline void writeFile(const std::string& path, const std::string& content = "x") { ziredoro::test::writeText(path, content); }

inline void makeDir(const std::string& path) { std::filesystem::create_directories(path); }

inline bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

inline uint32_t modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(st.st_mode & 07777);
}

inline std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Sets the process umask for the life of the object.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }

private:
    mode_t old_;
};

}  // namespace vfs_test
