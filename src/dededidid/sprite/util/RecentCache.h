#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "dededidid/sprite/util/ColorEncoding.h"
#include "dededidid/sprite/util/PaletteTransform.h"

namespace ziredoro::dededidid::sprite::util {

// The last few values built for a key, shared by every thread of the process.
// A run uses one palette transform, or a few, so a handful of entries is
// enough; the oldest makes room for a new one. A value is built outside the
// lock (building may take long); when two threads build the same key at
// once, the first one stored is the one both get.
template <typename Key, typename Value, std::size_t Capacity = 8>
class RecentCache {
public:
    using Ptr = std::shared_ptr<const Value>;

    template <typename Build>
    Ptr get(const Key& key, Build&& build) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (Ptr known = find(key)) return known;
        }
        Ptr built = build();
        std::lock_guard<std::mutex> guard(mutex_);
        if (Ptr known = find(key)) return known;
        if (entries_.size() == Capacity) entries_.pop_front();
        entries_.emplace_back(key, built);
        return built;
    }

    // How many values are kept now.
    std::size_t size() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return entries_.size();
    }

    // Forgets every value (values already handed out live on).
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        entries_.clear();
    }

private:
    Ptr find(const Key& key) const {
        for (const auto& [k, value] : entries_) {
            if (k == key) return value;
        }
        return nullptr;
    }

    mutable std::mutex mutex_;
    std::deque<std::pair<Key, Ptr>> entries_;
};

// What a recoloured table of a 16-bit encoding depends on.
struct RecolouringKey {
    PaletteTransform transform;
    ColorEncoding encoding;
    bool keepBlack;
    bool operator==(const RecolouringKey&) const = default;
};

}  // namespace ziredoro::dededidid::sprite::util
