#pragma once

// The output folder a test writes through, opened as the commands open theirs.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "vfs/FileSystem.h"

namespace ziredoro::test {

// The folder at `path` as a command opens its output folder
// (vfs::openOutputDirectory: every missing level made, then opened once).
// When it cannot be, the test fails and gets an empty handle, which every
// write refuses.
inline vfs::OutputFolder openedOutputFolder(const std::string& path,
                                            const vfs::FileSystem& fs = *vfs::localFileSystem()) {
    int error = 0;
    std::optional<vfs::OutputFolder> folder = vfs::openOutputDirectory(fs, path, error);
    EXPECT_TRUE(folder.has_value()) << "cannot open " << path << ": errno " << error;
    return folder ? std::move(*folder) : vfs::OutputFolder();
}

}  // namespace ziredoro::test
