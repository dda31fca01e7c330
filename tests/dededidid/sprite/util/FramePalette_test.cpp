// The decode loops' arithmetic path gives exactly the colours of the
// encodings' decode tables, for every 16-bit value, both encodings and both
// kinds of black, at every alignment of the input bytes.

#include "dededidid/sprite/util/FramePalette.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ziredoro::dededidid::sprite::util {
namespace {

TEST(FramePaletteTest, ComputedDecodingEqualsTheDecodeTable) {
    // Every value once, little-endian, behind one extra byte so that the
    // values also start at odd addresses.
    std::vector<std::uint8_t> bytes(1 + 2 * 65536);
    for (std::uint32_t v = 0; v < 65536; ++v) {
        bytes[1 + 2 * v] = static_cast<std::uint8_t>(v & 0xFF);
        bytes[2 + 2 * v] = static_cast<std::uint8_t>(v >> 8);
    }
    for (const ColorEncoding encoding : ColorEncoding::values()) {
        for (const bool opaqueBlack : {false, true}) {
            SCOPED_TRACE(std::string(encoding.name()) + (opaqueBlack ? " opaque black" : " transparent black"));
            const FramePalettePtr palette = FramePalette::ofEncoding(encoding, opaqueBlack);
            ASSERT_EQ(palette->plainEncoding(), encoding);
            ASSERT_NE(palette->flat(), nullptr);
            std::vector<Rgba> computed(65536);
            decodeLittleEndian16(encoding, bytes.data() + 1, 65536, palette->zeroColor(), computed.data());
            std::size_t differing = 0;
            for (std::uint32_t v = 0; v < 65536; ++v) {
                if (computed[v] != palette->flat()[v] && differing++ < 5) {
                    ADD_FAILURE() << "value " << v << ": " << computed[v] << " against " << palette->flat()[v];
                }
            }
            EXPECT_EQ(differing, 0u);
        }
    }
    // Any other palette is looked up as before.
    EXPECT_FALSE(FramePalette(ColorEncoding::X_565.toRgbWithTables(false), 65536).plainEncoding());
}

}  // namespace
}  // namespace ziredoro::dededidid::sprite::util
