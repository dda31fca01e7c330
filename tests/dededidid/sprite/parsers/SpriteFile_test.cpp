/*
 * Tests for the SpriteFile base class. Its frames() runs one shared job: it calls initFrames,
 * checks the total pixel count, decodes each frame in order while reporting progress, caches the
 * list and closes the reader. FakeSprite and SimpleSpriteFile drive it through progress sequences,
 * cancelling, wrapped init failures, frame failures that stick, close failures after caching,
 * decodeEach, and many threads sharing one result or one failure. SpriteFrameAsync, SpriteType and
 * the progress adapter get their own tests at the end.
 */
#include "dededidid/sprite/parsers/SpriteFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "common/exceptions/IOException.h"
#include "dededidid/sprite/util/SpriteExceptions.h"
#include "dededidid/sprite/parsers/SprSetDecompiler.h"
#include "dededidid/sprite/util/SpriteType.h"
#include "io/bytes/ByteStreamExceptions.h"
#include "log/Log.h"
#include "support/LogCapture.h"
#include "support/SpriteFiles.h"
#include "support/Thrown.h"

namespace ziredoro::dededidid::sprite::parsers {
namespace {

using platform::Bitmap;
using test::failureOf;
using util::SpriteType;

using Call = std::pair<std::int32_t, std::int32_t>;

// A reader whose frames are 1 x 1 bitmaps holding their index, with hooks
// for every way the base class can see a reader fail.
class FakeSprite : public SpriteFile {
public:
    // The type is fixed at S16 with no palette transform. frameCount_ drives both the frames
    // initFrames builds and the answer of sizeInternal.
    FakeSprite(std::int32_t frameCount, std::optional<std::int32_t> interval, ProgressCallback progress)
        : SpriteFile(SpriteType::S16, std::nullopt, interval, std::move(progress)), frameCount_(frameCount) {}

    std::function<void()> initFailure;         // thrown from initFrames
    std::function<void(std::int32_t)> decodeHook;  // runs before frame i decodes
    // Answers true by default, meaning the close succeeded; tests swap it for false or a throw.
    std::function<bool()> closeAnswer = [] { return true; };
    // The counters are atomic because ConcurrentCallersShareOneJob calls frames() from eight
    // threads at once.
    std::atomic<int> initCalls{0};
    std::atomic<int> decodeCalls{0};
    std::atomic<int> closeCalls{0};

    std::vector<SpriteFrameAsync> initFrames() override {
        ++initCalls;
        if (initFailure) initFailure();
        std::vector<SpriteFrameAsync> frames;
        for (std::int32_t i = 0; i < frameCount_; ++i) {
            // Each decoder captures this and i, so frame i's single pixel is i itself and the hook
            // learns which frame is decoding.
            frames.emplace_back(1, 1, [this, i] {
                if (decodeHook) decodeHook(i);
                ++decodeCalls;
                Bitmap b(1, 1);
                b.set(0, static_cast<platform::Rgba>(i));
                return b;
            });
        }
        return frames;
    }
    bool close() override {
        ++closeCalls;
        return closeAnswer();
    }
    std::int32_t sizeInternal() override { return frameCount_; }
    const char* className() const noexcept override { return "FakeSprite"; }

private:
    std::int32_t frameCount_;
};

struct Recorder {
    std::vector<Call> calls;
    // Answers true, meaning go on, by default; tests replace it to cancel or to give no answer.
    std::function<std::optional<bool>(std::int32_t, std::int32_t)> answer = [](std::int32_t, std::int32_t) {
        return std::optional<bool>(true);
    };
    ProgressCallback callback() {
        // The callback captures this, so each Recorder is declared before, and outlives, the
        // sprite holding its callback.
        return [this](std::int32_t i, std::int32_t n) {
            calls.emplace_back(i, n);
            return answer(i, n);
        };
    }
};

TEST(SpriteFileTest, ProgressSequenceFollowsCountAndInterval) {
    struct Case {
        std::int32_t frames;
        std::optional<std::int32_t> interval;
        std::vector<Call> expected;
    };
    // After the first (0, n) the loop reports at each index that is a multiple of the interval,
    // then (n, n) once. With 5 frames at interval 2 that gives 0, 0, 2, 4 and 5. With 0 frames the
    // loop's 0 is already n, so only two calls are made.
    const std::vector<Case> cases = {
        {0, 1, {{0, 0}, {0, 0}}},
        {3, 1, {{0, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 3}}},
        {3, std::nullopt, {{0, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 3}}},
        {5, 2, {{0, 5}, {0, 5}, {2, 5}, {4, 5}, {5, 5}}},
        {4, 4, {{0, 4}, {0, 4}, {4, 4}}},
        {2, 0, {{0, 2}, {0, 2}, {1, 2}, {2, 2}}},  // below 1 counts as 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, interval " << c.interval.value_or(-1));
        Recorder rec;
        FakeSprite sprite(c.frames, c.interval, rec.callback());
        SpriteFile::Frames frames = sprite.frames();
        EXPECT_EQ(rec.calls, c.expected);
        ASSERT_EQ(frames->size(), static_cast<std::size_t>(c.frames));
        for (std::int32_t i = 0; i < c.frames; ++i) EXPECT_EQ((*frames)[static_cast<std::size_t>(i)].get(0), static_cast<platform::Rgba>(i));
        // A successful job leaves the reader closed, and close was called exactly once.
        EXPECT_TRUE(sprite.closed());
        EXPECT_EQ(sprite.closeCalls, 1);
    }
}

TEST(SpriteFileTest, SecondCallReturnsTheSameListAndReportsOnceMore) {
    Recorder rec;
    FakeSprite sprite(2, 1, rec.callback());
    SpriteFile::Frames first = sprite.frames();
    rec.calls.clear();
    // The second call hits the cache: it returns the same list object, runs no new init, decode or
    // close, and reports only (n, n).
    SpriteFile::Frames second = sprite.frames();
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(rec.calls, (std::vector<Call>{{2, 2}}));
    EXPECT_EQ(sprite.initCalls, 1);
    EXPECT_EQ(sprite.decodeCalls, 2);
    EXPECT_EQ(sprite.closeCalls, 1);
}

TEST(SpriteFileTest, FalseAnswersCancelOnlyInsideTheLoop) {
    {
        // The first (0, n) is outside the loop; the second cancels before any decode.
        Recorder rec;
        rec.answer = [](std::int32_t, std::int32_t) { return std::optional<bool>(false); };
        FakeSprite sprite(3, 1, rec.callback());
        EXPECT_EQ(failureOf([&] { sprite.frames(); }),
                  "SpriteParserCancelledException: Parse sprite was cancelled during compile");
        EXPECT_EQ(rec.calls, (std::vector<Call>{{0, 3}, {0, 3}}));
        EXPECT_EQ(sprite.decodeCalls, 0);
        EXPECT_EQ(sprite.closeCalls, 0);
        // The job does not run again: the same failure, no new callback calls.
        EXPECT_EQ(failureOf([&] { sprite.frames(); }),
                  "SpriteParserCancelledException: Parse sprite was cancelled during compile");
        EXPECT_EQ(rec.calls.size(), 2u);
        EXPECT_EQ(sprite.initCalls, 1);
    }
    {
        // Cancelling at frame 2 leaves frames 0 and 1 decoded, nothing closed.
        Recorder rec;
        rec.answer = [](std::int32_t i, std::int32_t) { return std::optional<bool>(i != 2); };
        FakeSprite sprite(4, 1, rec.callback());
        EXPECT_THROW(sprite.frames(), SpriteParserCancelledException);
        EXPECT_EQ(sprite.decodeCalls, 2);
        EXPECT_EQ(sprite.closeCalls, 0);
    }
    {
        // No answer means go on; false to the final (n, n) changes nothing.
        Recorder rec;
        rec.answer = [](std::int32_t i, std::int32_t n) {
            return i == n ? std::optional<bool>(false) : std::optional<bool>();
        };
        FakeSprite sprite(2, 1, rec.callback());
        EXPECT_EQ(sprite.frames()->size(), 2u);
        EXPECT_EQ(sprite.frames()->size(), 2u);
    }
}

TEST(SpriteFileTest, InitFailuresAreWrappedWithTheirClassName) {
    struct Case {
        std::function<void()> thrower;
        std::string expected;
    };
    // Each cause is printed as its class name, followed by ": " and its message when it has one. A
    // blank message such as "   " and a missing one both leave only the class name.
    const std::vector<Case> cases = {
        {[] { throw io::bytes::NotEnoughBytesException("Cannot read past end of stream; Requested index: 2"); },
         "SpriteParserException: Failed to init frames for decode; NotEnoughBytesException: Cannot read past end of "
         "stream; Requested index: 2"},
        {[] { throw ::ziredoro::Exception("plain"); },
         "SpriteParserException: Failed to init frames for decode; Exception: plain"},
        {[] { throw SpriteParserException("   "); },
         "SpriteParserException: Failed to init frames for decode; SpriteParserException"},
        {[] { throw ::ziredoro::common::exceptions::IOException(std::nullopt); },
         "SpriteParserException: Failed to init frames for decode; IOException"},
    };
    for (const Case& c : cases) {
        FakeSprite sprite(1, 1, {});
        sprite.initFailure = c.thrower;
        EXPECT_EQ(failureOf([&] { sprite.frames(); }), c.expected);
        // The second call rethrows the stored failure, which must still carry its cause; initCalls
        // stays 1, so the job did not run again.
        try {
            sprite.frames();
        } catch (const SpriteParserException& e) {
            EXPECT_TRUE(e.cause() != nullptr);  // the original failure is the cause
        }
        EXPECT_EQ(sprite.initCalls, 1);
        EXPECT_EQ(sprite.closeCalls, 0);
    }

    // Anything that is not one of the system's exceptions passes unchanged.
    FakeSprite sprite(1, 1, {});
    sprite.initFailure = [] { throw std::bad_alloc(); };
    EXPECT_THROW(sprite.frames(), std::bad_alloc);
}

TEST(SpriteFileTest, FrameFailuresPassUnchangedAndStick) {
    FakeSprite sprite(3, 1, {});
    // Frame 1 fails, so frame 0 has already decoded and frame 2 never starts.
    sprite.decodeHook = [](std::int32_t i) {
        if (i == 1) throw io::bytes::NotEnoughBytesException("Cannot read past end of stream; Requested index: 9");
    };
    const std::string expected = "NotEnoughBytesException: Cannot read past end of stream; Requested index: 9";
    // Both calls see the raw exception, unwrapped. The second call neither decodes nor closes, as
    // the counts below show.
    EXPECT_EQ(failureOf([&] { sprite.frames(); }), expected);
    EXPECT_EQ(failureOf([&] { sprite.frames(); }), expected);
    EXPECT_EQ(sprite.decodeCalls, 1);
    EXPECT_EQ(sprite.closeCalls, 0);
    EXPECT_FALSE(sprite.closed());
}

// decodeEach() runs the job's steps (progress, cancelling, closing, the
// wrapping of init failures) but hands each frame on instead of keeping it.
TEST(SpriteFileTest, DecodeEachHandsOnEveryFrameWithTheJobsSteps) {
    {
        Recorder rec;
        FakeSprite sprite(5, 2, rec.callback());
        std::vector<Call> handed;
        sprite.decodeEach([&](std::int32_t i, std::int32_t n, Bitmap&& image) {
            handed.emplace_back(i, n);
            EXPECT_EQ(image.get(0), static_cast<platform::Rgba>(i));
            // Frame i is handed on before frame i + 1 is decoded.
            EXPECT_EQ(sprite.decodeCalls, i + 1);
        });
        // Progress follows the same sequence as frames() would with 5 frames at interval 2.
        EXPECT_EQ(rec.calls, (std::vector<Call>{{0, 5}, {0, 5}, {2, 5}, {4, 5}, {5, 5}}));
        // Every frame is handed on, whatever the interval.
        EXPECT_EQ(handed, (std::vector<Call>{{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}}));
        EXPECT_TRUE(sprite.closed());
    }
    {
        Recorder rec;
        rec.answer = [](std::int32_t i, std::int32_t) { return std::optional<bool>(i != 2); };
        FakeSprite sprite(4, 1, rec.callback());
        int handed = 0;
        // Cancelled at i = 2, so frames 0 and 1 were handed on and the reader stays open.
        EXPECT_EQ(failureOf([&] { sprite.decodeEach([&](std::int32_t, std::int32_t, Bitmap&&) { ++handed; }); }),
                  "SpriteParserCancelledException: Parse sprite was cancelled during compile");
        EXPECT_EQ(handed, 2);
        EXPECT_EQ(sprite.closeCalls, 0);
    }
    {
        FakeSprite sprite(3, 1, {});
        // The consumer's own exception passes through unwrapped and stops the loop after frame 1
        // decoded; the reader is not closed.
        EXPECT_EQ(failureOf([&] {
                      sprite.decodeEach([](std::int32_t i, std::int32_t, Bitmap&&) {
                          if (i == 1) throw ::ziredoro::Exception("consumer refused");
                      });
                  }),
                  "Exception: consumer refused");
        EXPECT_EQ(sprite.decodeCalls, 2);
        EXPECT_FALSE(sprite.closed());
    }
    {
        FakeSprite sprite(1, 1, {});
        sprite.initFailure = [] { throw SpriteParserException("bad table"); };
        EXPECT_EQ(failureOf([&] { sprite.decodeEach([](std::int32_t, std::int32_t, Bitmap&&) {}); }),
                  "SpriteParserException: Failed to init frames for decode; SpriteParserException: bad table");
    }
}

// Frames may share their pixel data, so a table can promise far more pixels
// than its file holds. Their sum (64-bit) is capped per sprite, before any
// frame is decoded and before any progress report.
TEST(SpriteFileTest, FramesTooLargeInTotalAreRefusedBeforeAnyDecode) {
    struct Case {
        std::vector<std::pair<std::int32_t, std::int32_t>> sizes;
        std::string expected;  // empty: decodes
    };
    const std::string init = "SpriteParserException: Failed to init frames for decode; SpriteParserException: ";
    // 16384 x 16384 is 268435456, the cap, and one more 1 x 1 frame makes 268435457, which is
    // refused. The last case sums 16384 + 3 x 4294836225 = 12884525059, past 32-bit range, and
    // reports it exactly. Frames with a zero side add nothing, so two 65535-long strips pass.
    const std::vector<Case> cases = {
        {{{16384, 16384}}, ""},                      // exactly the cap
        {{{16384, 8192}, {8192, 16384}}, ""},        // two halves of it
        {{{0, 65535}, {65535, 0}, {16384, 16384}}, ""},
        {{{16384, 16384}, {1, 1}},
         init + "Sprite frames too large in total: 268435457 pixels; Max: 268435456"},
        {{{128, 128}, {65535, 65535}, {65535, 65535}, {65535, 65535}},
         init + "Sprite frames too large in total: 12884525059 pixels; Max: 268435456"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        int decoded = 0;
        std::vector<SpriteFrameAsync> frames;
        for (const auto& [w, h] : c.sizes) {
            frames.emplace_back(w, h, [&decoded] {
                ++decoded;
                return Bitmap(1, 1);  // stands in for the frame: only the sizes are checked
            });
        }
        Recorder recorder;
        // SimpleSpriteFile takes a ready frame list and a close function, so the size check runs
        // without any file behind it.
        SimpleSpriteFile sprite(SpriteType::SPR_SET, std::nullopt, 1, recorder.callback(), std::move(frames),
                                [] { return true; });
        if (c.expected.empty()) {
            EXPECT_EQ(sprite.frames()->size(), c.sizes.size());
            continue;
        }
        EXPECT_EQ(failureOf([&] { sprite.frames(); }), c.expected);
        // The refusal comes before any decoder runs and before any progress call, and the reader
        // is left open.
        EXPECT_EQ(decoded, 0);
        EXPECT_TRUE(recorder.calls.empty());
        EXPECT_FALSE(sprite.closed());
    }
}

TEST(SpriteFileTest, CloseFailureComesAfterTheFramesAreCached) {
    {
        FakeSprite sprite(2, 1, {});
        sprite.closeAnswer = [] { return false; };
        // A close that answers false becomes an Exception, but only after the frames are cached,
        // so the next call returns them without decoding again.
        EXPECT_EQ(failureOf([&] { sprite.frames(); }), "Exception: Failed to close byte stream");
        // A later call finds the cache.
        EXPECT_EQ(sprite.frames()->size(), 2u);
        EXPECT_EQ(sprite.decodeCalls, 2);
        // The failed close leaves closed() false, and no further close is attempted.
        EXPECT_FALSE(sprite.closed());
    }
    {
        FakeSprite sprite(1, 1, {});
        // A close that throws passes its own exception up unchanged, and the cache is still kept.
        sprite.closeAnswer = []() -> bool { throw ::ziredoro::common::exceptions::IOException("Failed to close Byte stream"); };
        EXPECT_EQ(failureOf([&] { sprite.frames(); }), "IOException: Failed to close Byte stream");
        EXPECT_EQ(sprite.frames()->size(), 1u);
    }
    {
        // closeFully closes once.
        FakeSprite sprite(0, 1, {});
        sprite.closeFully();
        sprite.closeFully();
        EXPECT_EQ(sprite.closeCalls, 1);
    }
}

TEST(SpriteFileTest, ConcurrentCallersShareOneJob) {
    // Twenty rounds repeat the race. Each decode yields its thread so that callers overlap inside
    // the job.
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> progressCalls{0};
        FakeSprite sprite(5, 1, [&](std::int32_t, std::int32_t) {
            ++progressCalls;
            return std::optional<bool>();
        });
        sprite.decodeHook = [](std::int32_t) { std::this_thread::yield(); };
        std::vector<SpriteFile::Frames> results(8);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < results.size(); ++t) {
            threads.emplace_back([&, t] { results[t] = sprite.frames(); });
        }
        for (std::thread& t : threads) t.join();
        // Exactly one caller ran initFrames and each of the five frames decoded once.
        EXPECT_EQ(sprite.initCalls, 1);
        EXPECT_EQ(sprite.decodeCalls, 5);
        for (const SpriteFile::Frames& r : results) EXPECT_EQ(r.get(), results[0].get());
        // 7 decode-time calls, plus one (n, n) for each caller that found the cache.
        EXPECT_GE(progressCalls.load(), 7);
        EXPECT_LE(progressCalls.load(), 7 + 7);
    }
}

TEST(SpriteFileTest, ConcurrentCallersShareOneFailure) {
    FakeSprite sprite(2, 1, {});
    sprite.initFailure = [] { throw ::ziredoro::Exception("boom"); };
    std::vector<std::string> seen(6);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&, t] { seen[t] = failureOf([&] { sprite.frames(); }); });
    }
    for (std::thread& t : threads) t.join();
    // Every caller sees the one wrapped failure, and init ran only once.
    for (const std::string& s : seen) EXPECT_EQ(s, "SpriteParserException: Failed to init frames for decode; Exception: boom");
    EXPECT_EQ(sprite.initCalls, 1);
}

TEST(SpriteFileTest, DebugSpriteLinesOnlyWithTheModeKey) {
    test::LogCapture log;
    const std::string& out = log.text;
    FakeSprite quiet(1, 1, {});
    quiet.frames();
    EXPECT_EQ(out.find("Getting frames"), std::string::npos);

    // With the debug.sprite mode added, the job logs lines naming the reader through className().
    log::Log::instance().addMode("debug.sprite");
    FakeSprite loud(1, 1, {});
    loud.frames();
    EXPECT_NE(out.find("Getting frames in FakeSprite"), std::string::npos);
    EXPECT_NE(out.find("Closing fully in FakeSprite"), std::string::npos);
}

TEST(SpriteFrameAsyncTest, ImageIsDecodedOnceAndReleasedGettersRefuse) {
    int calls = 0;
    SpriteFrameAsync frame(2, 1, [&] {
        ++calls;
        return Bitmap(2, 1);
    });
    // The decoder runs only on the first image() call; the second returns the cached bitmap.
    EXPECT_EQ(frame.image().width(), 2);
    frame.image();
    EXPECT_EQ(calls, 1);

    SpriteFrameAsync released(3, 4, [] { return Bitmap(3, 4); });
    // After releaseGetter the frame refuses to decode, and its printed form shows the getter as
    // null.
    released.releaseGetter();
    EXPECT_EQ(failureOf([&] { released.image(); }),
              "SpriteParserException: Cannot get frame image. Sprite stream already closed");
    EXPECT_EQ(released.toString(), "SpriteFrameAsync(width=3, height=4, getImage=null)");

    // A decoder failure is not cached: the next call tries again.
    int attempts = 0;
    SpriteFrameAsync flaky(1, 1, [&]() -> Bitmap {
        if (++attempts == 1) throw ::ziredoro::Exception("first");
        return Bitmap(1, 1);
    });
    EXPECT_THROW(flaky.image(), ::ziredoro::Exception);
    EXPECT_EQ(flaky.image().width(), 1);
}

TEST(SpriteFrameAsyncTest, EqualityHashAndPrintedForm) {
    SpriteFrameAsync a(2, 3, [] { return Bitmap(2, 3); });
    SpriteFrameAsync copy = a;
    SpriteFrameAsync other(2, 3, [] { return Bitmap(2, 3); });
    // Equality compares width, height and decoder. A copy shares its decoder, while a lambda made
    // separately does not, even with the same body.
    EXPECT_TRUE(a == copy);
    EXPECT_FALSE(a == other);  // different decoders
    SpriteFrameAsync none1(2, 3, nullptr);
    SpriteFrameAsync none2(2, 3, nullptr);
    // Two frames without a decoder are equal when their sizes match.
    EXPECT_TRUE(none1 == none2);
    EXPECT_FALSE(none1 == SpriteFrameAsync(3, 2, nullptr));
    // With no decoder the hash is (2 * 31 + 3) * 31 = 65 * 31 = 2015, built from width and height
    // alone.
    EXPECT_EQ(none1.hashCode(), (2 * 31 + 3) * 31);
    EXPECT_EQ(a.hashCode(), copy.hashCode());
    // The cached image takes no part.
    copy.image();
    EXPECT_TRUE(a == copy);
    // The printed getter reads FrameDecoder when a decoder is set.
    EXPECT_EQ(a.toString(), "SpriteFrameAsync(width=2, height=3, getImage=FrameDecoder)");
}

TEST(SpriteTypeTest, NamesExtensionsAndParsing) {
    struct Row {
        SpriteType type;
        std::int32_t ordinal;
        std::string name;
        std::string typeName;
        std::string extension;
    };
    // SPR_SET shares SPR's type name and extension. PHOTO_ALBUM's type name has a space and
    // capitals, and its extension is the lower-case form with a space.
    const std::vector<Row> rows = {
        {SpriteType::SPR, 0, "SPR", "SPR", "spr"},
        {SpriteType::SPR_SET, 1, "SPR_SET", "SPR", "spr"},
        {SpriteType::S16, 2, "S16", "S16", "s16"},
        {SpriteType::C16, 3, "C16", "C16", "c16"},
        {SpriteType::BLK, 4, "BLK", "BLK", "blk"},
        {SpriteType::PHOTO_ALBUM, 5, "PHOTO_ALBUM", "Photo Album", "photo album"},
    };
    ASSERT_EQ(SpriteType::values().size(), rows.size());
    for (const Row& r : rows) {
        EXPECT_EQ(r.type.ordinal(), r.ordinal);
        EXPECT_EQ(SpriteType(SpriteType::values()[static_cast<std::size_t>(r.ordinal)]), r.type);
        EXPECT_EQ(r.type.name(), r.name);
        EXPECT_EQ(r.type.toString(), r.name);
        EXPECT_EQ(r.type.typeName(), r.typeName);
        EXPECT_EQ(r.type.extension(), r.extension);
    }

    // Parsing ignores case and accepts either the spaced type name or the underscored enum name
    // for PHOTO_ALBUM.
    const std::vector<std::pair<std::string, SpriteType>> accepted = {
        {"spr", SpriteType::SPR}, {"S16", SpriteType::S16}, {"c16", SpriteType::C16},
        {"Blk", SpriteType::BLK}, {"photo album", SpriteType::PHOTO_ALBUM}, {"Photo_Album", SpriteType::PHOTO_ALBUM},
    };
    for (const auto& [text, type] : accepted) EXPECT_EQ(SpriteType::fromString(text), type) << text;

    // Surrounding spaces are not trimmed and SPR_SET cannot be parsed. The message lists four
    // formats, and the exception keeps the text exactly as given.
    for (const std::string text : {" SPR", "SPR_SET", "", "PNG", "spr "}) {
        EXPECT_EQ(failureOf([&] { SpriteType::fromString(text); }),
                  "InvalidSpriteTypeException: Invalid sprite format: '" + text +
                      "'. Expected value in [SPR,S16,C16,BLK]");
        try {
            SpriteType::fromString(text);
        } catch (const util::InvalidSpriteTypeException& e) {
            EXPECT_EQ(e.value(), text);
        }
    }
}

TEST(SpriteTypeTest, IgnoredPassAdapterAlwaysGoesOn) {
    std::vector<Call> calls;
    util::ProgressCallback3 adapted = util::progressCallbackWithIgnoredPass([&](std::int32_t i, std::int32_t n) {
        calls.emplace_back(i, n);
        return std::optional<bool>(false);
    });
    // The adapter drops its first argument, passes the other two on, and answers nullopt whatever
    // the wrapped callback said.
    EXPECT_EQ(adapted(7, 1, 5), std::nullopt);
    EXPECT_EQ(calls, (std::vector<Call>{{1, 5}}));
    // An empty callback adapts to an empty one.
    EXPECT_FALSE(static_cast<bool>(util::progressCallbackWithIgnoredPass({})));
}

}  // namespace
}  // namespace ziredoro::dededidid::sprite::parsers
