#pragma once

#include <cstdint>

namespace ziredoro::common::structs {

// Things that have a width and a height (decoded sprite frames).
class HasSize {
public:
    virtual ~HasSize() = default;
    virtual int32_t height() const = 0;
    virtual int32_t width() const = 0;
};

}  // namespace ziredoro::common::structs
