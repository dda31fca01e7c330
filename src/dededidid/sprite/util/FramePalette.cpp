/*
 * Prepares the lookup behind colorOf(). A plain table is used in place through raw pointers, which
 * stay valid because palette_ is held. A computed palette instead gets one zeroed atomic slot per
 * held value, which compute() fills on first use.
 */
#include "dededidid/sprite/util/FramePalette.h"

#include <algorithm>
#include <stdexcept>

namespace ziredoro::dededidid::sprite::util {

FramePalette::FramePalette(ColorPalettePtr palette, std::int32_t values) : palette_(std::move(palette)) {
    if (!palette_) throw std::invalid_argument("FramePalette needs a palette");
    const std::int32_t held = std::min(palette_->size(), values);
    valid_ = held > 0 ? static_cast<std::uint32_t>(held) : 0u;
    if (palette_->isTable()) {
        table_ = palette_->table().data();
        // flat_ is set only when the table covers every value. A 256-colour table asked for 65,536
        // values keeps flat_ null, so values from 256 up fall through to get() and throw.
        if (held == values) flat_ = table_;
    } else {
        computed_.reset(new std::atomic<std::uint64_t>[valid_]());  // all zero: nothing known yet
    }
}

std::shared_ptr<const FramePalette> FramePalette::ofEncoding(ColorEncoding encoding, bool opaqueBlack) {
    auto palette = std::make_shared<FramePalette>(encoding.toRgbWithTables(opaqueBlack), 65536);
    palette->plainEncoding_ = encoding;
    return palette;
}

Rgba FramePalette::compute(std::uint32_t value) const {
    const Rgba color = palette_->get(static_cast<std::int32_t>(value));
    // Bit 32 marks the slot as filled, so a colour of 0 is not mistaken for an empty slot. Relaxed
    // ordering suffices because the whole answer travels in one 64-bit word.
    computed_[value].store(KNOWN | color, std::memory_order_relaxed);
    return color;
}

}  // namespace ziredoro::dededidid::sprite::util
