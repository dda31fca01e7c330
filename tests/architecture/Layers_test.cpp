// The folders under src/ form layers, and includes run only downwards:
// platform and common at the bottom, then io, log and vfs, the game's shared
// values, the colour layer, readers and writers, conversion, and the
// commands. A folder may use its own layer and those below it, and the
// folders never include each other in a circle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Layer {
    const char* folder;  // under src/; "" is the program entry at the top
    int tier;
};

// A path belongs to the longest folder that holds it.
const Layer LAYERS[] = {
    {"platform", 0},
    // Processors and threads: used by the worker pool in common, so it stands
    // apart from the rest of platform, which uses common's exceptions.
    {"platform/cpu", 0},
    {"common", 0},
    {"io", 1},
    {"log", 1},
    {"vfs", 1},
    {"dededidid/common", 2},
    {"dededidid/sprite/util", 3},
    {"dededidid/sprite/parsers", 4},
    {"dededidid/sprite/compilers", 4},
    {"dededidid/sprite/converter", 5},
    {"app", 6},
    {"cli", 6},
    {"dededidid/cli", 6},
    {"dededidid/sprite/cli", 6},
    {"", 7},
};

// The layer folder a path under src/ belongs to, or null when none does.
const Layer* layerOf(const std::string& path) {
    const Layer* best = nullptr;
    std::size_t bestLength = 0;
    for (const Layer& layer : LAYERS) {
        const std::string folder = layer.folder;
        const bool inside = folder.empty() ? path.find('/') == std::string::npos
                                           : path.rfind(folder + "/", 0) == 0;
        if (inside && (best == nullptr || folder.size() > bestLength)) {
            best = &layer;
            bestLength = folder.size();
        }
    }
    return best;
}

struct Include {
    std::string file;      // the including file, relative to src/
    std::string included;  // the included path as written
};

// Every breach of the layer rule among the includes: an unplaced file, an
// include of a higher tier, or a circle between folders.
std::vector<std::string> layerBreaches(const std::vector<Include>& includes) {
    std::vector<std::string> breaches;
    std::map<std::string, std::set<std::string>> uses;
    for (const Include& include : includes) {
        const Layer* from = layerOf(include.file);
        const Layer* to = layerOf(include.included);
        if (from == nullptr) {
            breaches.push_back(include.file + " lies in no layer");
            continue;
        }
        if (to == nullptr) {
            breaches.push_back(include.file + " includes " + include.included + ", which lies in no layer");
            continue;
        }
        if (to->tier > from->tier) {
            breaches.push_back(include.file + " includes " + include.included + " from a layer above it");
        }
        if (from != to) uses[from->folder].insert(to->folder);
    }
    // Depth-first search for a circle among the folders.
    std::map<std::string, int> state;  // 1 on the path, 2 done
    std::vector<std::string> path;
    auto visit = [&](auto& self, const std::string& folder) -> void {
        state[folder] = 1;
        path.push_back(folder);
        for (const std::string& next : uses[folder]) {
            if (state[next] == 1) {
                std::string circle;
                for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) circle += *it + " -> ";
                breaches.push_back("circle: " + circle + next);
            } else if (state[next] == 0) {
                self(self, next);
            }
        }
        path.pop_back();
        state[folder] = 2;
    };
    for (const auto& [folder, _] : std::map(uses)) {
        if (state[folder] == 0) visit(visit, folder);
    }
    return breaches;
}

std::vector<Include> includesUnder(const fs::path& src) {
    static const std::regex includeLine(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<Include> includes;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(src)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
        const std::string file = entry.path().lexically_relative(src).generic_string();
        std::ifstream in(entry.path());
        std::string line;
        std::smatch match;
        while (std::getline(in, line)) {
            if (std::regex_search(line, match, includeLine)) includes.push_back({file, match[1].str()});
        }
    }
    return includes;
}

TEST(Layers, NoFolderIncludesAFolderAboveItOrInACircle) {
    const std::vector<Include> includes = includesUnder(fs::path(RODODIRU_SOURCE_DIR) / "src");
    ASSERT_GT(includes.size(), 100u) << "the sources were not found";
    const std::vector<std::string> breaches = layerBreaches(includes);
    EXPECT_TRUE(breaches.empty()) << ::testing::PrintToString(breaches);
}

TEST(Layers, TheCheckSeesEachKindOfBreach) {
    struct Case {
        const char* name;
        std::vector<Include> includes;
        std::vector<std::string> breaches;
    };
    const Case cases[] = {
        {"downwards and within a folder",
         {{"dededidid/sprite/parsers/A.cpp", "dededidid/sprite/util/B.h"},
          {"dededidid/sprite/util/B.cpp", "dededidid/sprite/util/B.h"},
          {"main.cpp", "dededidid/sprite/cli/C.h"}},
         {}},
        {"colour layer using a writer",
         {{"dededidid/sprite/util/B.cpp", "dededidid/sprite/compilers/W.h"}},
         {"dededidid/sprite/util/B.cpp includes dededidid/sprite/compilers/W.h from a layer above it"}},
        {"readers and writers using each other",
         {{"dededidid/sprite/parsers/R.cpp", "dededidid/sprite/compilers/W.h"},
          {"dededidid/sprite/compilers/W.cpp", "dededidid/sprite/parsers/R.h"}},
         {"circle: dededidid/sprite/compilers -> dededidid/sprite/parsers -> dededidid/sprite/compilers"}},
        {"a folder in no layer",
         {{"extra/X.cpp", "common/A.h"}, {"common/A.cpp", "extra/X.h"}},
         {"extra/X.cpp lies in no layer", "common/A.cpp includes extra/X.h, which lies in no layer"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layerBreaches(c.includes), c.breaches) << c.name;
    }
}

}  // namespace
