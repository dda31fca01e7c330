/*
 * Implements the reader front. A once-only job makes the cursor through createReader and caches
 * it, and every locked block, position query and size query reaches the cursor through that job.
 * lock_ serialises blocks, while stateMutex_ only guards the job and cached-cursor pointers, so
 * close() can run beside a block. close() sets the flag, closes the cursor through the job and
 * then drops both pointers, after which the front's calls fail. create and copyOfRange wrap a
 * cursor in a ByteStreamReaderBase.
 */
#include "io/bytes/ByteStreamReader.h"

#include <exception>
#include <string>
#include <utility>

#include "common/util/ClassName.h"
#include "io/bytes/internal/MemoryByteStreamReaderEx.h"
#include "log/Log.h"

namespace ziredoro::io::bytes {

using common::exceptions::IOException;
using common::exceptions::IOReadException;
using common::util::describe;

// The once-only reader job: the first await makes the cursor; every await
// gets that cursor or that same failure.
struct AbstractByteStreamReader::ReaderJob {
    std::mutex mutex;
    // ran is set before createReader runs, so a failed creation is never retried.
    bool ran = false;
    std::shared_ptr<ByteStreamReaderEx> cursor;
    std::exception_ptr failure;
};

// The job exists from construction. close() resets it to null, which is how the other methods see
// that the reader was dropped.
AbstractByteStreamReader::AbstractByteStreamReader() : deferredReader_(std::make_shared<ReaderJob>()) {}

AbstractByteStreamReader::~AbstractByteStreamReader() = default;

std::shared_ptr<AbstractByteStreamReader::ReaderJob> AbstractByteStreamReader::deferredReader() const {
    // Copying the pointer under stateMutex_ lets the caller keep using the job even if close()
    // resets the member right after.
    std::lock_guard guard(stateMutex_);
    return deferredReader_;
}

std::shared_ptr<ByteStreamReaderEx> AbstractByteStreamReader::await(const std::shared_ptr<ReaderJob>& job) {
    std::lock_guard guard(job->mutex);
    if (!job->ran) {
        job->ran = true;
        try {
            std::shared_ptr<ByteStreamReaderEx> cursor = createReader();
            if (!cursor) throw IOException("Cannot create byte stream reader with null underlying reader");
            job->cursor = cursor;
            // created_ is set before caching, so runLocked can tell a cursor that existed and was
            // dropped apart from one that never opened.
            created_.store(true);
            // stateMutex_ is taken inside job->mutex here. No code in this file takes the two
            // locks in the opposite order.
            std::lock_guard state(stateMutex_);
            cachedReader_ = std::move(cursor);
        } catch (...) {
            job->failure = std::current_exception();
        }
    }
    if (job->failure) std::rethrow_exception(job->failure);
    return job->cursor;
}

void AbstractByteStreamReader::runLocked(internal::BlockRef<ByteStreamReaderEx> block) {
    const std::string name = className();
    // This check runs before taking lock_, so a closed front fails at once even while another
    // block holds the lock.
    if (closedFlag_.load()) throw IOReadException("Stream already closed in " + name);
    std::lock_guard guard(lock_);
    // Held for the whole block: a concurrent close() drops the front's
    // references, never the memory this block is reading.
    std::shared_ptr<ByteStreamReaderEx> cursor;
    if (auto job = deferredReader()) {
        try {
            cursor = await(job);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            // The creation failure is only logged. The cursor stays null, so the caller gets one
            // of the exceptions below and not the original one.
            log::eIf("DEBUG", [&] { return "Error getting reader deferred in " + name + "; " + describe(failure); });
        }
    }
    if (!cursor) {
        // This case is reached when close() dropped the job after the closed check above but
        // before the job was fetched.
        if (created_.load()) {
            throw IOException("Cannot lock read block. Reader in " + name + " was already de-referenced");
        }
        throw IOReadException("Reader failed to open in " + name);
    }
    // This catches a cursor closed directly by another holder while the front's flag is still
    // unset.
    if (cursor->closed()) {
        throw IOException("Cannot lock read block. Internal stream reader already closed in " + name);
    }
    block(*cursor);
}

std::optional<int64_t> AbstractByteStreamReader::position() {
    auto job = deferredReader();
    if (!job) throw IOException("Cannot get position reader already de-referenced");
    std::shared_ptr<ByteStreamReaderEx> cursor;
    try {
        cursor = await(job);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        log::eIf("DEBUG", [&] { return "Error on deferredReader.await in getPosition(); " + describe(failure); });
        // A failed creation gives an absent position, not an exception.
        return std::nullopt;
    }
    return cursor->position();
}

int64_t AbstractByteStreamReader::size() {
    if (closed()) throw IOReadException("Cannot get size to already closed stream");
    auto job = deferredReader();
    if (!job) throw IOException("Cannot get stream size. Reader already de-referenced");
    // This may make the cursor on first use and pass on its creation failure.
    return await(job)->size();
}

bool AbstractByteStreamReader::close() {
    if (closed()) return true;
    // The flag is set before the cursor is closed, so new blocks are refused from this point.
    closedFlag_.store(true);
    if (auto job = deferredReader()) {
        // A cursor that was never made is created here just so it can be closed.
        await(job)->close();
    }
    std::lock_guard state(stateMutex_);
    // Only the front's references are dropped. A running block holds its own shared_ptr copy, so
    // its bytes stay alive.
    deferredReader_.reset();
    cachedReader_.reset();
    return true;
}

bool AbstractByteStreamReader::closed() const {
    if (closedFlag_.load()) return true;
    std::lock_guard state(stateMutex_);
    // Before first use cachedReader_ is null, so a new front reports open.
    return cachedReader_ && cachedReader_->closed();
}

std::shared_ptr<ByteStreamReader> ByteStreamReader::copyOfRange(int64_t start, int64_t end) {
    return lockedBlock([start, end](ByteStreamReaderEx& cursor) -> std::shared_ptr<ByteStreamReader> {
        // The copy is taken under the lock, and the new front shares nothing with this one.
        return std::make_shared<ByteStreamReaderBase>(cursor.copyOfRange(start, end));
    });
}

std::shared_ptr<ByteStreamReader> ByteStreamReader::create(ByteArray bytes) {
    return std::make_shared<ByteStreamReaderBase>(
        std::make_shared<internal::MemoryByteStreamReaderEx>(std::move(bytes)));
}

ByteStreamReaderBase::ByteStreamReaderBase(std::shared_ptr<ByteStreamReaderEx> underlyingReader)
    : underlyingReader_(std::move(underlyingReader)) {
    if (!underlyingReader_) throw IOException("Cannot create byte stream reader with null underlying reader");
}

// Hands the cursor over to the reader job (its one caller), so that close()
// can release the bytes instead of this front keeping them to the end.
std::shared_ptr<ByteStreamReaderEx> ByteStreamReaderBase::createReader() { return std::move(underlyingReader_); }

MemoryByteStreamReader::MemoryByteStreamReader(ByteArray bytes)
    : ByteStreamReaderBase(std::make_shared<internal::MemoryByteStreamReaderEx>(std::move(bytes))) {}

MemoryByteStreamReader::MemoryByteStreamReader(std::shared_ptr<const ByteArray> bytes)
    : ByteStreamReaderBase(std::make_shared<internal::MemoryByteStreamReaderEx>(std::move(bytes))) {}

}  // namespace ziredoro::io::bytes
