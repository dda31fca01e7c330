// The libFuzzer entry of one target; FUZZ_TARGET names its function.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return ::ziredoro::fuzz::FUZZ_TARGET(data, size);
}
