#pragma once

// Helpers of the file-system tests: a temporary folder under the system's
// temporary folder, removed with everything in it afterwards; small file
// helpers; capture of the log output.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "log/Log.h"

namespace vfs_test {

class TempDir {
public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "rododiru-vfs-XXXXXX").string();
        char* made = ::mkdtemp(templ.data());
        if (made == nullptr) throw std::runtime_error("mkdtemp failed");
        // The canonical form, so that paths compare equal to what the code builds.
        path_ = std::filesystem::canonical(made).string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The folder joined with a relative name.
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::string& content = "x") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline void makeDir(const std::string& path) { std::filesystem::create_directories(path); }

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

inline uint32_t modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(st.st_mode & 07777);
}

// Names in a folder, sorted.
inline std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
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

// Collects every log line written meanwhile; optionally turns a mode key on.
class LogCapture {
public:
    explicit LogCapture(const std::string& mode = "") {
        auto& sink = ziredoro::log::DefaultLoggerObject::instance();
        sink.setWriter([this](std::string_view s) { text.append(s); });
        sink.setWidthQuery([] { return std::optional<int>(); });
        if (!mode.empty()) ziredoro::log::Log::instance().addMode(mode);
    }
    ~LogCapture() {
        auto& sink = ziredoro::log::DefaultLoggerObject::instance();
        sink.setWriter({});
        sink.setWidthQuery({});
        ziredoro::log::Log::instance().clearModesForTest();
    }
    std::string text;
};

}  // namespace vfs_test
