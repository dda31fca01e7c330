/*
 * Helpers the tests use to make throwaway folders and to read, write and list files. TempDir makes
 * a unique folder with mkdtemp and removes it when destroyed, ignoring errors. The readers return
 * whatever the stream yields, so a file that cannot be opened reads as empty. filesBelow and
 * entriesOf sort their names; the other walks keep the order the walk finds. isTemporaryFileName
 * defines the name pattern temporaryFilesBelow filters by. fileThatEndsEarly probes kernel
 * attribute files whose reported size exceeds what they hold.
 */
#include "support/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ziredoro::test {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& place) {
    std::string pattern = (place / "rododiru-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    // canonical resolves symbolic links and dot segments in the temporary path, so paths built
    // from path_ match those the code under test reports.
    path_ = std::filesystem::canonical(pattern).string();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // In one read where the size is known: byte by byte, a large output takes
    // seconds in the sanitized build.
    std::error_code error;
    // A path that is missing or not a regular file, or whose size cannot be read, gives 0, so the
    // byte-by-byte copy at the end reads it.
    const std::uintmax_t size = std::filesystem::is_regular_file(path, error) ? std::filesystem::file_size(path, error) : 0;
    if (!error && size > 0) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Trims to what was really read: a kernel file reporting 4096 bytes and holding 4 ends as
        // a vector of 4.
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        // Only a read that filled the whole size can have more after it; a shorter read already
        // met the end of the stream.
        if (in.gcount() == static_cast<std::streamsize>(size)) {
            // Anything past the size read at first (the file grew) follows.
            bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return bytes;
    }
    // An empty file or one of unknown size is copied byte by byte.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    writeText(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void writeText(const std::filesystem::path& path, std::string_view text) {
    // create_directories does nothing for folders that exist, and throws when it cannot make them.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // directory_iterator throws for a missing folder; filesBelow checks for that first.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> filesBelow(const std::filesystem::path& root) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(root)) return out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // Paths are relative to root: root/a/b.png becomes "a/b.png".
        if (entry.is_regular_file()) out.push_back(std::filesystem::relative(entry.path(), root).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> entriesBelowStartingWith(const std::filesystem::path& root, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path().string());
    return found;
}

bool isTemporaryFileName(const std::string& name) {
    // ".<target>.XXXXXX.tmp"
    if (name.size() < 13 || name[0] != '.' || !name.ends_with(".tmp")) return false;
    // The seven characters before ".tmp": for ".out.png.a1b2c3.tmp", size 19, substr(8, 7) is
    // ".a1b2c3".
    const std::string suffix = name.substr(name.size() - 11, 7);
    if (suffix[0] != '.') return false;
    for (std::size_t i = 1; i < suffix.size(); ++i) {
        const char c = suffix[i];
        // Only lowercase letters and digits are allowed after the dot.
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

std::vector<std::string> temporaryFilesBelow(const std::filesystem::path& root) {
    std::vector<std::string> found;
    std::error_code ec;
    // With the error_code overload, a root whose existence cannot be checked counts as missing.
    if (!std::filesystem::exists(root, ec)) return found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (isTemporaryFileName(entry.path().filename().string())) found.push_back(entry.path().string());
    }
    return found;
}

std::optional<std::string> fileThatEndsEarly() {
    for (const char* path : {"/sys/devices/system/cpu/online", "/sys/devices/system/cpu/possible",
                             "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) continue;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        // readBytes stops where the content ends, so fewer bytes than the reported size marks the
        // file as ending early.
        if (!error && readBytes(path).size() < size) return std::string(path);
    }
    return std::nullopt;
}

std::string endedEarlyMessage(const std::string& path) {
    // Both numbers come from fresh reads of the file, so the count is what readBytes gets now.
    return "Failed to read all bytes; Read: " + std::to_string(readBytes(path).size()) + "; the file ended before its " +
           std::to_string(std::filesystem::file_size(path)) + " bytes";
}

}  // namespace ziredoro::test
