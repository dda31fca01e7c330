#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The natural order of file paths: files of one folder together, and numbers
// in names compared by value ("frame2" before "frame10").
namespace ziredoro::vfs {

// Compares two paths; only the sign of the answer counts. Rules, the first
// non-zero one decides:
// 1. folders (ASCII lower-cased), when both paths have one;
// 2. names that both begin with digits: the leading numbers by value, then
//    the text after them up to a final ".ext" (or all of it);
// 3. names that both end in digits before an optional ".ext": the text in
//    front of the digits, then the numbers by value;
// 4. the lower-cased names.
// Texts compare by their UTF-16 code units, a proper prefix first.
// Digit runs of any length compare by value (leading zeros ignored). The
// relation is not a strict weak ordering for every set of names (x9.spr,
// x10.spr and x5y.spr form a cycle), so sort only with sortFilesNice.
int sortedFilesNice(const std::string& a, const std::string& b);

// Stable sort by sortedFilesNice. Safe for any comparator answers: it only
// ever compares elements of the list, and ties keep their order.
void sortFilesNice(std::vector<std::string>& paths);

// Stable merge sort by a three-way comparator (negative: a first). Compares
// only elements of the range, so a comparator that is not a strict weak
// ordering can never make it read outside the range.
template <class T, class Compare>
void stableSortBy(std::vector<T>& items, Compare compare) {
    const std::size_t n = items.size();
    if (n < 2) return;
    std::vector<T> buffer(n);
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, n);
            const std::size_t hi = std::min(lo + 2 * width, n);
            std::size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                // Take from the right only when it must come first: ties keep order.
                if (compare(items[j], items[i]) < 0) {
                    buffer[k++] = std::move(items[j++]);
                } else {
                    buffer[k++] = std::move(items[i++]);
                }
            }
            while (i < mid) buffer[k++] = std::move(items[i++]);
            while (j < hi) buffer[k++] = std::move(items[j++]);
        }
        items.swap(buffer);
    }
}

}  // namespace ziredoro::vfs
