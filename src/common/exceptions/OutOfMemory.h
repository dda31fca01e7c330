#pragma once

#include <utility>

namespace ziredoro::common::exceptions {

// Marks a failure as the process running out of memory, whatever its family:
// a decoder that could not have its buffer refuses the picture with its own
// exception and words, and this mark is what tells that failure apart from
// a damaged file (common/coroutines/DoneAlone.h), never the words, which
// may hold a file's name.
class OutOfMemory {
public:
    virtual ~OutOfMemory() = default;
};

// A failure of the family `Failure`, shown and caught as one, marked as
// running out of memory.
template <class Failure>
class OutOfMemoryFailure : public Failure, public OutOfMemory {
public:
    template <class... Arguments>
    explicit OutOfMemoryFailure(Arguments&&... arguments) : Failure(std::forward<Arguments>(arguments)...) {}
};

}  // namespace ziredoro::common::exceptions
