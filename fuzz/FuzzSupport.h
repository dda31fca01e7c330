#pragma once

// What the fuzz targets share: the allowed outcomes of a call and the checks
// on decoded frames.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/exceptions/Exception.h"
#include "platform/Bitmap.h"

namespace ziredoro::fuzz {

// Reports a broken rule on standard error and ends the process (libFuzzer
// keeps the input as a finding; a replaying test program fails).
[[noreturn]] void fuzzFailure(const std::string& what);

// Runs `call`. The system's own failures (any ziredoro::Exception) and
// std::bad_alloc (an allocation that failed is that file's failure) are
// allowed outcomes: true when the call returned, false when it failed so.
// Anything else thrown is a finding.
template <class Call>
bool allowingOwnFailures(const char* what, Call&& call) {
    try {
        call();
        return true;
    } catch (const ::ziredoro::Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::exception& e) {
        fuzzFailure(std::string(what) + ": foreign exception: " + e.what());
    } catch (...) {
        fuzzFailure(std::string(what) + ": foreign exception of no std::exception type");
    }
}

// Every frame holds exactly width * height pixels of a size within the cap.
void checkFrames(const char* what, const std::vector<platform::Bitmap>& frames);
void checkFrame(const char* what, const platform::Bitmap& frame);

// The most pixels a fuzz target lets a decoder make: 4 Mi, 16 MiB of RGBA.
// A valid file of a few bytes may declare a picture up to the program's cap
// (2^28 pixels) and be decoded whole: a GIF screen of 16384 x 16384 over an
// image of no area is a gibibyte to allocate and clear, seconds under the
// sanitizers, beyond the time each input may take. The program keeps taking
// such files; the targets leave them undecoded, as image libraries' own fuzz
// targets do. Every decoder path is reached well below the bound.
inline constexpr std::int64_t LARGEST_FUZZED_PICTURE = std::int64_t{1} << 22;

// Whether a picture of the declared size (width, height) is left undecoded:
// above LARGEST_FUZZED_PICTURE and within the program's cap. Above the cap
// every decoder refuses the file before it allocates anything, and that
// refusal is still fuzzed; so is a file that declares no size.
bool tooLargeToFuzz(const std::optional<std::pair<std::int64_t, std::int64_t>>& declared);

// Splits the input at every `separator` byte (empty pieces kept).
std::vector<std::string> splitInput(const std::uint8_t* data, std::size_t size, char separator);

}  // namespace ziredoro::fuzz
