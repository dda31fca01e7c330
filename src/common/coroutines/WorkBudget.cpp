#include "common/coroutines/WorkBudget.h"

#include "platform/cpu/Cpu.h"

namespace ziredoro::common::coroutines {

WorkBudget::WorkBudget(std::int64_t usualPixels, std::size_t bytesPerPixel)
    : limited_(platform::underMemoryLimits()),
      pixels_(static_cast<std::int64_t>(
          platform::inFlightUnderLimits(static_cast<std::size_t>(usualPixels), bytesPerPixel))) {}

std::unique_lock<std::mutex> WorkBudget::readTurn() {
    return limited_ ? std::unique_lock<std::mutex>(reading_) : std::unique_lock<std::mutex>();
}

WorkBudget::Hold::Hold(WorkBudget& budget, std::int64_t pixels) : budget_(&budget), pixels_(pixels) {
    budget.take(pixels);
}

WorkBudget::Hold::~Hold() {
    if (budget_) budget_->give(pixels_);
}

void WorkBudget::take(std::int64_t pixels) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return inUse_ == 0 || inUse_ + pixels <= pixels_; });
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
