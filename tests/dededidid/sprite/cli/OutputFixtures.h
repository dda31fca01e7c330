#pragma once

// Inputs and read-back for the tests of how outputs land on disk: sprites
// and images made here, reference outputs of uninterrupted runs, and the
// test seam that stops a run at a chosen step of its file writes.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/image/ImageCodec.h"
#include "support/Bitmaps.h"
#include "support/Files.h"
#include "support/RunProcess.h"
#include "support/SpriteFiles.h"

namespace ziredoro::test::outputs {

// Whether the program the tests run is sanitized: its allocator then refuses
// single allocations above ASAN_OPTIONS's max_allocation_size_mb, and it
// cannot run under a memory limit at all.
#if defined(RODODIRU_ADDRESS_SANITIZER)
inline constexpr bool SANITIZED = true;
#else
inline constexpr bool SANITIZED = false;
#endif

using sprites::Bytes;
using sprites::RawFrame;

// The environment entry that makes the program stop itself (SIGSTOP) at the
// n-th step of its file writes: each write counts three steps, "temporary
// file made", "half of the bytes in it", "all bytes in, not yet renamed".
inline const std::string STOP_AT = "RODODIRU_TEST_STOP_AT_WRITE_STEP";
inline constexpr int STEPS_PER_WRITE = 3;
// The environment entry that makes the program stop itself at a named point
// (platform::STOP_BEFORE_READING_INPUTS and the like), the first time one of
// its threads gets there.
inline const std::string STOP_AT_POINT = "RODODIRU_TEST_STOP_AT_POINT";
// The environment entry that orders the threads of one run at named points:
// "<point>:<awaited point>,...", each point's thread waiting there until the
// awaited one has been reached.
inline const std::string POINT_WAITS = "RODODIRU_TEST_POINT_WAITS";

// A frame of 565 values that no PNG filter squeezes much: a PNG of it is
// about two bytes per pixel.
inline RawFrame noisyFrame(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    RawFrame frame = RawFrame::filled(width, height, 0);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint32_t& value : frame.values) {
        state = state * 1664525u + 1013904223u;
        value = (state >> 16) | 1u;  // never 0, the transparent value
    }
    return frame;
}

inline Bytes s16Of(std::uint32_t seed, int frames = 1, std::int32_t size = 8) {
    std::vector<RawFrame> all;
    for (int i = 0; i < frames; ++i) all.push_back(noisyFrame(size, size, seed + static_cast<std::uint32_t>(i)));
    return sprites::s16File(1, all);
}

inline void writePng(const std::string& path, std::int32_t size, std::uint8_t shade) {
    std::vector<platform::Rgba> pixels;
    for (std::int32_t i = 0; i < size * size; ++i)
        pixels.push_back(platform::packRgba(static_cast<std::uint8_t>(shade + i * 8), static_cast<std::uint8_t>(i * 40),
                                            shade, 255));
    writeBytes(path, platform::image::encodePng(imageOf(size, size, pixels)));
}

// Every regular file below the folder with its bytes, by relative path.
inline std::map<std::string, Bytes> contentsBelow(const std::string& folder) {
    std::map<std::string, Bytes> out;
    for (const std::string& name : filesBelow(folder)) out[name] = readBytes(folder + "/" + name);
    return out;
}

// The entries of a folder that are none of the given names.
inline std::vector<std::string> strangers(const std::string& folder, const std::map<std::string, Bytes>& known) {
    std::vector<std::string> found;
    for (const std::string& name : entriesOf(folder))
        if (!known.contains(name)) found.push_back(name);
    return found;
}

// A tmpfs of `kib` KiB mounted on a folder of its own while it lives; none,
// with the reason, where this test may not mount one.
class SmallDisk {
public:
    explicit SmallDisk(std::size_t kib) {
        const std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
        mounted_ = ::mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted_) whyNot_ = std::string("this test may not mount a file system: ") + std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Why no tmpfs is mounted (empty when one is).
    const std::string& whyNot() const { return whyNot_; }
    const std::string& path() const { return folder_.path(); }
    std::string operator/(const std::string& relative) const { return folder_ / relative; }
    std::uintmax_t freeBytes() const {
        struct statvfs stats {};
        if (::statvfs(folder_.path().c_str(), &stats) != 0) return 0;
        return std::uintmax_t{stats.f_bavail} * stats.f_frsize;
    }

private:
    TempDir folder_;
    bool mounted_ = false;
    std::string whyNot_;
};

}  // namespace ziredoro::test::outputs
