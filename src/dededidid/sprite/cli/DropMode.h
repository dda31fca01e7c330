#pragma once

#include <string>
#include <string_view>

// How drop mode reads the images' names: a set name says which sprite an
// image belongs to, the frame number orders it within that sprite.
namespace ziredoro::dededidid::sprite::cli {

// The frame number of one dropped image, compared by value whatever its
// length (a run of digits of any size never overflows).
class FrameNumber {
public:
    FrameNumber() = default;
    // `digits`: ASCII digits only (leading zeros allowed; empty is 0).
    explicit FrameNumber(std::string_view digits);

    // The value in decimal without leading zeros ("0" for zero).
    std::string text() const { return digits_.empty() ? "0" : digits_; }

    friend bool operator==(const FrameNumber&, const FrameNumber&) = default;
    friend bool operator<(const FrameNumber& a, const FrameNumber& b) {
        if (a.digits_.size() != b.digits_.size()) return a.digits_.size() < b.digits_.size();
        return a.digits_ < b.digits_;
    }

private:
    std::string digits_;  // no leading zeros; empty for zero
};

struct DropName {
    FrameNumber frame;
    std::string setName;

    bool operator==(const DropName&) const = default;
};

// An image name (its file name without extension) split into frame number and
// set name:
//   - a name starting with digits: those digits are the frame, the rest (maybe
//     empty) the set ("12walk" -> 12, "walk"; "0003" -> 3, "");
//   - else a name of at least one other character followed by digits to its
//     end: those digits are the frame, the rest the set ("walk01" -> 1,
//     "walk"; "a_1_2" -> 2, "a_1_");
//   - else frame 0 and the whole name ("title").
DropName splitDropName(std::string_view name);

}  // namespace ziredoro::dededidid::sprite::cli
