/*
 * Defines the variant list, the code lookup and the hash for GameVariant.
 */
#include "dededidid/common/structs/GameVariant.h"

namespace ziredoro::dededidid::common::structs {

const std::vector<GameVariant>& GameVariant::values() {
    static const std::vector<GameVariant> list{C1, C2, CV, C3, DS, SM};
    return list;
}

std::optional<GameVariant> GameVariant::fromCode(std::string_view code) {
    for (const GameVariant& variant : values()) {
        if (variant.code() == code) return variant;
    }
    return std::nullopt;
}

std::int32_t GameVariant::hashCode() const {
    // The codes are ASCII, so each byte is one UTF-16 unit.
    std::uint32_t h = 0;
    // Unsigned arithmetic makes the wrap-around defined; for "C1": 31*0+67 = 67, then 31*67+49 =
    // 2126, and the final multiply gives 65906.
    for (unsigned char unit : code()) h = 31u * h + unit;
    return static_cast<std::int32_t>(31u * h);
}

}  // namespace ziredoro::dededidid::common::structs
