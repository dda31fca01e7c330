// The streamed write through an output folder: bytes made while they are
// written (a large stitched picture's PNG) go into the temporary file as
// they come, and a write that fails part way, by the producer or by the
// disk, leaves nothing behind and the old target as it was.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/exceptions/IOException.h"
#include "platform/Fs.h"
#include "support/OutputFolders.h"
#include "vfs/OutputFolder.h"
#include "vfs/VfsTestSupport.h"

using namespace ziredoro::vfs;
using ziredoro::common::exceptions::IOWriteException;
using vfs_test::TempDir;
namespace pfs = ziredoro::platform::fs;

namespace {

// `count` bytes of a pattern that differs from piece to piece.
std::vector<uint8_t> pieceOf(std::size_t count, std::size_t seed) {
    std::vector<uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + seed * 7) >> 3);
    return bytes;
}

// The temporary files in the folder.
std::vector<std::string> temporaryFiles(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : vfs_test::entriesOf(folder)) {
        if (name.starts_with(".") && name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
}

std::uintmax_t temporaryFileBytes(const std::string& folder) {
    const std::vector<std::string> temporary = temporaryFiles(folder);
    EXPECT_EQ(temporary.size(), 1u);
    return temporary.empty() ? 0 : std::filesystem::file_size(folder + "/" + temporary[0]);
}

}  // namespace

// Pieces of every size, the empty one too, arrive whole and in order, and
// those handed on are in the temporary file before the producer is done:
// the bytes are never held whole. The replaced file's permissions stay.
TEST(StreamedWriteTest, PiecesArriveInOrderWhileTheProducerStillRuns) {
    TempDir dir;
    vfs_test::writeFile(dir / "garden-stitched.png", "old png");
    ASSERT_EQ(::chmod((dir / "garden-stitched.png").c_str(), 0640), 0);
    std::vector<std::vector<uint8_t>> pieces = {{}, pieceOf(1, 1), pieceOf(33, 2)};
    for (std::size_t i = 0; i < 3000; ++i) pieces.push_back(pieceOf(700 + i % 13, 3 + i));
    pieces.push_back(pieceOf(3 << 20, 5000));
    pieces.push_back({});
    for (std::size_t i = 0; i < 20; ++i) pieces.push_back(pieceOf(12, 6000 + i));
    std::vector<uint8_t> expected;
    for (const auto& piece : pieces) expected.insert(expected.end(), piece.begin(), piece.end());

    const OutputFolder folder = ziredoro::test::openedOutputFolder(dir.path());
    struct Seen {
        std::size_t handedOn;
        std::uintmax_t onDisk;
    };
    std::vector<Seen> seen;  // each time another megabyte was handed on
    std::size_t handedOn = 0;
    const WriteOutcome outcome = folder.write(
        "garden-stitched.png",
        [&](const PutBytes& put) {
            for (const auto& piece : pieces) {
                put(piece);
                const std::size_t before = handedOn;
                handedOn += piece.size();
                if (handedOn >> 20 != before >> 20) seen.push_back({handedOn, temporaryFileBytes(dir.path())});
            }
        },
        true);

    EXPECT_EQ(outcome, WriteOutcome::WRITTEN);
    EXPECT_TRUE(ziredoro::test::readBytes(dir / "garden-stitched.png") == expected);
    EXPECT_EQ(vfs_test::modeOf(dir / "garden-stitched.png"), 0640u);
    EXPECT_EQ(vfs_test::entriesOf(dir.path()), std::vector<std::string>{"garden-stitched.png"});
    // At most a megabyte of small pieces waits to be written together.
    ASSERT_EQ(seen.size(), 3u);
    for (const Seen& s : seen) EXPECT_GE(s.onDisk + (std::uintmax_t{1} << 20), s.handedOn) << s.handedOn;
}

namespace {

// How a streamed write fails part way: by the producer, which hands on a few
// megabytes first, or by the disk (the test build's fill step), which takes
// two megabytes and then half of the next piece.
struct Failure {
    std::string label;
    std::function<void(const PutBytes& put)> produce;
    bool diskFills;
};

void putMegabytes(const PutBytes& put, int count) {
    for (int i = 0; i < count; ++i) put(pieceOf(std::size_t{1} << 20, static_cast<std::size_t>(i)));
}

// Fills the disk after `room` bytes, as long as the object lives.
class DiskFull {
public:
    explicit DiskFull(std::size_t room) : room_(room) {
        setFillStepForTesting([this](const pfs::UniqueFd& fd, std::span<const uint8_t> bytes) {
            const std::size_t part = room_ > 0 ? std::min(bytes.size(), room_) : bytes.size() / 2;
            room_ -= std::min(room_, part);
            const int err = pfs::writeAll(fd, bytes.data(), part);
            return err != 0 ? err : part == bytes.size() ? 0 : ENOSPC;
        });
    }
    ~DiskFull() { setFillStepForTesting({}); }
    DiskFull(const DiskFull&) = delete;
    DiskFull& operator=(const DiskFull&) = delete;

private:
    std::size_t room_;
};

}  // namespace

// The producer's own exception passes on as it is; a disk that fills part
// way stops the producer at its next piece and fails with the system's
// reason, even when the producer takes that failure for one of its own and
// goes on. Either way no temporary file stays, an old target keeps every
// byte and a new one is not made.
TEST(StreamedWriteTest, FailurePartWayLeavesNoTemporaryFileAndTheOldTarget) {
    std::vector<Failure> failures = {
        {"the producer throws",
         [](const PutBytes& put) {
             putMegabytes(put, 3);
             throw std::runtime_error("the strips ran out");
         },
         false},
    };
    failures.push_back({"the disk fills", [](const PutBytes& put) { putMegabytes(put, 8); }, true});
    failures.push_back({"the disk fills, and the producer goes on",
                        [](const PutBytes& put) {
                            for (int i = 0; i < 8; ++i) {
                                try {
                                    putMegabytes(put, 1);
                                } catch (...) {
                                }
                            }
                        },
                        true});
    for (const Failure& failure : failures) {
        for (const bool overwrite : {true, false}) {
            SCOPED_TRACE(failure.label + (overwrite ? ", over an old target" : ", to a new target"));
            TempDir dir;
            vfs_test::writeFile(dir / "garden-stitched.png", "old png");
            const std::string name = overwrite ? "garden-stitched.png" : "flame-stitched.png";
            const OutputFolder folder = ziredoro::test::openedOutputFolder(dir.path());
            std::size_t handedOn = 0;  // bytes the write took from the producer
            const ProduceBytes produce = [&](const PutBytes& put) {
                failure.produce([&](std::span<const uint8_t> bytes) {
                    put(bytes);
                    handedOn += bytes.size();
                });
            };
            if (!failure.diskFills) {
                try {
                    folder.write(name, produce, overwrite);
                    ADD_FAILURE() << "the producer's failure was not passed on";
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "the strips ran out");
                }
                EXPECT_EQ(handedOn, std::size_t{3} << 20);
            } else {
                const DiskFull full(std::size_t{2} << 20);
                try {
                    folder.write(name, produce, overwrite);
                    ADD_FAILURE() << "the failed write was not reported";
                } catch (const IOWriteException& e) {
                    EXPECT_EQ(e.message(), "Could not write all bytes to " + (dir / name) + "; No space left on device");
                }
                // Nothing more was taken once the disk was full.
                EXPECT_EQ(handedOn, std::size_t{2} << 20);
            }
            EXPECT_TRUE(vfs_test::readText(dir / "garden-stitched.png") == "old png") << "the old target changed";
            EXPECT_EQ(vfs_test::entriesOf(dir.path()), std::vector<std::string>{"garden-stitched.png"});
        }
    }
}
