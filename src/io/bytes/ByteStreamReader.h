#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "io/bytes/ByteStreamExceptions.h"
#include "io/bytes/ByteStreamReaderEx.h"
#include "io/bytes/internal/BlockRef.h"

namespace ziredoro::io::bytes {

// The byte source the rest of the system holds. It owns one cursor, made once
// on first use, and lends it to one block at a time under its own lock. A block
// is any callable taking `ByteStreamReaderEx&`; its result (any type, or void)
// is returned unchanged, and its exceptions pass through unchanged.
//
// The lock is a plain std::mutex and is NOT re-entrant: a block must never
// call lockedBlock (or anything built on it) of its own front. `closed()`,
// `close()`, `position()` and `size()` take no block lock and may run while a
// block is reading; close() then makes the block's next read fail with
// "Byte stream already closed" without freeing memory under it.
//
// Fronts are neither copyable nor movable; hold them by shared_ptr/unique_ptr
// (create() and copyOfRange() hand out shared_ptr).
//
// Failure messages (<C> is className()):
//   lockedBlock on a closed front      IOReadException "Stream already closed in <C>"
//   lockedBlock, cursor failed to open IOReadException "Reader failed to open in <C>"
//   lockedBlock after the reader was dropped
//                    IOException "Cannot lock read block. Reader in <C> was already de-referenced"
//   lockedBlock, cursor closed by someone else
//                    IOException "Cannot lock read block. Internal stream reader already closed in <C>"
//   position() after close             IOException "Cannot get position reader already de-referenced"
//   size() when closed                 IOReadException "Cannot get size to already closed stream"
class ByteStreamReader {
public:
    ByteStreamReader() = default;
    ByteStreamReader(const ByteStreamReader&) = delete;
    ByteStreamReader& operator=(const ByteStreamReader&) = delete;
    virtual ~ByteStreamReader() = default;

    // The simple run-time class name used in this front's messages.
    virtual const char* className() const noexcept { return "ByteStreamReader"; }

    // True once close() ran, or once the cursor itself was closed.
    virtual bool closed() const = 0;
    // Closes the cursor and marks the front closed; always true.
    virtual bool close() = 0;
    // Runs `block(cursor)` under the front's lock and returns its result.
    template <class F>
    decltype(auto) lockedBlock(F&& block) {
        return internal::runReturning<ByteStreamReaderEx>(
            [this](internal::BlockRef<ByteStreamReaderEx> ref) { runLocked(ref); }, block);
    }
    // The cursor's position, read without the lock; absent when the cursor
    // could not be made.
    virtual std::optional<int64_t> position() = 0;
    // The data's byte count.
    virtual int64_t size() = 0;

    // Under the lock: moves the cursor to `position`, runs the block, moves it
    // back and returns the block's result. When the move or the block fails the
    // cursor is not moved back.
    template <class F>
    decltype(auto) readAtPositionReturning(int64_t position, F&& block) {
        return lockedBlock([position, &block](ByteStreamReaderEx& cursor) -> decltype(auto) {
            const int64_t saved = cursor.position();
            cursor.setPosition(position);
            if constexpr (std::is_void_v<std::invoke_result_t<F&, ByteStreamReaderEx&>>) {
                block(cursor);
                cursor.setPosition(saved);
            } else {
                decltype(auto) result = block(cursor);
                cursor.setPosition(saved);
                return result;
            }
        });
    }
    // Exactly lockedBlock: runs at the current position, leaves the cursor
    // where the block left it.
    template <class F>
    decltype(auto) readAtCurrentPositionReturning(F&& block) {
        return lockedBlock(std::forward<F>(block));
    }
    template <class F>
    void readAtCurrentPosition(F&& block) {
        lockedBlock([&block](ByteStreamReaderEx& cursor) { block(cursor); });
    }
    // Under the lock: an independent front over a copy of bytes [start, end),
    // at position 0. The cursor's range errors pass through.
    std::shared_ptr<ByteStreamReader> copyOfRange(int64_t start, int64_t end);

    // A front over `bytes` (moved in, not copied), position 0.
    static std::shared_ptr<ByteStreamReader> create(ByteArray bytes);

protected:
    virtual void runLocked(internal::BlockRef<ByteStreamReaderEx> block) = 0;
};

// The shared machinery: the block lock and the once-only cursor. A front
// supplies the cursor through createReader(), which only this machinery calls.
class AbstractByteStreamReader : public ByteStreamReader {
public:
    ~AbstractByteStreamReader() override;

    bool closed() const override;
    bool close() override;
    std::optional<int64_t> position() override;
    int64_t size() override;

protected:
    AbstractByteStreamReader();
    void runLocked(internal::BlockRef<ByteStreamReaderEx> block) override;

private:
    // Makes the cursor; called once, by the reader job, whose result (cursor
    // or failure) every later use gets. After close() the bytes are released
    // as soon as no block is still reading them.
    virtual std::shared_ptr<ByteStreamReaderEx> createReader() = 0;

    struct ReaderJob;
    std::shared_ptr<ReaderJob> deferredReader() const;
    std::shared_ptr<ByteStreamReaderEx> await(const std::shared_ptr<ReaderJob>& job);

    std::mutex lock_;                // serialises blocks
    mutable std::mutex stateMutex_;  // guards the two pointers below, never held across a block
    std::shared_ptr<ReaderJob> deferredReader_;
    std::shared_ptr<ByteStreamReaderEx> cachedReader_;
    std::atomic<bool> created_{false};
    std::atomic<bool> closedFlag_{false};
};

// A front over a cursor made elsewhere (create(), copyOfRange()).
class ByteStreamReaderBase : public AbstractByteStreamReader {
public:
    // A null cursor: IOException "Cannot create byte stream reader with null underlying reader".
    explicit ByteStreamReaderBase(std::shared_ptr<ByteStreamReaderEx> underlyingReader);
    const char* className() const noexcept override { return "ByteStreamReaderBase"; }

private:
    // Hands over the cursor given to the constructor (the front's reader job
    // keeps it from then on).
    std::shared_ptr<ByteStreamReaderEx> createReader() override;

    std::shared_ptr<ByteStreamReaderEx> underlyingReader_;
};

// The front every file's bytes are read through.
class MemoryByteStreamReader : public ByteStreamReaderBase {
public:
    explicit MemoryByteStreamReader(ByteArray bytes);                      // moved in, not copied
    explicit MemoryByteStreamReader(std::shared_ptr<const ByteArray> bytes);  // shared, not copied
    const char* className() const noexcept override { return "MemoryByteStreamReader"; }
};

}  // namespace ziredoro::io::bytes
