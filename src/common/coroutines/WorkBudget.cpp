#include "common/coroutines/WorkBudget.h"

#include <algorithm>

#include "common/coroutines/MapAsync.h"
#include "platform/cpu/Cpu.h"

namespace ziredoro::common::coroutines {

WorkBudget::WorkBudget(std::int64_t usualPixels, std::size_t bytesPerPixel)
    : limited_(platform::underMemoryLimits()),
      bytesPerPixel_(static_cast<std::int64_t>(std::max<std::size_t>(1, bytesPerPixel))),
      pixels_(static_cast<std::int64_t>(
          platform::inFlightUnderLimits(static_cast<std::size_t>(usualPixels), bytesPerPixel))) {}

std::unique_lock<std::mutex> WorkBudget::readTurn() {
    return limited_ ? std::unique_lock<std::mutex>(reading_) : std::unique_lock<std::mutex>();
}

std::int64_t WorkBudget::pixelsOfBytes(std::int64_t bytes) const {
    return bytes <= 0 ? 0 : (bytes - 1) / bytesPerPixel_ + 1;
}

WorkBudget::Hold::Hold(WorkBudget& budget, std::int64_t pixels) : budget_(&budget) { growTo(pixels); }

void WorkBudget::Hold::growTo(std::int64_t pixels, bool whole) {
    if (!budget_) return;
    budget_->take(std::max<std::int64_t>(0, pixels - pixels_), pixels_, whole, Wait::UNTIL_IT_FITS);
    pixels_ = std::max(pixels_, pixels);
}

bool WorkBudget::Hold::tryGrowTo(std::int64_t pixels, bool whole) {
    if (!budget_) return false;
    if (!budget_->take(std::max<std::int64_t>(0, pixels - pixels_), pixels_, whole, Wait::NOT_AT_ALL)) return false;
    pixels_ = std::max(pixels_, pixels);
    return true;
}

void WorkBudget::Hold::growBeyondTo(std::int64_t pixels, bool whole) {
    if (!budget_) return;
    budget_->take(std::max<std::int64_t>(0, pixels - pixels_), pixels_, whole, Wait::NEVER_MIND_THE_BUDGET);
    pixels_ = std::max(pixels_, pixels);
}

void WorkBudget::Hold::release() {
    if (budget_ && pixels_ > 0) budget_->give(pixels_);
    pixels_ = 0;
}

void WorkBudget::holdAtLeast(std::optional<Hold>& hold, std::int64_t pixels) {
    if (!hold) hold.emplace(*this);
    hold->growTo(pixels, true);
}

bool WorkBudget::fits(std::int64_t pixels, std::int64_t held) const {
    return inUse_ == held || inUse_ + pixels <= pixels_;
}

bool WorkBudget::take(std::int64_t pixels, std::int64_t held, bool whole, Wait wait) {
    std::unique_lock lock(mutex_);
    switch (wait) {
        case Wait::NOT_AT_ALL:
            if (!fits(pixels, held)) return false;
            break;
        case Wait::NEVER_MIND_THE_BUDGET:
            break;
        case Wait::UNTIL_IT_FITS:
            if (held > 0) {
                // Another hold's wait may end now that this one waits too.
                growing_ += held;
                freed_.notify_all();
            }
            freed_.wait(lock, [&] { return fits(pixels, held) || (held > 0 && inUse_ == growing_); });
            growing_ -= held;
            break;
    }
    inUse_ += pixels;
    if (whole) admitThreads();
    return true;
}

void WorkBudget::admitThreads() {
    // The pool takes a thread only where the budget has room for it beside
    // the work held, once the piece knows its whole size (not while it holds
    // only its file's bytes): its memory is then taken from the budget for
    // good. A piece that goes beyond the budget never brings one in, so that
    // at the smallest limit a run works under, it has no thread to pay for
    // that a smaller limit would not have had.
    if (!limited_ || inUse_ > pixels_) return;
    const std::int64_t threadPixels =
        pixelsOfBytes(static_cast<std::int64_t>(platform::POOL_THREAD_BYTES_UNDER_LIMITS));
    const std::int64_t room = (pixels_ - inUse_) / threadPixels;
    if (room <= 0) return;
    const int added = addPoolThreads(static_cast<int>(std::min<std::int64_t>(room, 1024)));
    pixels_ -= added * threadPixels;
}

void WorkBudget::give(std::int64_t pixels) {
    {
        std::lock_guard lock(mutex_);
        inUse_ -= pixels;
    }
    freed_.notify_all();
}

}  // namespace ziredoro::common::coroutines
