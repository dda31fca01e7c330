#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "vfs/SortedNice.h"

using namespace ziredoro::vfs;

TEST(NaturalOrderTest, SortsByFolderThenNumbersThenName) {
    using List = std::vector<std::string>;
    const std::vector<std::pair<List, List>> table = {
        {{"/a/sprite_10.c16", "/a/sprite_2.c16", "/a/sprite_1.c16"},
         {"/a/sprite_1.c16", "/a/sprite_2.c16", "/a/sprite_10.c16"}},
        {{"/a/10.spr", "/a/9.spr"}, {"/a/9.spr", "/a/10.spr"}},
        // leading numbers tie: the text after them decides (".spr" before "a")
        {{"/a/1a.spr", "/a/1.spr"}, {"/a/1.spr", "/a/1a.spr"}},
        // equal by value and middle: the trailing rule's prefixes "0" and "" decide
        {{"/a/001.spr", "/a/1.spr"}, {"/a/1.spr", "/a/001.spr"}},
        {{"/a/frame12.spr", "/a/frame12.s16"}, {"/a/frame12.s16", "/a/frame12.spr"}},
        // letter case only: a tie that keeps the earlier order
        {{"/a/B.spr", "/a/b.spr"}, {"/a/B.spr", "/a/b.spr"}},
        {{"/a/b.spr", "/a/B.spr"}, {"/a/b.spr", "/a/B.spr"}},
        // folders first, whatever the numbers; folder letter case ignored
        {{"/b/1.spr", "/a/9.spr"}, {"/a/9.spr", "/b/1.spr"}},
        {{"/B/1.spr", "/a/2.spr"}, {"/a/2.spr", "/B/1.spr"}},
        {{"/a/back.blk", "/a/arm.c16"}, {"/a/arm.c16", "/a/back.blk"}},
        // digit runs longer than any machine integer compare by value
        {{"/a/shot20240101120000.png", "/a/shot20231231235959.png", "/a/shot3.png"},
         {"/a/shot3.png", "/a/shot20231231235959.png", "/a/shot20240101120000.png"}},
        {{"/a/99999999999999999999.spr", "/a/20240101120000.spr", "/a/5.spr", "/a/0005.spr"},
         {"/a/5.spr", "/a/0005.spr", "/a/20240101120000.spr", "/a/99999999999999999999.spr"}},
        // names compare by UTF-16 code units: a character beyond U+FFFF (its
        // leading surrogate) comes before one from U+E000 to U+FFFF
        {{"/a/\xEF\xBD\x81.spr", "/a/\xF0\x9F\x98\x80.spr"}, {"/a/\xF0\x9F\x98\x80.spr", "/a/\xEF\xBD\x81.spr"}},
        {{"/a/\xF0\x9F\x98\x81.spr", "/a/\xF0\x9F\x98\x80.spr", "/a/\xC3\xA9.spr"},
         {"/a/\xC3\xA9.spr", "/a/\xF0\x9F\x98\x80.spr", "/a/\xF0\x9F\x98\x81.spr"}},
        {{"/\xEF\xBD\x81/1.spr", "/\xF0\x9F\x98\x80/2.spr"}, {"/\xF0\x9F\x98\x80/2.spr", "/\xEF\xBD\x81/1.spr"}},
        {{}, {}},
    };
    for (const auto& [input, expected] : table) {
        List sorted = input;
        sortFilesNice(sorted);
        EXPECT_EQ(sorted, expected) << (input.empty() ? "(empty)" : input[0]);
    }
}

TEST(NaturalOrderTest, CyclicNamesSortWithoutHarmAndDeterministically) {
    const std::string x9 = "/a/x9.spr", x10 = "/a/x10.spr", x5y = "/a/x5y.spr";
    // x9 < x10 by number, x10 < x5y by name, x5y < x9 by name: no ordering exists.
    EXPECT_LT(sortedFilesNice(x9, x10), 0);
    EXPECT_LT(sortedFilesNice(x10, x5y), 0);
    EXPECT_LT(sortedFilesNice(x5y, x9), 0);

    std::vector<std::string> order = {x9, x10, x5y};
    std::sort(order.begin(), order.end());
    do {
        std::vector<std::string> first = order, second = order;
        sortFilesNice(first);
        sortFilesNice(second);
        EXPECT_EQ(first, second);
        std::vector<std::string> a = first, b = order;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b) << "not a permutation of the input";
    } while (std::next_permutation(order.begin(), order.end()));

    // Many such names at once: every element stays, none is duplicated.
    std::mt19937 random(7);
    std::vector<std::string> many;
    for (int i = 0; i < 2000; ++i) {
        const int n = static_cast<int>(random() % 50);
        many.push_back("/a/x" + std::to_string(n) + (random() % 3 == 0 ? "y" : "") + ".spr");
    }
    std::vector<std::string> sorted = many;
    sortFilesNice(sorted);
    std::sort(many.begin(), many.end());
    std::vector<std::string> check = sorted;
    std::sort(check.begin(), check.end());
    EXPECT_EQ(check, many);
}

TEST(NaturalOrderTest, StableSortKeepsTiesInOrder) {
    std::vector<std::pair<int, int>> items = {{2, 0}, {1, 1}, {2, 2}, {1, 3}, {0, 4}, {1, 5}, {2, 6}};
    stableSortBy(items, [](const auto& a, const auto& b) { return a.first - b.first; });
    EXPECT_EQ(items, (std::vector<std::pair<int, int>>{{0, 4}, {1, 1}, {1, 3}, {1, 5}, {2, 0}, {2, 2}, {2, 6}}));
}
