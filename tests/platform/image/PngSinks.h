#pragma once

// Sinks for the streaming form of the PNG encoder, shared by its tests.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/exceptions/IOException.h"
#include "platform/image/ImageCodec.h"

namespace ziredoro::test {

// Keeps every byte written to it.
class CollectingSink : public platform::image::PngSink {
public:
    void write(const std::uint8_t* data, std::size_t size) override { bytes.insert(bytes.end(), data, data + size); }
    std::vector<std::uint8_t> bytes;
};

// Accepts `budget` bytes, then fails the way a full disk would.
class FailingSink : public platform::image::PngSink {
public:
    explicit FailingSink(std::size_t budget) : budget_(budget) {}
    void write(const std::uint8_t*, std::size_t size) override {
        if (size > budget_) throw ziredoro::common::exceptions::IOWriteException("disk full");
        budget_ -= size;
        written += size;
    }
    std::size_t written = 0;

private:
    std::size_t budget_;
};

}  // namespace ziredoro::test
