#pragma once

// Checks of written PNG files by decoders that share no code with the
// program's encoder: libpng (its simplified read API) and the program's own
// decoder, which never sees how a file was written.

#include <png.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Bitmap.h"
#include "platform/image/ImageCodec.h"
#include "support/RunProcess.h"

namespace ziredoro::test {

// The file decoded by libpng as straight RGBA; empty with `error` set when
// libpng refuses it.
inline platform::Bitmap decodeWithLibpng(std::span<const std::uint8_t> bytes, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        error = image.message;
        return {};
    }
    image.format = PNG_FORMAT_RGBA;
    platform::Bitmap out(static_cast<int>(image.width), static_cast<int>(image.height));
    if (!png_image_finish_read(&image, nullptr, out.data().data(), 0, nullptr)) {
        error = image.message;
        png_image_free(&image);
        return {};
    }
    // Memory order of the RGBA rows matches our value on a little-endian host;
    // convert so the comparison holds on any host.
    for (platform::Rgba& p : out.pixels()) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(&p);
        p = platform::packRgba(b[0], b[1], b[2], b[3]);
    }
    return out;
}

// Both decoders give exactly the straight pixels of `expected`.
inline void expectPngDecodesTo(std::span<const std::uint8_t> png, const platform::Bitmap& expected) {
    std::vector<platform::Rgba> straight;
    straight.reserve(expected.size());
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) straight.push_back(expected.getStraight(x, y));
    }

    std::string error;
    const platform::Bitmap byLibpng = decodeWithLibpng(png, error);
    EXPECT_EQ(error, "") << "libpng refused the file";
    EXPECT_EQ(byLibpng.width(), expected.width());
    EXPECT_EQ(byLibpng.height(), expected.height());
    EXPECT_TRUE(byLibpng.data() == straight) << "libpng decoded other pixels";

    try {
        const platform::Bitmap byOurs = platform::image::decodeImage(png, platform::image::ImageFormat::PNG);
        EXPECT_EQ(byOurs.width(), expected.width());
        EXPECT_EQ(byOurs.height(), expected.height());
        EXPECT_TRUE(byOurs.data() == straight) << "our decoder decoded other pixels";
    } catch (const platform::image::ImageDecodeException& e) {
        ADD_FAILURE() << "our decoder refused the file: " << e.message().value_or("");
    }
}

// pngcheck (Debian's package) over the files: its status and what it said.
inline ProcessResult pngcheck(const std::vector<std::string>& files) {
    ProcessOptions options;
    options.program = "/usr/bin/pngcheck";
    options.arguments = files;
    return runProcess(options);
}

}  // namespace ziredoro::test
