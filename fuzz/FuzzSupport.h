#pragma once

// What the fuzz targets share: the allowed outcomes of a call and the checks
// on decoded frames.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <span>
#include <string>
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

// Splits the input at every `separator` byte (empty pieces kept).
std::vector<std::string> splitInput(const std::uint8_t* data, std::size_t size, char separator);

}  // namespace ziredoro::fuzz
