#include "vfs/Glob.h"

#include <algorithm>
#include <bitset>
#include <cerrno>

#include "common/coroutines/MapAsync.h"
#include "common/util/PathUtil.h"
#include "common/util/ShownText.h"
#include "common/util/StringUtil.h"
#include "log/Log.h"
#include "vfs/FolderWalk.h"

namespace ziredoro::vfs {

using common::util::join;
using common::util::lexicallyNormal;
using common::util::PathUtil;
using common::util::shownName;
using common::util::split;
namespace co = common::coroutines;

namespace {

const PathUtil& paths() { return PathUtil::host(); }

bool contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

bool isStarRun(std::string_view component) {
    return !component.empty() && std::all_of(component.begin(), component.end(), [](char c) { return c == '*'; });
}

// A component of two or more stars only, anywhere in the pattern.
bool hasFolderLevelsComponent(std::string_view pattern) {
    for (const std::string_view part : split(pattern, '/')) {
        if (part.size() >= 2 && isStarRun(part)) return true;
    }
    return false;
}

// The pattern's only star is a last component made of one star: "/a/b/*".
bool isFolderListing(std::string_view pattern) {
    const std::size_t star = pattern.find('*');
    return star != std::string_view::npos && star + 1 == pattern.size() && star > 0 && pattern[star - 1] == '/';
}

// The expression of a full pattern whose leading folder `base` is taken
// literally: wildcard characters in folder names written there stand for
// themselves.
GlobPattern compileWithLiteralBase(const std::string& base, const std::string& full) {
    const std::string literal = lexicallyNormal(base);
    if (literal != "/" && full.size() > literal.size() && full.compare(0, literal.size(), literal) == 0 &&
        full[literal.size()] == '/') {
        return GlobPattern::compile(std::string_view(full).substr(literal.size()), literal);
    }
    return GlobPattern::compile(full);
}

// The components of an absolute pattern before the first one holding "*",
// "[" or "]" (or, when there is none, "?"), joined again.
std::string fixedLeadingFolders(std::span<const std::string_view> parts) {
    const auto holds = [&](std::string_view part, std::string_view chars) {
        return part.find_first_of(chars) != std::string_view::npos;
    };
    auto first = std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return holds(p, "*[]"); });
    // A pattern whose only wildcard is "?" starts where that is.
    if (first == parts.end()) {
        first = std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return holds(p, "?"); });
    }
    return join(parts.first(static_cast<std::size_t>(first - parts.begin())), "/");
}

}  // namespace

// Matching states: a pattern becomes a small automaton over bytes.
struct GlobState {
    enum class Kind : std::uint8_t {
        Accept,
        Byte,                   // one byte, letter case ignored
        Class,                  // the first byte of one character of a bracket class
        ClassTail,              // one of the bytes that end it
        Star,                   // any run of bytes other than "/"
        CharacterLead,          // the first byte of one UTF-8 character ("?"; "/" too)
        CharacterContinuation,  // the bytes that continue it
        Levels,                 // whole folder levels: the start of a level
        LevelsInside,           // inside a level, before its "/"
        Split,                  // a choice between two states (braces)
    };
    Kind kind;
    unsigned char byte;
    std::int32_t classIndex;
    std::int32_t next;  // the state after this one
    std::int32_t alt;   // Split: the other choice; Levels: the inside state; LevelsInside: the level start
};

// A bracket class: its ASCII members as a bit set (letter case already
// folded), everything above as ranges of code points.
struct GlobClass {
    std::bitset<128> ascii;
    std::vector<std::pair<char32_t, char32_t>> ranges;

    bool contains(char32_t c) const {
        if (c < 128) return ascii.test(c);
        return std::any_of(ranges.begin(), ranges.end(), [c](const auto& r) { return r.first <= c && c <= r.second; });
    }
};

struct GlobProgram {
    std::vector<GlobState> states;  // state 0 accepts
    std::vector<GlobClass> classes;
    std::int32_t start = 0;
};

namespace {

// Deeper nesting than any sensible pattern; it bounds the recursion of the
// pattern parser.
constexpr int MAX_BRACE_DEPTH = 64;

bool isContinuationByte(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Where a byte that begins no well-formed character stands in a class: past
// the last code point, so it equals only the same stray byte.
constexpr char32_t STRAY_BYTE_BASE = 0x110000;

struct Character {
    char32_t value;
    std::size_t length;  // 1 to 4 bytes
};

// The character that starts at `at` (not past the end): a well-formed UTF-8
// sequence gives its code point; any other byte (a continuation byte, a
// sequence cut short, an overlong form, a surrogate) is a character of its
// own, STRAY_BYTE_BASE + the byte.
Character characterAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    const Character stray{STRAY_BYTE_BASE + lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    // The allowed range of the second byte narrows for E0, ED, F0 and F4, so
    // no overlong form, surrogate or value above U+10FFFF passes.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return stray;
    }
    if (text.size() - at < length) return stray;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char c = byte(at + i);
        if (i == 1 ? (c < low || c > high) : !isContinuationByte(c)) return stray;
        value = (value << 6) | (c & 0x3F);
    }
    return {value, length};
}

unsigned char asciiLowerByte(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Reads a pattern into matcher states, built from the back: each element is
// compiled knowing the state that follows it, so alternatives join without
// patching. The parse keeps the pattern language's old rules for braces: a
// comma separates alternatives only while the brace most recently met is an
// opening one.
class GlobParser {
public:
    using State = GlobState;
    using Kind = GlobState::Kind;

    GlobParser(std::string_view pattern, std::vector<State>& states, std::vector<GlobClass>& classes)
        : pattern_(pattern), states_(states), classes_(classes) {}

    // The first state of the whole pattern, followed by `accept`; false for a
    // malformed pattern.
    std::optional<std::int32_t> parse(std::int32_t accept) {
        std::vector<Element> top;
        if (!parseSequence(top, false) || pos_ != pattern_.size()) return std::nullopt;
        return emit(top, accept);
    }

private:
    struct Element;
    using Sequence = std::vector<Element>;
    struct Element {
        Kind kind = Kind::Byte;
        unsigned char byte = 0;
        std::int32_t classIndex = -1;
        std::vector<Sequence> alternatives;  // a brace group
    };

    bool parseSequence(Sequence& out, bool inGroup) {
        while (pos_ < pattern_.size()) {
            const char c = pattern_[pos_];
            if (c == '}') return inGroup;  // the group's end; a stray one outside any group is malformed
            if (c == ',' && inBraces_) return true;
            if (c == '{') {
                if (++depth_ > MAX_BRACE_DEPTH) return false;
                ++pos_;
                inBraces_ = true;
                Element group;
                group.kind = Kind::Split;
                for (;;) {
                    Sequence alternative;
                    if (!parseSequence(alternative, true) || pos_ == pattern_.size()) return false;
                    group.alternatives.push_back(std::move(alternative));
                    if (pattern_[pos_++] == '}') break;
                }
                inBraces_ = false;
                --depth_;
                out.push_back(std::move(group));
            } else if (c == '[') {
                Element element;
                if (!parseClass(element)) return false;
                out.push_back(std::move(element));
            } else if (c == '*') {
                std::size_t end = pos_;
                while (end < pattern_.size() && pattern_[end] == '*') ++end;
                const bool wholeComponent = end - pos_ >= 2 && (pos_ == 0 || pattern_[pos_ - 1] == '/') &&
                                            (end == pattern_.size() || pattern_[end] == '/');
                Element element;
                element.kind = wholeComponent ? Kind::Levels : Kind::Star;
                if (wholeComponent && end < pattern_.size()) ++end;  // the separator belongs to the levels
                pos_ = end;
                out.push_back(std::move(element));
            } else if (c == '?') {
                Element element;
                element.kind = Kind::CharacterLead;
                ++pos_;
                out.push_back(std::move(element));
            } else {
                Element element;
                element.byte = asciiLowerByte(static_cast<unsigned char>(c));
                ++pos_;
                out.push_back(std::move(element));
            }
        }
        return true;
    }

    // "[...]": one character of the listed characters and ranges ("a-z",
    // "a-é", compared by code point), ASCII letter case ignored; "[]"
    // matches nothing. "?" between brackets stands for a full stop; a star
    // there is malformed, and so is a range whose ends are reversed.
    bool parseClass(Element& element) {
        std::vector<char32_t> listed;
        std::size_t i = pos_ + 1;
        while (i < pattern_.size() && pattern_[i] != ']') {
            const char c = pattern_[i];
            if (c == '*') return false;
            if (c == '?') {
                listed.push_back('.');
                ++i;
                continue;
            }
            const Character character = characterAt(pattern_, i);
            listed.push_back(character.value);
            i += character.length;
        }
        if (i == pattern_.size()) return false;
        pos_ = i + 1;
        GlobClass members;
        for (std::size_t k = 0; k < listed.size();) {
            const bool range = k + 2 < listed.size() && listed[k + 1] == '-';
            const char32_t low = listed[k];
            const char32_t high = range ? listed[k + 2] : low;
            if (low > high) return false;
            for (char32_t v = low; v <= high && v < 128; ++v) {
                const auto b = static_cast<unsigned char>(v);
                members.ascii.set(b);
                members.ascii.set(asciiLowerByte(b));
                if (b >= 'a' && b <= 'z') members.ascii.set(static_cast<unsigned char>(b - 32));
            }
            if (high >= 128) members.ranges.emplace_back(std::max<char32_t>(low, 128), high);
            k += range ? 3 : 1;
        }
        element.kind = Kind::Class;
        element.classIndex = static_cast<std::int32_t>(classes_.size());
        classes_.push_back(std::move(members));
        return true;
    }

    std::int32_t add(State state) {
        states_.push_back(state);
        return static_cast<std::int32_t>(states_.size() - 1);
    }

    std::int32_t emit(const Sequence& sequence, std::int32_t next) {
        for (auto it = sequence.rbegin(); it != sequence.rend(); ++it) next = emit(*it, next);
        return next;
    }

    std::int32_t emit(const Element& element, std::int32_t next) {
        switch (element.kind) {
            case Kind::Split: {
                std::int32_t first = emit(element.alternatives.back(), next);
                for (auto it = element.alternatives.rbegin() + 1; it != element.alternatives.rend(); ++it) {
                    first = add({Kind::Split, 0, -1, emit(*it, next), first});
                }
                return first;
            }
            case Kind::CharacterLead: {
                const std::int32_t continuation = add({Kind::CharacterContinuation, 0, -1, next, -1});
                return add({Kind::CharacterLead, 0, -1, continuation, -1});
            }
            case Kind::Class: {
                // Three tail states, one per byte a character may still have:
                // the class state goes to the one that leaves as many bytes
                // as its character has after the first.
                std::int32_t tail = next;
                for (int k = 0; k < 3; ++k) tail = add({Kind::ClassTail, 0, -1, tail, -1});
                return add({Kind::Class, 0, element.classIndex, next, tail});
            }
            case Kind::Levels: {
                const std::int32_t inside = add({Kind::LevelsInside, 0, -1, next, -1});
                const std::int32_t levels = add({Kind::Levels, 0, -1, next, inside});
                states_[static_cast<std::size_t>(inside)].alt = levels;
                return levels;
            }
            default:
                return add({element.kind, element.byte, element.classIndex, next, -1});
        }
    }

    std::string_view pattern_;
    std::vector<State>& states_;
    std::vector<GlobClass>& classes_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    bool inBraces_ = false;
};

}  // namespace

GlobPattern GlobPattern::compile(std::string_view pattern, std::string_view literalPrefix) {
    const auto invalid = [&] {
        return IOException("Invalid glob pattern: " + shownName(std::string(literalPrefix) + std::string(pattern)));
    };
    if (literalPrefix.size() + pattern.size() > GLOB_MAX_PATTERN_LENGTH) throw invalid();
    auto program = std::make_shared<GlobProgram>();
    program->states.push_back({GlobState::Kind::Accept, 0, -1, -1, -1});
    GlobParser parser(pattern, program->states, program->classes);
    const auto start = parser.parse(0);
    if (!start) throw invalid();
    // The literal prefix: plain bytes in front of the pattern.
    std::int32_t first = *start;
    for (auto it = literalPrefix.rbegin(); it != literalPrefix.rend(); ++it) {
        program->states.push_back(
            {GlobState::Kind::Byte, asciiLowerByte(static_cast<unsigned char>(*it)), -1, first, -1});
        first = static_cast<std::int32_t>(program->states.size() - 1);
    }
    program->start = first;
    GlobPattern compiled;
    compiled.program_ = std::move(program);
    return compiled;
}

// Runs every state of the pattern side by side over the path, one byte at a
// time: each byte costs at most one visit of every state, so a match takes
// time proportional to the pattern's length times the path's, whatever the
// stars and braces.
std::vector<std::int32_t> GlobPattern::statesAfter(std::string_view path) const {
    using Kind = GlobState::Kind;
    const auto& states = program_->states;
    std::vector<std::int32_t> current, next, stack;
    std::vector<std::size_t> seen(states.size(), 0);
    std::size_t generation = 0;
    current.reserve(states.size());
    next.reserve(states.size());

    // Adds `from` and every state reachable from it without reading a byte.
    const auto close = [&](std::int32_t from, std::vector<std::int32_t>& into, bool atEnd) {
        stack.push_back(from);
        while (!stack.empty()) {
            const std::int32_t s = stack.back();
            stack.pop_back();
            if (s < 0 || seen[static_cast<std::size_t>(s)] == generation) continue;
            seen[static_cast<std::size_t>(s)] = generation;
            const GlobState& state = states[static_cast<std::size_t>(s)];
            switch (state.kind) {
                case Kind::Split:
                    stack.push_back(state.alt);
                    stack.push_back(state.next);
                    break;
                case Kind::Star:
                case Kind::CharacterContinuation:
                case Kind::Levels:
                    into.push_back(s);
                    stack.push_back(state.next);
                    break;
                case Kind::LevelsInside:
                    // A last level without its separator ends the path.
                    into.push_back(s);
                    if (atEnd) stack.push_back(state.next);
                    break;
                default:
                    into.push_back(s);
            }
        }
    };

    ++generation;
    close(program_->start, current, path.empty());
    for (std::size_t i = 0; i < path.size() && !current.empty(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        const bool atEnd = i + 1 == path.size();
        ++generation;
        next.clear();
        for (const std::int32_t s : current) {
            const GlobState& state = states[static_cast<std::size_t>(s)];
            std::int32_t to = -1;
            switch (state.kind) {
                case Kind::Byte: if (asciiLowerByte(c) == state.byte) to = state.next; break;
                case Kind::Class: {
                    const Character character = c < 0x80 ? Character{c, 1} : characterAt(path, i);
                    if (program_->classes[static_cast<std::size_t>(state.classIndex)].contains(character.value)) {
                        to = state.next;
                        // state.alt leaves three more bytes; each step along it one fewer.
                        if (character.length > 1) {
                            to = state.alt;
                            for (std::size_t k = character.length; k < 4; ++k) {
                                to = states[static_cast<std::size_t>(to)].next;
                            }
                        }
                    }
                    break;
                }
                case Kind::ClassTail: to = state.next; break;
                case Kind::Star: if (c != '/') to = s; break;
                case Kind::CharacterLead: if (!isContinuationByte(c)) to = state.next; break;
                case Kind::CharacterContinuation: if (isContinuationByte(c)) to = s; break;
                case Kind::Levels: to = c == '/' ? s : state.alt; break;
                case Kind::LevelsInside: to = c == '/' ? state.alt : s; break;
                default: break;
            }
            if (to >= 0) close(to, next, atEnd);
        }
        current.swap(next);
    }
    return current;
}

bool GlobPattern::matches(std::string_view path) const {
    const std::vector<std::int32_t> after = statesAfter(path);
    return std::any_of(after.begin(), after.end(), [&](std::int32_t s) {
        return program_->states[static_cast<std::size_t>(s)].kind == GlobState::Kind::Accept;
    });
}

bool GlobPattern::mayMatchBelow(std::string_view folder) const {
    return !statesAfter(std::string(folder) + "/").empty();
}

namespace {

using Paths = std::vector<std::string>;
using platform::fs::EntryKind;

// The state one expansion shares with all its tasks.
struct Search {
    const FileSystem& fs;
    const GlobPattern& regex;  // the matcher of the whole pattern
    std::atomic<int32_t>& visits;
    const FolderTroubleSeen& troubled;
};

void debug(const log::MessageFn& message) { log::iIf("DEBUG", message); }

bool isGone(int err) { return err == ENOENT || err == ENOTDIR; }

// An entry that names nothing (not there, a link whose target is gone, a
// loop of links) is no file, and no trouble.
bool namesNothing(int err) { return isGone(err) || err == ELOOP; }

// Counts `n` visits at once; the visit that passes the limit fails.
void countVisits(std::atomic<int32_t>& visits, std::size_t n) {
    if (n == 0) return;
    const auto added = static_cast<int32_t>(std::min<std::size_t>(n, GLOB_MAX_VISITS + 1));
    if (visits.fetch_add(added) + added > GLOB_MAX_VISITS) {
        throw IOException("Glob cannot handle so many files; Max: " + std::to_string(GLOB_MAX_VISITS));
    }
}

// The entries of a folder the search lists; none when it cannot be listed.
// With a caller who asks, the listing is silent and the caller hears of it
// when it is there (or, with `goneMatters`, whatever the reason); else the
// listing logs it.
Paths listOrEmpty(const FileSystem& fs, const std::string& folder, const FolderTroubleSeen& troubled,
                  bool goneMatters = false) {
    if (!troubled) return fs.getChildrenNonRecursive(folder).value_or(Paths{});
    int err = 0;
    std::optional<Paths> listed = fs.listChildren(folder, err);
    if (listed) return std::move(*listed);
    if (goneMatters || !isGone(err)) troubled(FolderTrouble{folder, std::nullopt, err});
    return {};
}

// Tells the caller who asks of a listed entry that could not be examined
// (`err`), when the search could take it as a file (`mayBeFile`) or go
// into it as a folder (`mayBeFolder`).
void tellUnexamined(const FolderTroubleSeen& troubled, const std::string& entry, int err, bool mayBeFile,
                    bool mayBeFolder) {
    if (!troubled || (!mayBeFile && !mayBeFolder) || err == 0 || namesNothing(err)) return;
    // Nothing at all can be looked up in a folder that cannot be searched,
    // not even the entry itself.
    const bool unsearchable = entryKindInternal(entry) == EntryKind::NONE;
    // A listed entry's path is its folder's, a separator and its name.
    troubled(FolderTrouble{entry.substr(0, entry.rfind('/')), entry, err, unsearchable, mayBeFolder});
}

// The matching files among the walked entries, each folder's in place of it.
void collectMatchingFiles(const Search& search, const std::vector<WalkedEntry>& entries, Paths& found) {
    for (const WalkedEntry& entry : entries) {
        if (entry.folder) {
            collectMatchingFiles(search, entry.entries, found);
            continue;
        }
        const bool matches = search.regex.matches(entry.path);
        if (entry.err == 0) {
            if (matches) found.push_back(entry.path);
        } else if (search.troubled) {
            tellUnexamined(search.troubled, entry.path, entry.err, matches, search.regex.mayMatchBelow(entry.path));
        }
    }
}

// Every file below the base that the pattern matches, over any number of
// folder levels. The walk goes only into the folders below which the
// pattern may match, each real folder once, and the limit counts every
// entry it meets.
Paths globFilesRecursive(const Search& search, const std::string& base) {
    WalkListingFailed failed;
    if (search.troubled) {
        failed = [&](const std::string& folder, int err) {
            if (!isGone(err)) search.troubled(FolderTrouble{folder, std::nullopt, err});
        };
    }
    const auto entries = walkFolder(
        search.fs, base,
        [&](const std::string&) {
            co::ensureActive();
            countVisits(search.visits, 1);
        },
        failed, [&](const std::string& folder) { return search.regex.mayMatchBelow(folder); });
    Paths found;
    if (entries) collectMatchingFiles(search, *entries, found);
    return found;
}

// The files the pattern matches in a folder and in the folders below it
// that it may go on into: a search through a bounded number of folder
// levels (the pattern has no part over folder levels), whatever its
// wildcards are and wherever they stand. An entry is looked at only when
// the pattern matches it or may match below it; folders it may match below
// are searched side by side, and what each holds takes its place in the
// listing's order. `depth` is the folder's level below the folder the
// search started from. The limit counts the entries of every folder one
// level below that one, and those of a deeper folder whose entries the
// search looks at as folders to go into (not a last level, whose entries
// are only matched as files, as in the start folder's own listing).
Paths searchLevels(const Search& search, const std::string& folder, int depth) {
    co::ensureActive();
    Paths entries = listOrEmpty(search.fs, folder, search.troubled);
    std::vector<std::pair<bool, bool>> fits(entries.size());  // matches, may match below
    bool anyBelow = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        fits[i] = {search.regex.matches(entries[i]), search.regex.mayMatchBelow(entries[i])};
        anyBelow = anyBelow || fits[i].second;
    }
    if (depth == 1 || (depth > 1 && anyBelow)) countVisits(search.visits, entries.size());

    struct Kept {
        std::string path;
        bool folder;
    };
    std::vector<Kept> kept;
    Paths folders;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto [matches, below] = fits[i];
        if (!matches && !below) continue;
        int err = 0;
        const std::optional<platform::fs::EntryInfo> info = search.fs.examine(entries[i], err);
        if (!info) {
            tellUnexamined(search.troubled, entries[i], err, matches, below);
        } else if (info->kind == EntryKind::DIRECTORY) {
            if (!below) continue;
            folders.push_back(entries[i]);
            kept.push_back({std::move(entries[i]), true});
        } else if (matches) {
            kept.push_back({std::move(entries[i]), false});
        }
    }
    for (const std::string& sub : folders) {
        debug([&] { return "Globbing single layer: " + shownName(folder) + "; Child: " + shownName(sub); });
    }
    std::vector<Paths> below;
    if (!folders.empty()) {
        below = co::mapAsync(folders, [&](const std::string& sub) { return searchLevels(search, sub, depth + 1); });
    }
    Paths found;
    std::size_t next = 0;
    for (Kept& entry : kept) {
        if (!entry.folder) {
            found.push_back(std::move(entry.path));
            continue;
        }
        for (std::string& path : below[next++]) found.push_back(std::move(path));
    }
    return found;
}

// The files directly in a folder, taken literally (a folder input). With
// `goneMatters`, a caller who asks hears of the folder also when it is not
// there.
Paths filesIn(const FileSystem& fs, const std::string& folder, const FolderTroubleSeen& troubled, bool goneMatters) {
    Paths files;
    for (auto& entry : listOrEmpty(fs, folder, troubled, goneMatters)) {
        int err = 0;
        const std::optional<platform::fs::EntryInfo> info = fs.examine(entry, err);
        if (!info) {
            tellUnexamined(troubled, entry, err, true, false);
        } else if (info->kind != EntryKind::DIRECTORY) {
            files.push_back(std::move(entry));
        }
    }
    return files;
}

bool holdsWildcard(std::string_view text) { return text.find_first_of("*?[]{}") != std::string_view::npos; }

// The folder a search starts from, taken literally. A pattern whose
// wildcards are all in its last level names its folder before that level;
// any other names the folders before its first level that holds "*", "["
// or "]" (see fixedLeadingFolders). When that folder is there, the search
// starts in it, so a folder whose own name holds wildcard characters is
// still searched by that name (as a file so named is that file). Otherwise
// the search starts from the leading folders that hold no wildcard at all,
// and the wildcards of the levels after them take effect.
std::string searchStart(const FileSystem& fs, const std::string& base, const std::string& full) {
    const std::size_t lastSlash = full.rfind('/');
    const std::string folderPart = full.substr(0, lastSlash);
    const std::string named = contains(folderPart, '*') ? base : folderPart;
    if (!holdsWildcard(named) || fs.isDirectory(named)) return named;
    const std::vector<std::string_view> parts = split(full, '/');
    std::size_t plain = 0;
    while (plain + 1 < parts.size() && !holdsWildcard(parts[plain])) ++plain;
    return join(std::span(parts).first(plain), "/");
}

[[noreturn]] void refuseRoot(const std::string& folder) {
    throw IOException("Cannot search from root path: " + shownName(folder));
}

}  // namespace

bool globAccept(const FileSystem& fs, const std::optional<std::string>& root, const std::string& pattern) {
    const std::string text = paths().isAbsolute(pattern) ? pattern : paths().combine(root.value_or(""), pattern);
    const std::vector<std::string_view> parts = split(text, '/');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& part = parts[i];
        const bool glob = part == "*" || part == "**" ||
                          std::any_of(globChars.begin(), globChars.end(), [&](char c) { return contains(part, c); });
        if (glob) return fs.accept(join(std::span(parts).first(i), "/"));
    }
    return fs.accept(pattern);
}

std::string getAbsoluteGlobPath(const FileSystem& fs, const std::optional<std::string>& root,
                                const std::string& pattern) {
    std::string base;
    if (paths().isAbsolute(pattern)) {
        const std::vector<std::string_view> parts = split(pattern, '/');
        debug([&] {
            return "Parts[" + std::to_string(parts.size()) + "] = [" + shownName(join(parts, ", ")) + "]";
        });
        base = fixedLeadingFolders(parts);
    } else {
        const std::string expandedRoot = root ? expandTildeIfNecessary(*root) : std::string();
        if (!root || !paths().isAbsolute(expandedRoot)) {
            throw PathNotAbsoluteException("Path: " + (root ? *root : std::string("null")) + "; Pattern: " + pattern,
                                           "Cannot glob files without absolute path");
        }
        base = expandedRoot.ends_with(pattern) ? expandedRoot.substr(0, expandedRoot.size() - pattern.size())
                                               : expandedRoot;
    }
    if (!globAccept(fs, base, pattern)) throw IOException("Cannot glob files outside allowed sources roots");
    return base;
}

std::vector<std::string> globFolderFiles(const FileSystem& fs, const std::string& folder,
                                         const FolderTroubleSeen& troubled) {
    const std::string withSeparator = common::util::asFolder(folder);
    if (lexicallyNormal(withSeparator) == "/") refuseRoot(withSeparator);
    debug([&] { return "Globing simple " + shownName(withSeparator) + "*"; });
    return filesIn(fs, folder, troubled, true);
}

std::vector<std::string> globPathsManual(const FileSystem& fs, const std::string& pattern,
                                         const std::optional<std::string>& root, const FolderTroubleSeen& troubled) {
    const std::string expanded = expandTildeIfNecessary(pattern);
    const std::optional<std::string> expandedRoot =
        root ? std::optional<std::string>(expandTildeIfNecessary(*root)) : std::nullopt;
    if (expanded.size() > GLOB_MAX_PATTERN_LENGTH) throw IOException("Invalid glob pattern: " + shownName(expanded));

    const std::string base = getAbsoluteGlobPath(fs, expandedRoot, expanded);
    const std::string remainder = expanded.starts_with(base) ? expanded.substr(base.size()) : expanded;
    debug([&] { return "GlobPathsManual: Path: " + shownName(base) + "; Pattern: " + shownName(remainder); });
    const std::string withSeparator = common::util::asFolder(base);
    if (lexicallyNormal(withSeparator) == "/") refuseRoot(withSeparator);

    const std::string full = paths().combine(base, remainder);
    // ".." after a wildcard climbs above the folder written before it: the
    // search starts where the resolved pattern's fixed folders end.
    if (lexicallyNormal(fixedLeadingFolders(split(full, '/')) + "/") == "/") refuseRoot("/");
    std::atomic<int32_t> visits{0};
    const std::string start = searchStart(fs, base, full);
    if (lexicallyNormal(start + "/") == "/") refuseRoot("/");
    // All the files of one folder taken as written: no name to match.
    if (isFolderListing(full) && start.size() + 2 == full.size()) {
        debug([&] { return "Globing simple " + shownName(full); });
        return filesIn(fs, full.substr(0, full.size() - 1), troubled, false);
    }
    const GlobPattern matcher = compileWithLiteralBase(start, full);
    const Search search{fs, matcher, visits, troubled};
    if (!hasFolderLevelsComponent(full)) {
        debug([&] { return "Doing simple glob on " + shownName(full); });
        return searchLevels(search, start, 0);
    }
    debug([&] { return "Doing complex glob on " + shownName(full) + "; Match: true"; });
    debug([&] {
        return "Path: " + shownName(start) + "; Pattern: " + shownName(expanded) + "; GlobPattern: " + shownName(full);
    });
    return globFilesRecursive(search, start);
}

}  // namespace ziredoro::vfs
