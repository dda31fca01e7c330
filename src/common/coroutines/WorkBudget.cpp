#include "common/coroutines/WorkBudget.h"

#include <algorithm>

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

WorkBudget::Hold::Hold(WorkBudget& budget, std::int64_t pixels) : budget_(&budget), pixels_(pixels) {
    budget.take(pixels, 0);
}

void WorkBudget::Hold::growTo(std::int64_t pixels) {
    if (!budget_ || pixels <= pixels_) return;
    budget_->take(pixels - pixels_, pixels_);
    pixels_ = pixels;
}

void WorkBudget::holdAtLeast(std::optional<Hold>& hold, std::int64_t pixels) {
    if (hold) {
        hold->growTo(pixels);
    } else {
        hold.emplace(*this, pixels);
    }
}

WorkBudget::Hold::~Hold() {
    if (budget_) budget_->give(pixels_);
}

void WorkBudget::take(std::int64_t pixels, std::int64_t held) {
    std::unique_lock lock(mutex_);
    if (held > 0) {
        // Another hold's wait may end now that this one waits too.
        growing_ += held;
        freed_.notify_all();
    }
    freed_.wait(lock, [&] {
        return inUse_ == held || inUse_ + pixels <= pixels_ || (held > 0 && inUse_ == growing_);
    });
    growing_ -= held;
    inUse_ += pixels;
}

void WorkBudget::give(std::int64_t pixels) {
    {
        std::lock_guard lock(mutex_);
        inUse_ -= pixels;
    }
    freed_.notify_all();
}

}  // namespace ziredoro::common::coroutines
