/*
 * Pins down GameVariant as a fixed set of six values with a set order, a stable identity, a
 * printed code, a hash derived from the code and an exact lookup by code.
 */
#include "dededidid/common/structs/GameVariant.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using ziredoro::dededidid::common::structs::GameVariant;

// values() hands back one shared list, so its address is the same on each call. CV sits between C2
// and C3, not in code order.
TEST(GameVariant, ValuesInDeclarationOrderWithCvBeforeC3) {
    const auto& values = GameVariant::values();
    ASSERT_EQ(values.size(), 6u);
    std::vector<std::string> codes;
    for (const auto& v : values) codes.push_back(v.toString());
    EXPECT_EQ(codes, (std::vector<std::string>{"C1", "C2", "CV", "C3", "DS", "SM"}));
    EXPECT_EQ(values[2], GameVariant::CV);
    EXPECT_EQ(&GameVariant::values(), &values);
    EXPECT_EQ(&GameVariant::C3, &GameVariant::C3);
}

TEST(GameVariant, EqualityPrintAndHash) {
    EXPECT_EQ(GameVariant::C1, GameVariant::C1);
    EXPECT_NE(GameVariant::C1, GameVariant::C2);
    EXPECT_EQ(GameVariant::CV.toString(), "CV");
    std::ostringstream out;
    out << GameVariant::SM;
    EXPECT_EQ(out.str(), "SM");
    // The hash is built from the code's two characters as (first * 31 + second) * 31. For C1 that
    // is (67 * 31 + 49) * 31 = 2126 * 31 = 65906.
    EXPECT_EQ(GameVariant::C1.hashCode(), (67 * 31 + 49) * 31);
    for (const auto& v : GameVariant::values()) {
        const std::string code = v.toString();
        EXPECT_EQ(v.hashCode(), (code[0] * 31 + code[1]) * 31) << code;
    }
}

// fromCode matches case and whitespace exactly, unlike GameArgType's convert in the CLI tests,
// which accepts "c3" and "Sm".
TEST(GameVariant, FromCodeIsExact) {
    EXPECT_EQ(GameVariant::fromCode("C3"), GameVariant::C3);
    EXPECT_EQ(GameVariant::fromCode("c3"), std::nullopt);
    EXPECT_EQ(GameVariant::fromCode("C3 "), std::nullopt);
    EXPECT_EQ(GameVariant::fromCode(""), std::nullopt);
}

}  // namespace
