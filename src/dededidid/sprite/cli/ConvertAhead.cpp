#include "dededidid/sprite/cli/ConvertAhead.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/coroutines/MapAsync.h"
#include "common/util/PathUtil.h"
#include "dededidid/sprite/cli/CliUtil.h"
#include "dededidid/sprite/parsers/SpriteParser.h"
#include "platform/cpu/Cpu.h"

namespace ziredoro::dededidid::sprite::cli {

using ::ziredoro::common::coroutines::backgroundThreadCount;
using util::SpriteType;

namespace {

const ::ziredoro::common::util::PathUtil& paths() { return ::ziredoro::common::util::PathUtil::host(); }

// How many files past the one at hand may be read and converted: enough to
// keep every worker busy while the files are written one by one.
std::int32_t aheadWindow() { return std::max(2, backgroundThreadCount() * 2); }

// What the conversions worked out ahead may hold together, counted in the
// pixels their headers declare (a decoded pixel takes 4 bytes, the input, the
// written sprite and the writer's own buffers up to about 8 more): 32 Mi
// pixels, some 400 MiB at the most. Sprites of ordinary sizes never meet it;
// of large backgrounds a few are converted at once. A file beyond it waits
// for its turn or for room; a file larger than this on its own is converted
// alone, as it would be without any work ahead. Under a memory limit, at
// most as many as fit in the work memory the limit leaves.
constexpr std::int64_t AHEAD_PIXELS = std::int64_t{32} << 20;
constexpr std::size_t BYTES_PER_AHEAD_PIXEL = 12;
// A header may declare far more than any file holds; counted at most this,
// so that sums never overflow.
constexpr std::int64_t MAX_COUNTED_PIXELS = std::int64_t{1} << 48;

}  // namespace

template <class F>
void ConvertAhead::inPool(F&& body) {
    ::ziredoro::common::coroutines::detail::ArenaScope scope(arena_);
    body();
}

ConvertAhead::ConvertAhead(const ConvertSpriteOptions& options, std::int32_t first, bool workAhead)
    : options_(options),
      first_(first),
      end_(std::max(first, options.filesCount())),
      files_(new AheadFile[static_cast<std::size_t>(end_ - first)]),
      started_(first),
      arena_(::ziredoro::common::coroutines::detail::currentArena()),
      limited_(platform::underMemoryLimits()),
      workAhead_(workAhead),
      budget_(AHEAD_PIXELS, BYTES_PER_AHEAD_PIXEL),
      windowEnd_(first) {
    for (std::int32_t i = first_; i < end_; ++i) file(i).room.emplace(budget_);
}

ConvertAhead::~ConvertAhead() {
    stopping_.store(true);
    group_.cancel();
    try {
        group_.wait();
    } catch (...) {
        // The steps keep their failures; nothing else is thrown.
    }
    // The rooms go before the budget they are of.
    for (std::int32_t i = first_; i < end_; ++i) file(i).room.reset();
}

void ConvertAhead::startUpTo(std::int32_t index) {
    if (!workAhead_) return;
    const auto last = static_cast<std::int32_t>(std::min<std::int64_t>(end_, std::int64_t{index} + aheadWindow()));
    if (limited_) {
        {
            const std::lock_guard lock(chainMutex_);
            windowEnd_ = std::max(windowEnd_, last);
        }
        continueChain();
        return;
    }
    for (; started_ < last; ++started_) {
        const std::int32_t i = started_;
        group_.run([this, i] { inPool([&] { aheadTask(i); }); });
    }
}

void ConvertAhead::continueChain() {
    std::int32_t next = 0;
    {
        const std::lock_guard lock(chainMutex_);
        if (chainHolder_ >= 0 || started_ >= windowEnd_ || stopping_.load()) return;
        next = started_++;
        chainHolder_ = next;
    }
    group_.run([this, next] { inPool([&] { aheadTask(next); }); });
}

void ConvertAhead::releaseChain(std::int32_t index) {
    {
        const std::lock_guard lock(chainMutex_);
        if (chainHolder_ != index) return;
        chainHolder_ = -1;
    }
    continueChain();
}

AheadFile& ConvertAhead::read(std::int32_t index) {
    AheadFile& f = file(index);
    tbb::collaborative_call_once(f.readOnce, [&] { readStep(f, index, true); });
    if (!f.wasRead) readStep(f, index, true);
    return f;
}

std::vector<std::uint8_t> ConvertAhead::takeConverted(std::int32_t index) {
    AheadFile& f = file(index);
    if (!f.roomTakenAhead && !f.roomTakenLater) {
        f.room->growBeyondTo(f.pixels, true);
        f.roomTakenLater = true;
        if (limited_) releaseChain(index);
    }
    tbb::collaborative_call_once(f.convertOnce, [&] { convertStep(f, index); });
    if (f.convertFailure) std::rethrow_exception(f.convertFailure);
    return std::move(f.converted);
}

void ConvertAhead::skip(std::int32_t index) {
    AheadFile& f = file(index);
    tbb::collaborative_call_once(f.readOnce, [] {});
    tbb::collaborative_call_once(f.convertOnce, [] {});
    done(index);
}

void ConvertAhead::done(std::int32_t index) {
    AheadFile& f = file(index);
    f.room->release();
    f.roomTakenAhead = f.roomTakenLater = false;
    std::vector<std::uint8_t>().swap(f.bytes);
    std::vector<std::uint8_t>().swap(f.converted);
    std::int32_t started = 0;
    {
        const std::lock_guard lock(chainMutex_);
        started = started_;
    }
    for (std::int32_t j = index + 1; j < started; ++j) {
        AheadFile& later = file(j);
        if (!later.waitingForRoom.load(std::memory_order_acquire) || !later.room->tryGrowTo(later.pixels, true)) {
            continue;
        }
        later.waitingForRoom.store(false, std::memory_order_relaxed);
        later.roomTakenLater = true;
        if (!later.copyable) {
            group_.run([this, j] {
                inPool([&] {
                    AheadFile& g = file(j);
                    tbb::collaborative_call_once(g.convertOnce, [&] { convertStep(g, j); });
                });
            });
        }
        if (limited_) releaseChain(j);
    }
    if (limited_) releaseChain(index);
}

void ConvertAhead::aheadTask(std::int32_t index) {
    AheadFile& f = file(index);
    bool convertNow = false;
    tbb::collaborative_call_once(f.readOnce, [&] {
        readStep(f, index, false);
        convertNow = f.roomTakenAhead && !f.copyable;
    });
    // A file not read ahead (left to its turn, not needed, or read at its
    // turn meanwhile) keeps the chain until its turn has counted it.
    if (limited_ && f.readAhead && !f.waitingForRoom.load(std::memory_order_acquire)) releaseChain(index);
    if (convertNow) tbb::collaborative_call_once(f.convertOnce, [&] { convertStep(f, index); });
}

bool ConvertAhead::notNeededAhead(std::int32_t index) const {
    if (!options_.skipExisting) return false;
    const std::string& path = options_.spriteFiles[static_cast<std::size_t>(index)];
    const std::optional<std::string> base = paths().getFileNameWithoutExtension(path);
    if (!base || !paths().isAbsolute(options_.outputDirectory)) return false;
    return options_.fs->fileExists(paths().combine(options_.outputDirectory, *base + "." + options_.toExtension()));
}

void ConvertAhead::readStep(AheadFile& f, std::int32_t index, bool atItsTurn) {
    try {
        if (!atItsTurn && (stopping_.load() || notNeededAhead(index))) return;
        const std::string& path = options_.spriteFiles[static_cast<std::size_t>(index)];
        // Under a memory limit a file is counted before it is read, so that
        // no file is held uncounted while it waits for room; one that does
        // not fit ahead of its turn is read at its turn.
        if (limited_) {
            const std::optional<std::int64_t> size = options_.fs->fileSize(path);
            const std::int64_t bytesPixels = size ? budget_.pixelsOfBytes(*size) : 0;
            if (atItsTurn) {
                f.room->growBeyondTo(bytesPixels, false);
            } else if (!f.room->tryGrowTo(bytesPixels, false)) {
                return;
            }
        }
        f.wasRead = true;
        f.readAhead = !atItsTurn;
        f.bytes = options_.fs->read(path);
        const std::string name = shortName(path);
        f.copyable = canCopyUnchanged(options_, name, f.bytes);
        if (const std::optional<SpriteType> type = inputType(name)) {
            f.pixels = std::min(parsers::SpriteParser::declaredPixels(*type, f.bytes), MAX_COUNTED_PIXELS);
        }
        if (limited_) f.pixels = std::max(f.pixels, budget_.pixelsOfBytes(static_cast<std::int64_t>(f.bytes.size())));
        // A file copied as it is needs no room to convert; under a memory
        // limit it takes room all the same, for the bytes it holds until its
        // turn.
        if (atItsTurn || (f.copyable && !limited_)) return;
        f.roomTakenAhead = f.room->tryGrowTo(f.pixels, true);
        if (!f.roomTakenAhead) f.waitingForRoom.store(true, std::memory_order_release);
    } catch (...) {
        f.readFailure = std::current_exception();
    }
}

void ConvertAhead::convertStep(AheadFile& f, std::int32_t index) {
    try {
        if (stopping_.load()) return;
        const std::string name = shortName(options_.spriteFiles[static_cast<std::size_t>(index)]);
        f.converted = convert(options_, name, std::move(f.bytes), options_.paletteTransform);
    } catch (...) {
        f.convertFailure = std::current_exception();
    }
    std::vector<std::uint8_t>().swap(f.bytes);
}

}  // namespace ziredoro::dededidid::sprite::cli
