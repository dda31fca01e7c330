#pragma once

// Seeded, bounded mutation of sprite files: small valid seeds whose header
// fields are known, the mutation families the robustness tests apply to them,
// and the harness that runs one damaged file and tells whether its outcome was
// acceptable (frames, or a failure derived from ziredoro::Exception).
//
// Everything is deterministic: a case's random choices come from a generator
// seeded from the family, the target and the case number, so a failing case
// reads the same on every run and every machine.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "common/exceptions/Exception.h"
#include "support/ByteBuilder.h"

namespace ziredoro::test::robustness {

using Bytes = std::vector<std::uint8_t>;

// --- deterministic randomness -------------------------------------------------

// SplitMix64: the same sequence on every platform and standard library
// (std::uniform_int_distribution is not).
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1 (0 when n is 0).
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
    bool percent(std::uint64_t p) { return below(100) < p; }

private:
    std::uint64_t state_;
};

// The generator seed of one case: FNV-1a over the family and target names,
// then the case number mixed in.
inline std::uint64_t caseSeed(std::string_view family, std::string_view target, std::uint64_t index) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    auto mix = [&h](std::string_view text) {
        for (char c : text) {
            h ^= static_cast<std::uint8_t>(c);
            h *= 0x100000001B3ull;
        }
        h ^= 0xFF;
        h *= 0x100000001B3ull;
    };
    mix(family);
    mix(target);
    return h ^ (index * 0x9E3779B97F4A7C15ull);
}

inline std::string hex(std::uint64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

// --- seeds --------------------------------------------------------------------

// What a header field holds; decides which values are worth trying in it.
enum class Role { Flags, Count, Offset, LineOffset, Width, Height, TrueWidth, CellSize, TextLength };

// One field of a seed: where it lies, its width in bytes, its role, and the
// record it belongs to (-1: the file header), so a frame's width and height
// can be damaged together.
struct Field {
    std::size_t at;
    int bytes;
    Role role;
    int record;
};

struct Seed {
    std::string name;
    Bytes bytes;
    std::vector<Field> fields;
    // The end of the last field: header and tables lie before it.
    std::size_t tableEnd = 0;
};

// A byte builder that remembers where each field went.
class SeedWriter {
public:
    // Starts a new record (frame, cell, sprite, photo); fields written after
    // it belong to it.
    SeedWriter& record() {
        ++record_;
        return *this;
    }
    SeedWriter& header() {
        record_ = -1;
        return *this;
    }
    SeedWriter& field(Role role, int bytes, std::uint64_t value) {
        fields_.push_back({b_.size(), bytes, role, record_});
        if (bytes == 1) b_.u8(value);
        if (bytes == 2) b_.u16(value);
        if (bytes == 4) b_.u32(value);
        return *this;
    }
    SeedWriter& u8(Role role, std::uint64_t v) { return field(role, 1, v); }
    SeedWriter& u16(Role role, std::uint64_t v) { return field(role, 2, v); }
    SeedWriter& u32(Role role, std::uint64_t v) { return field(role, 4, v); }
    // Bytes that are not header fields (pixels, skipped bytes, texts).
    ByteBuilder& raw() { return b_; }
    std::size_t size() const { return b_.size(); }
    // Fills in a field written earlier (an offset known only later).
    SeedWriter& patchU32(std::size_t at, std::uint64_t value) {
        b_.patchU32(at, value);
        return *this;
    }
    Seed done(std::string name) const {
        Seed seed{std::move(name), b_.build(), fields_, 0};
        for (const Field& f : fields_) seed.tableEnd = std::max(seed.tableEnd, f.at + static_cast<std::size_t>(f.bytes));
        return seed;
    }

private:
    ByteBuilder b_;
    std::vector<Field> fields_;
    int record_ = -1;
};

// --- field access -------------------------------------------------------------

inline std::uint64_t fieldMax(const Field& f) { return f.bytes == 4 ? 0xFFFFFFFFull : (f.bytes == 2 ? 0xFFFFull : 0xFFull); }

inline std::uint64_t readField(const Bytes& bytes, const Field& f) {
    std::uint64_t v = 0;
    for (int i = 0; i < f.bytes; ++i) v |= std::uint64_t{bytes[f.at + static_cast<std::size_t>(i)]} << (8 * i);
    return v;
}

// Writes the low bytes of the value; a field that no longer lies inside the
// data is left alone.
inline void writeField(Bytes& bytes, const Field& f, std::uint64_t value) {
    if (f.at + static_cast<std::size_t>(f.bytes) > bytes.size()) return;
    for (int i = 0; i < f.bytes; ++i) bytes[f.at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The values worth trying in a field: the edges of its width, the signed
// boundary, its neighbours, the limits the readers know (pixel cap sides,
// BLK cell size, set and album side limits), and for offsets: the ends of the
// data, the header, and the other records' offsets (shared, backwards).
inline std::vector<std::uint64_t> interestingValues(const Seed& seed, const Field& f) {
    const std::uint64_t max = fieldMax(f);
    const std::uint64_t orig = readField(seed.bytes, f);
    std::vector<std::uint64_t> v = {0, 1, 2, max, max - 1, max >> 1, (max >> 1) + 1, orig + 1, orig - 1};
    if (f.bytes >= 2) {
        for (std::uint64_t x : {127, 128, 129, 500, 501, 1000, 1001, 1600, 1601, 16384, 16385}) v.push_back(x);
    }
    if (f.bytes == 4) {
        const std::uint64_t size = seed.bytes.size();
        for (std::uint64_t x : {std::uint64_t{0xFFFF}, std::uint64_t{0x10000}, size - 1, size, size + 1, size + 2}) {
            v.push_back(x);
        }
    }
    if (f.role == Role::Offset || f.role == Role::LineOffset) {
        v.push_back(seed.tableEnd);
        v.push_back(seed.tableEnd - 1);
        v.push_back(orig + 2);
        v.push_back(orig - 2);
        v.push_back(seed.bytes.size() - 32768);  // a BLK cell that just fits, or one before
        v.push_back(seed.bytes.size() - 32769);
        v.push_back(seed.bytes.size() - 32771);
        for (const Field& other : seed.fields) {
            if (other.role == f.role && other.at != f.at) v.push_back(readField(seed.bytes, other));
        }
    }
    for (std::uint64_t& x : v) x &= max;
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    v.erase(std::remove(v.begin(), v.end(), orig), v.end());
    return v;
}

// --- byte-level edits -----------------------------------------------------------

// Cuts lengths worth trying: every length of a small file; for a large one
// every length through its tables and a little beyond, then a stride, then
// the last bytes.
inline std::vector<std::size_t> truncationLengths(const Seed& seed) {
    const std::size_t size = seed.bytes.size();
    std::vector<std::size_t> lengths;
    if (size <= 4096) {
        for (std::size_t n = 0; n < size; ++n) lengths.push_back(n);
        return lengths;
    }
    for (std::size_t n = 0; n < size && n <= seed.tableEnd + 64; ++n) lengths.push_back(n);
    for (std::size_t n = seed.tableEnd + 64; n < size; n += 1021) lengths.push_back(n);
    for (std::size_t n = size - 8; n < size; ++n) lengths.push_back(n);
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    return lengths;
}

// A damaged copy of a seed and the text that says how it was damaged.
struct Mutant {
    Bytes bytes;
    std::string how;
};

// 1 to 4 single-byte edits: a random value, one bit flipped, 0x00 or 0xFF.
// Half of them land in the header and tables, where they matter most.
inline Mutant byteEdits(const Seed& seed, Rng& rng) {
    Mutant m{seed.bytes, seed.name};
    if (m.bytes.empty()) return m;
    const std::uint64_t edits = 1 + rng.below(4);
    for (std::uint64_t i = 0; i < edits; ++i) {
        const std::size_t window = rng.percent(50) ? std::min(m.bytes.size(), seed.tableEnd + 2) : m.bytes.size();
        const std::size_t at = rng.below(window);
        std::uint8_t& b = m.bytes[at];
        switch (rng.below(4)) {
            case 0: b = static_cast<std::uint8_t>(rng.next()); break;
            case 1: b = static_cast<std::uint8_t>(b ^ (1u << rng.below(8))); break;
            case 2: b = 0x00; break;
            default: b = 0xFF; break;
        }
        m.how += "; @" + std::to_string(at) + "=" + hex(b);
    }
    return m;
}

// 1 to 3 structural edits after 0 to 2 field edits: a field set to a value
// worth trying or to random bits, two fields of one role swapped, a cut, a
// chunk deleted, random bytes inserted, a chunk duplicated elsewhere.
inline Mutant structuralEdits(const Seed& seed, Rng& rng) {
    Mutant m{seed.bytes, seed.name};
    const std::uint64_t fieldEdits = seed.fields.empty() ? 0 : rng.below(3);
    for (std::uint64_t i = 0; i < fieldEdits; ++i) {
        const Field& f = seed.fields[rng.below(seed.fields.size())];
        if (rng.percent(25)) {
            const Field& g = seed.fields[rng.below(seed.fields.size())];
            if (g.role == f.role && g.bytes == f.bytes) {
                const std::uint64_t a = readField(m.bytes, f);
                writeField(m.bytes, f, readField(m.bytes, g));
                writeField(m.bytes, g, a);
                m.how += "; swap @" + std::to_string(f.at) + " @" + std::to_string(g.at);
                continue;
            }
        }
        const std::vector<std::uint64_t> values = interestingValues(seed, f);
        const std::uint64_t value = rng.percent(70) && !values.empty() ? values[rng.below(values.size())]
                                                                        : rng.next() & fieldMax(f);
        writeField(m.bytes, f, value);
        m.how += "; field @" + std::to_string(f.at) + "=" + hex(value);
    }
    const std::uint64_t edits = 1 + rng.below(3);
    for (std::uint64_t i = 0; i < edits; ++i) {
        const std::size_t size = m.bytes.size();
        const std::size_t at = rng.below(size + 1);
        const std::size_t len = 1 + rng.below(rng.percent(20) ? 64 : 8);
        switch (rng.below(4)) {
            case 0:
                m.bytes.resize(at);
                m.how += "; cut " + std::to_string(at);
                break;
            case 1: {
                const std::size_t end = std::min(size, at + len);
                m.bytes.erase(m.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              m.bytes.begin() + static_cast<std::ptrdiff_t>(end));
                m.how += "; delete @" + std::to_string(at) + "+" + std::to_string(end - at);
                break;
            }
            case 2: {
                Bytes chunk(len);
                for (std::uint8_t& b : chunk) b = static_cast<std::uint8_t>(rng.percent(50) ? 0 : rng.next());
                m.bytes.insert(m.bytes.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
                m.how += "; insert @" + std::to_string(at) + "+" + std::to_string(len);
                break;
            }
            default: {
                const std::size_t from = rng.below(size + 1);
                const std::size_t end = std::min(size, from + len);
                const Bytes chunk(m.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                  m.bytes.begin() + static_cast<std::ptrdiff_t>(end));
                m.bytes.insert(m.bytes.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
                m.how += "; copy @" + std::to_string(from) + "+" + std::to_string(end - from) + " to @" +
                         std::to_string(at);
                break;
            }
        }
    }
    return m;
}

// --- running a case ---------------------------------------------------------------

// Names a case that is still running long after it should have ended. It
// asserts nothing: a decode that never ends is this test's timeout, and this
// line says which case it was.
class HangWatch {
public:
    explicit HangWatch(std::chrono::seconds patience) : patience_(patience), thread_([this] { run(); }) {}
    ~HangWatch() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    HangWatch(const HangWatch&) = delete;
    HangWatch& operator=(const HangWatch&) = delete;

    void begin(std::string what) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            current_ = std::move(what);
            active_ = true;
            ++generation_;
        }
        changed_.notify_all();
    }
    void end() {
        std::lock_guard<std::mutex> guard(mutex_);
        active_ = false;
        ++generation_;
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            changed_.wait(lock, [this] { return stop_ || active_; });
            if (stop_) return;
            const std::uint64_t watched = generation_;
            if (!changed_.wait_for(lock, patience_, [&] { return stop_ || generation_ != watched; })) {
                std::fprintf(stderr, "still decoding after %lld s, a hang ends as this test's timeout: %s\n",
                             static_cast<long long>(patience_.count()), current_.c_str());
                std::fflush(stderr);
                changed_.wait(lock, [&] { return stop_ || generation_ != watched; });
            }
        }
    }

    const std::chrono::seconds patience_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string current_;
    bool active_ = false;
    bool stop_ = false;
    std::uint64_t generation_ = 0;
    std::thread thread_;
};

inline HangWatch& hangWatch() {
    static HangWatch watch(std::chrono::seconds(60));
    return watch;
}

// "<Class>: <message>" of a system failure.
inline std::string describe(const ::ziredoro::Exception& e) {
    return std::string(e.className()) + ": " + e.message().value_or("");
}

// Runs the action, letting the system's own failures pass as acceptable.
template <class F>
void tolerate(F&& action) {
    try {
        action();
    } catch (const ::ziredoro::Exception&) {
    }
}

// Runs one case. Empty when it ended in success or in a failure derived from
// ziredoro::Exception (the action itself returns a non-empty text for a fault
// it notices); otherwise what went wrong.
template <class F>
std::string problemOf(F&& action) {
    try {
        return action();
    } catch (const ::ziredoro::Exception&) {
        return {};
    } catch (const std::bad_alloc&) {
        return "std::bad_alloc escaped";
    } catch (const std::exception& e) {
        return std::string("foreign exception ") + typeid(e).name() + ": " + e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace ziredoro::test::robustness
