#pragma once

#include <memory>

#include "io/bytes/ByteStreamReaderEx.h"

namespace ziredoro::io::bytes::internal {

// The memory cursor: reads the given bytes in place (a moved-in array is not
// copied; a shared array is shared, never written).
class MemoryByteStreamReaderEx final : public ByteStreamReaderEx {
public:
    explicit MemoryByteStreamReaderEx(ByteArray bytes)
        : MemoryByteStreamReaderEx(std::make_shared<const ByteArray>(std::move(bytes))) {}
    explicit MemoryByteStreamReaderEx(std::shared_ptr<const ByteArray> bytes)
        : ByteStreamReaderEx(bytes, bytes ? bytes->data() : nullptr,
                             bytes ? static_cast<int64_t>(bytes->size()) : 0) {}
};

}  // namespace ziredoro::io::bytes::internal
