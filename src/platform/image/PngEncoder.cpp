// PNG encoding through libpng's full write API.
//
// libpng reports errors by longjmp back to the setjmp in writePng(). Jumping
// over a frame that owns C++ objects with destructors would skip them, so the
// frames that libpng can jump out of (writePng and the callbacks) own none:
// everything with a destructor lives in encodePng(), which calls writePng()
// and sees only its Boolean result and the plain fields of PngJob.

#include <png.h>
#include <zlib.h>

#include <bit>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/image/ImageCodec.h"

namespace ziredoro::platform::image {

namespace {

struct PngJob {
    const Bitmap* bitmap = nullptr;
    PngSink* sink = nullptr;
    // Where a row is converted when the bitmap's memory is not already
    // straight R, G, B, A bytes; null when rows go out as they are.
    std::uint8_t* rowBuffer = nullptr;
    // The exception a failing sink threw; set in the write callback.
    std::exception_ptr* sinkError = nullptr;
    char message[256] = {};
};

// Row y as straight R, G, B, A bytes (un-premultiplied, any byte order).
void convertRow(const Bitmap& bitmap, int y, std::uint8_t* out) {
    for (int x = 0; x < bitmap.width(); ++x, out += 4) {
        const Rgba c = bitmap.getStraight(x, y);
        out[0] = static_cast<std::uint8_t>(red(c));
        out[1] = static_cast<std::uint8_t>(green(c));
        out[2] = static_cast<std::uint8_t>(blue(c));
        out[3] = static_cast<std::uint8_t>(alpha(c));
    }
}

void copyMessage(PngJob* job, const char* text) {
    std::strncpy(job->message, text ? text : "", sizeof(job->message) - 1);
    job->message[sizeof(job->message) - 1] = '\0';
}

void onPngError(png_structp png, png_const_charp text) {
    copyMessage(static_cast<PngJob*>(png_get_error_ptr(png)), text);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

void onPngWrite(png_structp png, png_bytep data, size_t size) {
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    bool failed = false;
    try {
        job->sink->write(data, size);
    } catch (...) {
        *job->sinkError = std::current_exception();
        failed = true;
    }
    // Outside the handler: the jump must not leave a catch block open.
    if (failed) png_error(png, "Write failed");
}

void onPngFlush(png_structp) {}

// Runs the whole libpng write. Owns no object with a destructor (see above).
bool writePng(PngJob* job) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, onPngError, onPngWarning);
    if (png == nullptr) {
        copyMessage(job, "Out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        copyMessage(job, "Out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }

    const Bitmap& bitmap = *job->bitmap;
    png_set_write_fn(png, job, onPngWrite, onPngFlush);
    // Any bitmap within our own pixel cap may be written.
    png_set_user_limits(png, 0x7fffffffu, 0x7fffffffu);
    png_set_compression_level(png, 7);
    png_set_compression_window_bits(png, 15);
    png_set_compression_mem_level(png, 9);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_set_compression_buffer_size(png, 1 << 16);
    // One filter for every row: on sprite frames the Sub filter compresses as
    // well as libpng's per-row adaptive choice or better, and deflate, which is
    // nearly all of the encoding time, runs faster on its output.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.width()), static_cast<png_uint_32>(bitmap.height()), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);

    const auto* pixels = reinterpret_cast<const std::uint8_t*>(bitmap.data().data());
    const std::size_t stride = static_cast<std::size_t>(bitmap.width()) * 4;
    for (int y = 0; y < bitmap.height(); ++y) {
        if (job->rowBuffer != nullptr) {
            convertRow(bitmap, y, job->rowBuffer);
            png_write_row(png, job->rowBuffer);
        } else {
            png_write_row(png, pixels + static_cast<std::size_t>(y) * stride);
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

class VectorSink final : public PngSink {
public:
    explicit VectorSink(std::vector<std::uint8_t>& out) : out_(out) {}
    void write(const std::uint8_t* data, std::size_t size) override { out_.insert(out_.end(), data, data + size); }

private:
    std::vector<std::uint8_t>& out_;
};

}  // namespace

void encodePng(const Bitmap& bitmap, PngSink& sink) {
    // Our RGBA value keeps red in the low byte, so on a little-endian host a
    // straight bitmap's memory already is the R, G, B, A rows PNG wants.
    const bool rowsAsStored = std::endian::native == std::endian::little && !bitmap.premultiplied();
    std::vector<std::uint8_t> rowBuffer;
    if (!rowsAsStored) rowBuffer.resize(static_cast<std::size_t>(bitmap.width()) * 4);

    std::exception_ptr sinkError;
    PngJob job;
    job.bitmap = &bitmap;
    job.sink = &sink;
    job.rowBuffer = rowsAsStored ? nullptr : rowBuffer.data();
    job.sinkError = &sinkError;
    if (writePng(&job)) return;
    if (sinkError) std::rethrow_exception(sinkError);
    throw ImageEncodeException(std::string("Failed to encode PNG image: ") + job.message);
}

std::vector<std::uint8_t> encodePng(const Bitmap& bitmap) {
    std::vector<std::uint8_t> out;
    VectorSink sink(out);
    encodePng(bitmap, sink);
    return out;
}

}  // namespace ziredoro::platform::image
