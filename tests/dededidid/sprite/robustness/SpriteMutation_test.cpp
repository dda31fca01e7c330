// Damaged sprite files, by the thousand: small valid seeds of every readable
// kind, cut at every length, their header fields set to edge values, their
// sizes made huge, their bytes edited at random (seeded). Each damaged file is
// opened and every frame decoded; the only outcomes allowed are frames or a
// failure derived from ziredoro::Exception. A crash or sanitizer report ends
// the program, a hang ends as this test's timeout (the hang watch names the
// case), anything else thrown fails the case with its seed and mutation.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dededidid/sprite/parsers/BlkSpriteFile.h"
#include "dededidid/sprite/parsers/C16SpriteFile.h"
#include "dededidid/sprite/parsers/PhotoAlbum.h"
#include "dededidid/sprite/parsers/S16SpriteFile.h"
#include "dededidid/sprite/parsers/SprSetDecompiler.h"
#include "dededidid/sprite/parsers/SprSpriteFile.h"
#include "dededidid/sprite/parsers/SpriteParser.h"
#include "dededidid/sprite/util/ColorEncoding.h"
#include "io/bytes/ByteStreamReader.h"
#include "dededidid/sprite/robustness/Mutation.h"

namespace ziredoro::test::robustness {
namespace {

namespace parsers = ::ziredoro::dededidid::sprite::parsers;
using parsers::SpriteFile;
using ::ziredoro::dededidid::sprite::util::ColorPalette;
using ::ziredoro::dededidid::sprite::util::PaletteTransform;

std::shared_ptr<io::bytes::ByteStreamReader> streamOf(Bytes bytes) {
    return std::make_shared<io::bytes::MemoryByteStreamReader>(std::move(bytes));
}

// --- seeds, written field by field from the file layouts ---------------------------

std::vector<Seed> sprSeeds() {
    std::vector<Seed> seeds;
    {  // two frames, blocks in table order
        SeedWriter w;
        w.u16(Role::Count, 2);
        w.record().u32(Role::Offset, 18).u16(Role::Width, 3).u16(Role::Height, 2);
        w.record().u32(Role::Offset, 24).u16(Role::Width, 2).u16(Role::Height, 2);
        w.raw().bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        seeds.push_back(w.done("spr two frames"));
    }
    {  // three frames: blocks backwards, a gap, frame 2 sharing frame 0's block
        SeedWriter w;
        w.u16(Role::Count, 3);
        w.record().u32(Role::Offset, 29).u16(Role::Width, 2).u16(Role::Height, 2);
        w.record().u32(Role::Offset, 27).u16(Role::Width, 2).u16(Role::Height, 1);
        w.record().u32(Role::Offset, 29).u16(Role::Width, 1).u16(Role::Height, 4);
        w.raw().u8(0xEE).u8s(40, 2).bytes({0, 255, 17, 200});
        seeds.push_back(w.done("spr shared blocks backwards"));
    }
    {  // an empty frame and a one-pixel frame
        SeedWriter w;
        w.u16(Role::Count, 2);
        w.record().u32(Role::Offset, 18).u16(Role::Width, 0).u16(Role::Height, 3);
        w.record().u32(Role::Offset, 18).u16(Role::Width, 1).u16(Role::Height, 1);
        w.raw().u8(9);
        seeds.push_back(w.done("spr empty frame"));
    }
    return seeds;
}

std::vector<Seed> s16Seeds() {
    std::vector<Seed> seeds;
    {
        SeedWriter w;
        w.u32(Role::Flags, 1).u16(Role::Count, 2);
        w.record().u32(Role::Offset, 22).u16(Role::Width, 3).u16(Role::Height, 2);
        w.record().u32(Role::Offset, 34).u16(Role::Width, 2).u16(Role::Height, 2);
        w.raw().u16s({0, 0xF800, 0x07E0, 0x001F, 0xFFFF, 1}).u16s({2, 3, 4, 5});
        seeds.push_back(w.done("s16 565 two frames"));
    }
    {  // 555, blocks backwards, frame 2 overlapping frame 0's block
        SeedWriter w;
        w.u32(Role::Flags, 0).u16(Role::Count, 3);
        w.record().u32(Role::Offset, 34).u16(Role::Width, 2).u16(Role::Height, 2);
        w.record().u32(Role::Offset, 30).u16(Role::Width, 1).u16(Role::Height, 2);
        w.record().u32(Role::Offset, 36).u16(Role::Width, 1).u16(Role::Height, 3);
        w.raw().u16s({0x7C00, 0x03E0}).u16s({0, 0x7FFF, 0x001F, 0x4210});
        seeds.push_back(w.done("s16 555 overlapping blocks"));
    }
    return seeds;
}

// A C16 row: runs given as (length, colours); no colours means transparent.
struct Run {
    std::uint32_t length;
    std::vector<std::uint32_t> colours;
};
struct C16Frame {
    std::uint32_t width;
    std::vector<std::vector<Run>> rows;
};

Seed c16Seed(const std::string& name, std::uint32_t flags, const std::vector<C16Frame>& frames, std::size_t gap) {
    SeedWriter w;
    w.u32(Role::Flags, flags).u16(Role::Count, frames.size());
    std::vector<std::size_t> entries;
    for (const C16Frame& f : frames) {
        w.record();
        entries.push_back(w.size());
        w.u32(Role::Offset, 0).u16(Role::Width, f.width).u16(Role::Height, f.rows.size());
        for (std::size_t r = 1; r < f.rows.size(); ++r) w.u32(Role::LineOffset, 0);
    }
    w.raw().u8s(0xEE, gap);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        w.patchU32(entries[i], w.size());
        for (std::size_t r = 0; r < frames[i].rows.size(); ++r) {
            if (r > 0) w.patchU32(entries[i] + 8 + 4 * (r - 1), w.size());
            for (const Run& run : frames[i].rows[r]) {
                w.raw().u16((run.length << 1) | (run.colours.empty() ? 0u : 1u));
                for (std::uint32_t c : run.colours) w.raw().u16(c);
            }
            w.raw().u16(0);
        }
        w.raw().u16(0);
    }
    return w.done(name);
}

std::vector<Seed> c16Seeds() {
    const std::vector<std::uint32_t> forty(40, 0x1234);
    return {
        c16Seed("c16 565 two frames", 3,
                {{3, {{{1, {}}, {2, {1, 2}}}, {{3, {3, 4, 5}}}}}, {2, {{{2, {6, 7}}}, {{2, {}}}}}}, 0),
        // A gap before the data, so every frame decodes from a copy of its range.
        c16Seed("c16 555 gap three frames", 2,
                {{60, {{{10, {}}, {40, forty}, {10, {}}}, {{60, {}}}, {{20, forty}, {40, {}}}}},
                 {1, {{{1, {0x7FFF}}}}},
                 {5, {{{5, {1, 2, 3, 4, 5}}}, {{2, {}}, {3, {}}}}}},
                5),
    };
}

std::vector<Seed> blkSeeds() {
    const auto cells = [](const std::string& name, std::uint32_t flags, std::uint32_t wide, std::uint32_t high,
                          bool shared) {
        SeedWriter w;
        const std::uint32_t count = wide * high;
        w.u32(Role::Flags, flags).u16(Role::Width, wide).u16(Role::Height, high).u16(Role::Count, count);
        const std::size_t first = 10 + 8 * static_cast<std::size_t>(count);
        const std::uint32_t blocks = shared ? 1 : count;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t block = shared ? 0 : i;
            w.record().u32(Role::Offset, first + 32768 * block - 4).u16(Role::CellSize, 128).u16(Role::CellSize, 128);
        }
        // Content fills the left 100 columns and top 90 rows of each cell,
        // so trimming has something to cut.
        for (std::uint32_t i = 0; i < blocks; ++i) {
            for (std::uint32_t y = 0; y < 128; ++y) {
                for (std::uint32_t x = 0; x < 128; ++x) w.raw().u16(x < 100 && y < 90 ? (x * 7 + y + i) | 1 : 0);
            }
        }
        return w.done(name);
    };
    return {cells("blk 2x1", 1, 2, 1, false), cells("blk 1x2 one shared block", 0, 1, 2, true)};
}

std::vector<Seed> setSeeds() {
    std::vector<Seed> seeds;
    {  // layout 1: two sprites of 32-bit frame records, rows padded past the true width
        SeedWriter w;
        w.u16(Role::Count, 2).raw().zeros(4);
        w.record().u16(Role::Count, 2).raw().zeros(4);
        w.record().u32(Role::Width, 3).u32(Role::Height, 2).u16(Role::TrueWidth, 2).raw().bytes({1, 2, 0, 3, 4, 0});
        w.record().u32(Role::Width, 2).u32(Role::Height, 1).u16(Role::TrueWidth, 2).raw().bytes({5, 6});
        w.record().u16(Role::Count, 1).raw().zeros(4);
        w.record().u32(Role::Width, 4).u32(Role::Height, 2).u16(Role::TrueWidth, 4).raw().bytes({7, 8, 9, 10, 11, 12, 13, 14});
        seeds.push_back(w.done("set of two sprites"));
    }
    {  // layout 3: one sprite record at 0
        SeedWriter w;
        w.u16(Role::Count, 1).raw().zeros(4);
        w.record().u32(Role::Width, 2).u32(Role::Height, 3).u16(Role::TrueWidth, 1).raw().bytes({1, 0, 2, 0, 3, 0});
        seeds.push_back(w.done("set single sprite"));
    }
    {  // layout 4: 16-bit frame records, rows top-down
        SeedWriter w;
        w.u16(Role::Count, 2).raw().zeros(4);
        w.record().u16(Role::Width, 2).u16(Role::Height, 2).raw().bytes({201, 202, 203, 204});
        w.record().u16(Role::Width, 3).u16(Role::Height, 1).raw().bytes({205, 206, 207});
        seeds.push_back(w.done("set short records"));
    }
    return seeds;
}

std::vector<Seed> albumSeeds() {
    const auto photo = [](SeedWriter& w, const std::string& date, std::uint32_t stored, std::uint32_t height,
                          std::uint32_t trueWidth, const Bytes& pixels, const Bytes& after) {
        w.record().u8(Role::TextLength, date.size()).raw().text(date);
        w.u32(Role::Width, stored).u32(Role::Height, height).u32(Role::TrueWidth, trueWidth);
        w.raw().bytes(pixels).bytes(after);
    };
    std::vector<Seed> seeds;
    {
        SeedWriter w;
        w.u16(Role::Count, 1);
        photo(w, "14:32 Monday, 5 March, 2001", 3, 2, 3, {1, 2, 3, 4, 5, 6}, {0});
        seeds.push_back(w.done("album one photo"));
    }
    {  // several photos: the top row of each lacks its last two bytes
        SeedWriter w;
        w.u16(Role::Count, 3);
        photo(w, "09:05 Tuesday, 6 March, 2001", 4, 2, 3, {1, 2, 3, 4, 5, 6}, {0, 0});
        photo(w, "", 2, 1, 2, {}, {0, 0});
        photo(w, "not a date", 3, 3, 3, {7, 8, 9, 10, 11, 12, 13}, {0});
        seeds.push_back(w.done("album three photos"));
    }
    return seeds;
}

// --- decoding a damaged file ------------------------------------------------------

// The variant (the case number) varies the reader's options: keep-black,
// progress interval, a callback that goes on or one that cancels, and for
// the concurrency family several callers at once.
constexpr std::uint64_t kConcurrent = std::uint64_t{1} << 40;
struct Options {
    bool keepBlack;
    std::int32_t interval;
    parsers::ProgressCallback progress;
    bool concurrent;
};
Options optionsFor(std::uint64_t variant) {
    parsers::ProgressCallback progress;
    if (variant % 5 == 4) {
        progress = [](std::int32_t index, std::int32_t) -> std::optional<bool> { return index < 1; };
    } else if ((variant & 2) != 0) {
        progress = [](std::int32_t, std::int32_t) -> std::optional<bool> { return true; };
    }
    return {(variant & 1) != 0, static_cast<std::int32_t>(variant % 3), progress, (variant & kConcurrent) != 0};
}

// One frames() call: the list, or the failure as "<Class>: <message>".
// Anything else thrown is kept as a foreign failure.
struct Answer {
    SpriteFile::Frames frames;
    std::string failure;
    std::string foreign;
};
Answer answerOf(SpriteFile& sprite) {
    Answer answer;
    answer.foreign = problemOf([&]() -> std::string {
        try {
            answer.frames = sprite.frames();
        } catch (const ::ziredoro::Exception& e) {
            answer.failure = describe(e);
        }
        return {};
    });
    return answer;
}

// Decodes every frame through the sprite model and asks again: every call
// (also calls made at the same time from several threads) must give the same
// list or the same failure. Returns a fault it noticed, else nothing; the
// system's own failures are acceptable outcomes.
std::string decodeSprite(SpriteFile& sprite, bool concurrent) {
    tolerate([&] { sprite.sizeInternal(); });
    std::vector<Answer> answers(concurrent ? 3 : 1);
    if (concurrent) {
        std::vector<std::thread> callers;
        for (Answer& a : answers) callers.emplace_back([&sprite, &a] { a = answerOf(sprite); });
        for (std::thread& t : callers) t.join();
    } else {
        answers[0] = answerOf(sprite);
    }
    answers.push_back(answerOf(sprite));
    for (const Answer& a : answers) {
        if (!a.foreign.empty()) return a.foreign;
        if (a.failure != answers[0].failure) {
            return "frames() failed with '" + a.failure + "' and with '" + answers[0].failure + "'";
        }
        if (a.frames != answers[0].frames) return "frames() gave two different lists";
    }
    if (const SpriteFile::Frames& frames = answers[0].frames) {
        for (const platform::Bitmap& frame : *frames) {
            if (frame.data().size() != static_cast<std::size_t>(frame.width()) * static_cast<std::size_t>(frame.height())) {
                return "frame of " + std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + " holds " +
                       std::to_string(frame.data().size()) + " pixels";
            }
        }
    }
    return {};
}

// Every fourth case decodes through a recolouring palette: a computed palette
// for the 16-bit readers, a 16-colour table for SPR (indices past it fail
// with the palette's index error).
bool recoloured(std::uint64_t variant) { return variant % 4 == 3; }
std::optional<PaletteTransform> transformFor(std::uint64_t variant) {
    if (!recoloured(variant)) return std::nullopt;
    return PaletteTransform(dededidid::common::structs::GameVariant::C2, 200, 60, 128, 100, 30);
}

template <class Reader, class... Extra>
std::string decodeWith(const char* fileName, const Bytes& bytes, std::uint64_t variant, Extra... extra) {
    const auto stream = streamOf(bytes);
    const Options o = optionsFor(variant);
    // The probe answers or logs, never throws; on its own stream, since a
    // failed probe leaves the cursor where its read stopped.
    parsers::SpriteParser::imagesCount(fileName, *streamOf(bytes));
    Reader sprite(stream, extra..., o.interval, o.progress);
    return decodeSprite(sprite, o.concurrent);
}

std::string decodeSpr(const Bytes& bytes, std::uint64_t v) {
    if (recoloured(v)) {
        std::vector<platform::Rgba> colours(16);
        for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = platform::packRgba(16 * static_cast<int>(i), 0, 0, 255);
        return decodeWith<parsers::SprSpriteFile>("sprite.spr", bytes, v, ColorPalette::create(colours));
    }
    return decodeWith<parsers::SprSpriteFile>("sprite.spr", bytes, v, (v & 1) != 0);
}
std::string decodeS16(const Bytes& bytes, std::uint64_t v) {
    return decodeWith<parsers::S16SpriteFile>("sprite.s16", bytes, v, (v & 1) != 0, transformFor(v));
}
std::string decodeC16(const Bytes& bytes, std::uint64_t v) {
    return decodeWith<parsers::C16SpriteFile>("sprite.c16", bytes, v, (v & 1) != 0, transformFor(v));
}
std::string decodeBlk(const Bytes& bytes, std::uint64_t v) {
    return decodeWith<parsers::BlkSpriteFile>("sprite.blk", bytes, v);
}

std::string decodeSet(const Bytes& bytes, std::uint64_t v) {
    const Options o = optionsFor(v);
    parsers::ProgressCallback3 progress;
    if (o.progress) progress = [](std::int32_t, std::int32_t, std::int32_t) -> std::optional<bool> { return true; };
    const auto sprites = parsers::SprSetDecompiler::decompileSets(streamOf(bytes), o.keepBlack, o.interval, progress);
    if (!sprites) return {};
    for (const auto& sprite : *sprites) {
        std::string problem = decodeSprite(*sprite, o.concurrent);
        if (!problem.empty()) return problem;
    }
    return {};
}

// An album is read in one call; its photos' date and PNG are once-only
// values, asked here from several threads at once in the concurrency family.
std::string decodeAlbum(const Bytes& bytes, std::uint64_t v) {
    const Options o = optionsFor(v);
    const auto album = parsers::parsePhotoAlbumInternal(streamOf(bytes), o.interval, o.progress);
    if (!album) return {};
    for (const auto& photo : album->photos()) {
        const platform::Bitmap& bitmap = photo->bitmap();
        if (bitmap.data().size() != static_cast<std::size_t>(bitmap.width()) * static_cast<std::size_t>(bitmap.height())) {
            return "photo bitmap holds the wrong pixel count";
        }
    }
    std::vector<std::string> foreign(o.concurrent ? 3 : 1);
    const auto askAll = [&album](std::string& problem) {
        problem = problemOf([&album]() -> std::string {
            for (const auto& photo : album->photos()) {
                tolerate([&] { photo->unixTime(); });
                tolerate([&] { photo->pngBytes(); });
            }
            return {};
        });
    };
    if (o.concurrent) {
        std::vector<std::thread> callers;
        for (std::string& problem : foreign) callers.emplace_back([&askAll, &problem] { askAll(problem); });
        for (std::thread& t : callers) t.join();
    } else {
        askAll(foreign[0]);
    }
    for (const std::string& problem : foreign) {
        if (!problem.empty()) return problem;
    }
    return {};
}

struct Target {
    const char* name;
    std::vector<Seed> (*seeds)();
    std::string (*decode)(const Bytes&, std::uint64_t variant);
};

void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

const Target kTargets[] = {
    {"Spr", sprSeeds, decodeSpr},       {"S16", s16Seeds, decodeS16},       {"C16", c16Seeds, decodeC16},
    {"Blk", blkSeeds, decodeBlk},       {"SprSet", setSeeds, decodeSet},     {"Album", albumSeeds, decodeAlbum},
};

// --- the families ----------------------------------------------------------------------

class SpriteMutation : public testing::TestWithParam<Target> {
protected:
    // Runs one damaged file; a fault fails the test with the case's text.
    // After the first few faults only their number is kept, so a reader that
    // is wholly broken does not bury the report.
    void run(const std::string& how, const Bytes& bytes, std::uint64_t variant) {
        const Target& t = GetParam();
        hangWatch().begin(std::string(t.name) + " " + how);
        const std::string problem = problemOf([&] { return t.decode(bytes, variant); });
        hangWatch().end();
        ++cases_;
        if (!problem.empty() && ++faults_ <= 10) ADD_FAILURE() << t.name << " " << how << ": " << problem;
    }
    void TearDown() override {
        if (faults_ > 10) ADD_FAILURE() << faults_ << " faults in " << cases_ << " cases (first 10 shown)";
        RecordProperty("cases", static_cast<int>(cases_));
    }

    std::uint64_t cases_ = 0;
    std::uint64_t faults_ = 0;
};

TEST_P(SpriteMutation, SeedsAreValid) {
    for (const Seed& seed : GetParam().seeds()) {
        SCOPED_TRACE(seed.name);
        EXPECT_EQ(GetParam().decode(seed.bytes, 0), "");
        // Every field the writer recorded lies inside the seed.
        for (const Field& f : seed.fields) EXPECT_LE(f.at + static_cast<std::size_t>(f.bytes), seed.bytes.size());
    }
    // The set and album readers answer "none" rather than throwing; the
    // sprite readers must decode their seeds.
    for (const Seed& seed : GetParam().seeds()) {
        if (std::string(GetParam().name) == "SprSet") {
            EXPECT_TRUE(parsers::SprSetDecompiler::decompileSets(streamOf(seed.bytes), false).has_value()) << seed.name;
        } else if (std::string(GetParam().name) == "Album") {
            EXPECT_TRUE(parsers::parsePhotoAlbumInternal(streamOf(seed.bytes)).has_value()) << seed.name;
        }
    }
}

TEST_P(SpriteMutation, EveryTruncation) {
    for (const Seed& seed : GetParam().seeds()) {
        for (std::size_t length : truncationLengths(seed)) {
            run(seed.name + "; cut " + std::to_string(length),
                Bytes(seed.bytes.begin(), seed.bytes.begin() + static_cast<std::ptrdiff_t>(length)), length);
        }
    }
}

// Each header field at 0, 1, its maximum, its signed boundary, its
// neighbours, the readers' limits; offsets at the ends of the data, inside
// the header, at the other records' data (shared or backwards).
TEST_P(SpriteMutation, FieldValues) {
    std::uint64_t n = 0;
    for (const Seed& seed : GetParam().seeds()) {
        for (const Field& f : seed.fields) {
            for (std::uint64_t value : interestingValues(seed, f)) {
                Bytes bytes = seed.bytes;
                writeField(bytes, f, value);
                run(seed.name + "; field @" + std::to_string(f.at) + "=" + hex(value), bytes, n++);
            }
        }
    }
}

// A record's width and height set together to sizes at, above and far above
// the pixel cap and the readers' side limits, also with every count at its
// maximum.
TEST_P(SpriteMutation, HugeSizes) {
    const std::pair<std::uint64_t, std::uint64_t> sizes[] = {
        {0xFFFF, 0xFFFF}, {16384, 16384}, {16385, 16384}, {16384, 16385}, {0, 0xFFFF},   {0xFFFF, 0},
        {1, 0xFFFF},      {0xFFFF, 1},    {1600, 1600},   {1601, 1600},   {500, 500},    {501, 500},
        {0xFFFFFFFF, 0xFFFFFFFF},         {0x80000000, 2}, {2, 0x80000000}, {0x7FFFFFFF, 0x7FFFFFFF},
    };
    std::uint64_t n = 0;
    for (const Seed& seed : GetParam().seeds()) {
        std::vector<int> records;
        for (const Field& f : seed.fields) {
            if (f.role == Role::Width && std::find(records.begin(), records.end(), f.record) == records.end()) {
                records.push_back(f.record);
            }
        }
        for (int record : records) {
            for (const auto& [w, h] : sizes) {
                for (bool maxCounts : {false, true}) {
                    Bytes bytes = seed.bytes;
                    for (const Field& f : seed.fields) {
                        const bool own = f.record == record;
                        if (own && (f.role == Role::Width || f.role == Role::TrueWidth)) writeField(bytes, f, w);
                        if (own && f.role == Role::Height) writeField(bytes, f, h);
                        if (own && f.role == Role::Count) writeField(bytes, f, w * h);  // BLK's cell count
                        if (maxCounts && f.role == Role::Count) writeField(bytes, f, fieldMax(f));
                    }
                    run(seed.name + "; record " + std::to_string(record) + " " + std::to_string(w) + "x" +
                            std::to_string(h) + (maxCounts ? ", counts at max" : ""),
                        bytes, n++);
                }
            }
        }
    }
}

// Random cases per seed: the given count, or SPRITE_MUTATION_CASES from the
// environment for a longer hunt (the first cases stay the same either way).
std::uint64_t randomCases(std::uint64_t count) {
    if (const char* text = std::getenv("SPRITE_MUTATION_CASES")) return std::strtoull(text, nullptr, 10);
    return count;
}

TEST_P(SpriteMutation, RandomByteEdits) {
    const Target& t = GetParam();
    std::uint64_t n = 0;
    for (const Seed& seed : t.seeds()) {
        for (std::uint64_t i = 0; i < randomCases(120); ++i, ++n) {
            const std::uint64_t s = caseSeed("bytes", t.name, n);
            Rng rng(s);
            const Mutant m = byteEdits(seed, rng);
            run("case " + std::to_string(n) + " (rng " + hex(s) + ") " + m.how, m.bytes, n);
        }
    }
}

TEST_P(SpriteMutation, RandomStructuralEdits) {
    const Target& t = GetParam();
    std::uint64_t n = 0;
    for (const Seed& seed : t.seeds()) {
        for (std::uint64_t i = 0; i < randomCases(100); ++i, ++n) {
            const std::uint64_t s = caseSeed("structure", t.name, n);
            Rng rng(s);
            const Mutant m = structuralEdits(seed, rng);
            run("case " + std::to_string(n) + " (rng " + hex(s) + ") " + m.how, m.bytes, n);
        }
    }
}

// Three threads ask for the frames of one damaged sprite at once (an
// album's once-only values): each gets the same list or the same failure.
TEST_P(SpriteMutation, ConcurrentCallers) {
    const Target& t = GetParam();
    std::uint64_t n = 0;
    for (const Seed& seed : t.seeds()) {
        for (std::uint64_t i = 0; i < randomCases(30); ++i, ++n) {
            const std::uint64_t s = caseSeed("concurrent", t.name, n);
            Rng rng(s);
            const Mutant m = i % 2 == 0 ? byteEdits(seed, rng) : structuralEdits(seed, rng);
            run("case " + std::to_string(n) + " (rng " + hex(s) + ") " + m.how, m.bytes, n | kConcurrent);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, SpriteMutation, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

// Faults the mutation tests found, each as the smallest file that shows it,
// with the documented outcome it must end in.
struct Regression {
    const char* name;
    std::string (*outcome)();
    std::string expected;
};

std::string failureOf(SpriteFile& sprite) {
    try {
        sprite.frames();
    } catch (const ::ziredoro::Exception& e) {
        return describe(e);
    }
    return "frames";
}

const std::string kInit = "SpriteParserException: Failed to init frames for decode; ";
const std::string kTooLarge = "SpriteParserException: Sprite frames too large in total: ";

// Answers false at once: a frames() call that gets past the table check ends
// cancelled before its first frame, instead of decoding gigabytes.
std::optional<bool> stopAtOnce(std::int32_t, std::int32_t) { return false; }

// `frames` table entries of width x height that all point at one block of
// `blockBytes` zero bytes after the table; `entryBytes` per entry, `header`
// bytes before the table.
Bytes sharedBlockFile(ByteBuilder header, std::uint32_t frames, std::uint32_t width, std::uint32_t height,
                      std::size_t blockBytes) {
    const std::size_t block = header.size() + 8 * static_cast<std::size_t>(frames);
    for (std::uint32_t i = 0; i < frames; ++i) header.u32(block).u16(width).u16(height);
    return header.zeros(blockBytes).build();
}

// A C16 whose frames alternate between one read where the cursor stands and
// one read from its own range: in-place frame k (1 x 1, colour k + 1) follows
// frame k - 1's row; every ranged frame points back at frame 0's row, so its
// range [frame 0, next in-place frame) grows with k. Decoding every frame
// once used to copy its whole range.
constexpr std::uint32_t kAlternatingPairs = 2000;
Bytes alternatingC16() {
    ByteBuilder b;
    b.u32(3).u16(2 * kAlternatingPairs);
    const std::size_t first = 6 + 16 * static_cast<std::size_t>(kAlternatingPairs);
    for (std::uint32_t k = 0; k < kAlternatingPairs; ++k) {
        b.u32(first + 6 * static_cast<std::size_t>(k)).u16(1).u16(1);  // in place
        b.u32(first).u16(1).u16(1);                                      // frame 0's row, ranged
    }
    for (std::uint32_t k = 0; k < kAlternatingPairs; ++k) b.u16(3).u16(k + 1).u16(0);  // run of 1, row end
    return b.u16(0).build();  // image terminator: the last range ends one byte before the end
}

TEST(SpriteMutationRegression, DocumentedOutcomes) {
    const Regression rows[] = {
        // A photo may be wider than its stored rows, so 14 bytes a photo can
        // stand for a megabyte of bitmap: the album's total is refused before
        // any bitmap is made.
        {"album photos wider than their stored rows",
         [] {
             ByteBuilder album;
             album.u16(1100);
             for (int i = 0; i < 1100; ++i) album.u8(1).u8('x').u32(0).u32(500).u32(500);
             try {
                 parsers::parsePhotoAlbumInternal(streamOf(album.build()));
             } catch (const ::ziredoro::Exception& e) {
                 return describe(e);
             }
             return std::string("album");
         },
         "SpriteParserException: Sprite frames too large in total: 268500000 pixels; Max: 268435456"},
        // Frames sharing one pixel block: each under the bitmap cap, their sum
        // far above it (65,535 such frames in ~557 KB decoded to ~4.3 GB).
        {"s16 frames sharing one block, one pixel past the file budget",
         [] {
             parsers::S16SpriteFile sprite(streamOf(sharedBlockFile(ByteBuilder().u32(1).u16(16385), 16385, 128,
                                                                    128, 2 * 128 * 128)),
                                           false, std::nullopt, 1, stopAtOnce);
             return failureOf(sprite);
         },
         kInit + kTooLarge + "268451840 pixels; Max: 268435456"},
        {"s16 frames sharing one block, exactly the file budget",
         [] {
             parsers::S16SpriteFile sprite(streamOf(sharedBlockFile(ByteBuilder().u32(1).u16(16384), 16384, 128,
                                                                    128, 2 * 128 * 128)),
                                           false, std::nullopt, 1, stopAtOnce);
             return failureOf(sprite);
         },
         "SpriteParserCancelledException: Parse sprite was cancelled during compile"},
        {"spr frames sharing one block past the file budget",
         [] {
             parsers::SprSpriteFile sprite(
                 streamOf(sharedBlockFile(ByteBuilder().u16(4097), 4097, 256, 256, 256 * 256)), false, 1, stopAtOnce);
             return failureOf(sprite);
         },
         kInit + kTooLarge + "268500992 pixels; Max: 268435456"},
        {"c16 frames sharing one row past the file budget",
         [] {
             // One row of 65,535 transparent pixels: runs of 32,767, 32,767 and 1.
             ByteBuilder c16;
             c16.u32(3).u16(4097);
             const std::size_t row = 6 + 8 * 4097;
             for (int i = 0; i < 4097; ++i) c16.u32(row).u16(65535).u16(1);
             c16.u16(32767 << 1).u16(32767 << 1).u16(1 << 1).u16(0).u16(0);
             parsers::C16SpriteFile sprite(streamOf(c16.build()), false, std::nullopt, 1, stopAtOnce);
             return failureOf(sprite);
         },
         kInit + kTooLarge + "268496895 pixels; Max: 268435456"},
        // Ranged frames are read through a view of the file's bytes; every
        // pixel comes out as a copy of each range gave it.
        {"c16 frames alternating in place and ranged",
         [] {
             parsers::C16SpriteFile sprite(streamOf(alternatingC16()), false);
             const auto frames = sprite.frames();
             const auto colour = [](std::uint32_t v) {
                 return ::ziredoro::dededidid::sprite::util::ColorEncoding::X_565.decode(static_cast<std::int32_t>(v));
             };
             for (std::uint32_t i = 0; i < frames->size(); ++i) {
                 const platform::Bitmap& f = (*frames)[i];
                 const platform::Rgba expected = colour(i % 2 == 0 ? i / 2 + 1 : 1);
                 if (f.width() != 1 || f.height() != 1 || f.get(0) != expected) {
                     return "frame " + std::to_string(i) + " differs";
                 }
             }
             return std::to_string(frames->size()) + " frames";
         },
         std::to_string(2 * kAlternatingPairs) + " frames"},
        // A failed count probe left the cursor past the 3 bytes, and the
        // header, read from the cursor, named index 5 as the missing byte.
        {"c16 cut header, count asked first",
         [] {
             parsers::C16SpriteFile sprite(streamOf({3, 0, 0}), false);
             tolerate([&] { sprite.sizeInternal(); });
             return failureOf(sprite);
         },
         "SpriteParserException: Failed to init frames for decode; NotEnoughBytesException: Cannot read past end "
         "of stream; Requested index: 3"},
    };
    for (const Regression& row : rows) EXPECT_EQ(row.outcome(), row.expected) << row.name;
}

}  // namespace
}  // namespace ziredoro::test::robustness
