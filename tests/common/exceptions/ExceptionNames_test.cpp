#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Messages name an exception through its className(); a class that does not
// override it reports its parent's name without any warning. This test reads
// every header and source under src/ and finds each exception class (a class
// whose base is an exception class, transitively from `Exception`): each one
// must be declared through a naming macro (ZIREDORO_..._EXCEPTION(Name, ...))
// or return its own name from its own className() (or declare it pure, so that
// it cannot be made at all). A new exception kind is checked without any
// change here.

namespace {

namespace fs = std::filesystem;

struct SourceFile {
    std::string path;
    std::string text;  // without comments and preprocessor definitions
};

// The text without comments and without #define lines (with their
// continuations): macro bodies declare classes only when they are used.
std::string withoutCommentsAndMacros(const std::string& text) {
    std::string code;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "//") == 0) {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (text.compare(i, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 1;
            continue;
        } else if (text[i] == '"') {
            // Keep string literals whole (they may hold "//").
            const std::size_t start = i++;
            while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
            code.append(text, start, i - start + 1);
            continue;
        }
        if (i < text.size()) code += text[i];
    }
    std::istringstream lines(code);
    std::string out, line;
    bool continued = false;
    while (std::getline(lines, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        const bool define = continued || (start != std::string::npos && line.compare(start, 7, "#define") == 0);
        continued = define && !line.empty() && line.back() == '\\';
        if (!define) out += line + "\n";
    }
    return out;
}

std::vector<SourceFile> sources() {
    std::vector<SourceFile> out;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(RODODIRU_SOURCE_DIR) / "src")) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        out.push_back({entry.path().string(), withoutCommentsAndMacros(text.str())});
    }
    return out;
}

// The body of the class whose declaration ends at `open` (the '{').
std::string classBody(const std::string& text, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '{') ++depth;
        if (text[i] == '}' && --depth == 0) return text.substr(open, i - open + 1);
    }
    return text.substr(open);
}

struct Declared {
    std::string base;
    std::string body;
    std::string file;
};

std::string lastComponent(const std::string& name) {
    const std::size_t colons = name.rfind("::");
    return colons == std::string::npos ? name : name.substr(colons + 2);
}

struct Classes {
    std::set<std::string> byMacro;                 // made by a naming macro: named by construction
    std::multimap<std::string, Declared> byHand;   // written out, with a single public base
};

Classes declaredClasses() {
    const std::regex byMacro(R"(\bZIREDORO_\w*EXCEPTION\(\s*(\w+)\s*,)");
    const std::regex byHand(R"(\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?:\s*public\s+([\w:]+)\s*\{)");
    Classes out;
    for (const SourceFile& file : sources()) {
        for (std::sregex_iterator m(file.text.begin(), file.text.end(), byMacro), end; m != end; ++m) {
            out.byMacro.insert((*m)[1]);
        }
        for (std::sregex_iterator m(file.text.begin(), file.text.end(), byHand), end; m != end; ++m) {
            const std::size_t open = static_cast<std::size_t>(m->position(0) + m->length(0) - 1);
            out.byHand.insert({(*m)[1], {lastComponent((*m)[2]), classBody(file.text, open), file.path}});
        }
    }
    return out;
}

}  // namespace

TEST(ExceptionNames, EveryExceptionClassNamesItself) {
    const Classes classes = declaredClasses();

    // The exception classes: `Exception`, the macro-made ones and, transitively,
    // every class that derives from one.
    std::set<std::string> exceptions = classes.byMacro;
    exceptions.insert("Exception");
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [name, declared] : classes.byHand) {
            if (exceptions.count(declared.base) != 0 && exceptions.insert(name).second) grew = true;
        }
    }
    // The scan sees both kinds of declaration.
    EXPECT_NE(exceptions.count("NotEnoughBytesException"), 0u);
    EXPECT_NE(exceptions.count("AppRequestTerminationError"), 0u);

    const std::regex ownName(
        R"re(\bclassName\(\)\s*const\s*noexcept\s*(?:override|final)\s*(?:\{\s*return\s*"(\w+)"\s*;\s*\}|=\s*0\s*;))re");
    for (const auto& [name, declared] : classes.byHand) {
        if (exceptions.count(declared.base) == 0) continue;  // not an exception, or the root itself
        std::smatch m;
        const bool names = std::regex_search(declared.body, m, ownName);
        EXPECT_TRUE(names) << name << " (" << declared.file << ") does not override className()";
        if (names && m[1].matched) {
            EXPECT_EQ(m[1].str(), name) << declared.file;
        }
    }
}
