#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ziredoro::dededidid::common::structs {

// The Dededidid game a palette transform aims at. A closed family of six
// values; a GameVariant is a small value (copy it freely), and the six named
// constants are the only values that exist. Two variants are equal when
// their codes are equal.
class GameVariant {
public:
    enum class Id : std::uint8_t { C1, C2, CV, C3, DS, SM };

    static const GameVariant C1;
    static const GameVariant C2;
    static const GameVariant CV;
    static const GameVariant C3;
    static const GameVariant DS;
    static const GameVariant SM;

    // The six variants in the order C1, C2, CV, C3, DS, SM (CV before C3).
    // The same list object on every call.
    static const std::vector<GameVariant>& values();

    // The variant whose code is exactly `code` (case-sensitive), if any.
    static std::optional<GameVariant> fromCode(std::string_view code);

    constexpr Id id() const { return id_; }
    // "C1", "C2", "CV", "C3", "DS" or "SM".
    constexpr std::string_view code() const { return CODES[static_cast<int>(id_)]; }
    std::string toString() const { return std::string(code()); }
    // 31 times the 31-polynomial hash of the code's UTF-16 units (wrapping).
    std::int32_t hashCode() const;

    constexpr bool operator==(const GameVariant& other) const { return id_ == other.id_; }

private:
    constexpr explicit GameVariant(Id id) : id_(id) {}
    static constexpr std::string_view CODES[6] = {"C1", "C2", "CV", "C3", "DS", "SM"};
    Id id_;
};

inline constexpr GameVariant GameVariant::C1{GameVariant::Id::C1};
inline constexpr GameVariant GameVariant::C2{GameVariant::Id::C2};
inline constexpr GameVariant GameVariant::CV{GameVariant::Id::CV};
inline constexpr GameVariant GameVariant::C3{GameVariant::Id::C3};
inline constexpr GameVariant GameVariant::DS{GameVariant::Id::DS};
inline constexpr GameVariant GameVariant::SM{GameVariant::Id::SM};

inline std::ostream& operator<<(std::ostream& out, const GameVariant& variant) { return out << variant.code(); }

}  // namespace ziredoro::dededidid::common::structs
