/*
 * Keeps one progress record per reported file and draws them as a block of lines that the log
 * replaces in place. Progress callbacks, pending flags and status texts all change the records
 * under one mutex, and each redraw is built and printed under that same lock. Records stay in
 * items_ in first-report order, and index_ maps each name to its position. messages_ is kept apart
 * and may hold names that have no record. A redraw picks which files to show, measures the names,
 * then formats one line per file.
 */
#include "dededidid/sprite/cli/internal/MultilineProgressLogger.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "common/util/NumberText.h"
#include "common/util/ShownText.h"
#include "common/util/StringUtil.h"
#include "common/util/TextCells.h"
#include "common/util/Time.h"
#include "common/util/Utf16.h"
#include "log/Log.h"

namespace ziredoro::dededidid::sprite::cli::internal {

using common::util::decodeUtf8;
using common::util::isBlank;
using common::util::lineCells;
using common::util::nowMillis;
using common::util::padToCells;
using common::util::shownName;
using common::util::toDecimalText;
using common::util::toFixedFallback;

namespace {

// Example: 1.0 has bits 0x3FF0000000000000, so its hash is 0x3FF00000. Every NaN is mapped to one
// bit pattern first, so all NaNs hash alike.
std::uint32_t doubleHash(double value) {
    const std::uint64_t bits =
        std::isnan(value) ? std::uint64_t{0x7ff8000000000000ULL} : std::bit_cast<std::uint64_t>(value);
    return static_cast<std::uint32_t>(bits ^ (bits >> 32));
}

std::uint32_t optionalHash(const std::optional<double>& value) { return value ? doubleHash(*value) : 0u; }

std::string optionalText(const std::optional<double>& value) { return value ? toDecimalText(*value) : "null"; }

// A whole number of seconds, minutes or hours as the display writes it: "59.0".
std::string wholeText(std::int64_t value) { return std::to_string(value) + ".0"; }

// Whole seconds between two times, rounded up; negative spans count as 0 and
// absurd ones are capped, so the arithmetic below can never overflow.
std::int64_t elapsedSeconds(double start, double end) {
    // Example: a start of 1000 and an end of 2500 give 1.5, which rounds up to 2. A NaN difference
    // also fails the test below and gives 0.
    const double seconds = std::ceil((end - start) / 1000.0);
    if (!(seconds > 0.0)) return 0;
    constexpr double cap = 9.0e15;
    return static_cast<std::int64_t>(std::min(seconds, cap));
}

}  // namespace

// Hashes the text as its UTF-16 units, not its UTF-8 bytes. Each code point above 0xFFFF is split
// into a surrogate pair first. Example: U+1F600 gives v = 0xF600, so 0xD83D and then 0xDE00 are
// mixed in. "ab" gives 31*97+98 = 3105.
std::int32_t textHash(const std::string& text) {
    std::uint32_t h = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        i += decodeUtf8(text, i, cp);
        if (cp > 0xFFFF) {
            const std::uint32_t v = static_cast<std::uint32_t>(cp) - 0x10000u;
            h = 31u * h + (0xD800u + (v >> 10));
            h = 31u * h + (0xDC00u + (v & 0x3FFu));
        } else {
            h = 31u * h + static_cast<std::uint32_t>(cp);
        }
    }
    return static_cast<std::int32_t>(h);
}

// The fields are folded in the same order as they are declared. Unsigned arithmetic makes the
// multiply-and-add wrap instead of overflowing.
std::int32_t Item::hashCode() const {
    std::uint32_t h = static_cast<std::uint32_t>(textHash(fileName));
    h = 31u * h + doubleHash(startTime);
    h = 31u * h + static_cast<std::uint32_t>(total);
    h = 31u * h + static_cast<std::uint32_t>(i);
    h = 31u * h + doubleHash(progress);
    h = 31u * h + optionalHash(endTime);
    h = 31u * h + optionalHash(lastUpdated);
    h = 31u * h + (pending ? 1u : 0u);
    return static_cast<std::int32_t>(h);
}

std::string Item::toString() const {
    return "Item(fileName=" + fileName + ", startTime=" + toDecimalText(startTime) +
           ", total=" + std::to_string(total) + ", i=" + std::to_string(i) +
           ", progress=" + toDecimalText(progress) + ", endTime=" + optionalText(endTime) +
           ", lastUpdated=" + optionalText(lastUpdated) + ", pending=" + (pending ? "true" : "false") + ")";
}

std::string Item::lapsedString(double now) const {
    const std::int64_t s = elapsedSeconds(startTime, endTime ? *endTime : now);
    std::int64_t hours = 0;
    std::int64_t rest = s;
    // Example: 3661 s gives 1 h, 1 m and 1 s, "1.0h 1.0m 1.0s". 3600 s gives "1.0h 0.0m ", because
    // minutes are shown whenever hours are and zero seconds are dropped. 60 s gives "1.0m ".
    if (s >= 3600) {
        hours = s / 3600;
        rest = s % 3600;
    }
    const std::int64_t minutes = rest / 60;
    const std::int64_t seconds = rest % 60;
    std::string out;
    if (hours > 0) out += wholeText(hours) + "h ";
    if (minutes > 0 || hours > 0) out += wholeText(minutes) + "m ";
    if (seconds > 0) out += wholeText(seconds) + "s";
    return out;
}

// An empty clock falls back to nowMillis. lastHash_ is set only here, to 0 for the empty list, so
// a redraw is skipped only while the items hash like no items at all.
MultilineProgressLogger::MultilineProgressLogger(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(&nowMillis)) {
    // Made empty, so this is the empty map's hash.
    lastHash_ = itemsHashLocked();
}

// Ends the block, so it stays on screen when the display goes away.
MultilineProgressLogger::~MultilineProgressLogger() { finish(); }

void MultilineProgressLogger::finish() {
    // Taken so that ending the block cannot cut into a redraw that is being printed.
    std::lock_guard lock(mutex_);
    log::Log::endBlock();
}

util::ProgressCallback MultilineProgressLogger::getCallback(const std::string& displayName) {
    // Captures this, so the logger must stay alive while readers hold the callback.
    return [this, displayName](std::int32_t index, std::int32_t total) -> std::optional<bool> {
        return report(displayName, index, total);
    };
}

bool MultilineProgressLogger::report(const std::string& displayName, std::int32_t index, std::int32_t total) {
    std::lock_guard lock(mutex_);
    const double now = clock_();
    // A first report creates the record whatever its total, even 0. Its total is the only one
    // stored. Later totals are used only to compute progress.
    Entry* entry = find(displayName);
    if (entry == nullptr) {
        Item created;
        created.fileName = displayName;
        created.startTime = now;
        created.total = total;
        index_.emplace(displayName, items_.size());
        items_.push_back(Entry{displayName, textHash(displayName), std::move(created)});
        // The pointer into items_ is used only within this locked call, before any other push_back
        // could move the elements.
        entry = &items_.back();
    }
    Item& item = entry->item;
    // Clears the status text by storing none under the name, and keeps the key. There is no
    // redraw.
    if (total == 0) {
        item.endTime = now;
        messages_[displayName] = std::nullopt;
        return false;
    }
    // Example: index 3 of 10 gives 0.3. 99 of 100 gives exactly 0.99, which is not yet finished;
    // 100 of 100 is.
    item.progress = static_cast<double>(index) / static_cast<double>(total);
    item.i = index;
    item.lastUpdated = now;
    if (item.progress > 0.99) item.endTime = now;
    logReplacingLocked();
    return true;
}

void MultilineProgressLogger::pending(const std::string& displayName, bool pending) {
    std::lock_guard lock(mutex_);
    // A name that has never reported is ignored, so no record is created here.
    if (Entry* entry = find(displayName)) entry->item.pending = pending;
}

void MultilineProgressLogger::setMessageAndRedraw(const std::string& displayName,
                                                  std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    messages_[displayName] = std::move(message);
    logReplacingLocked();
}

void MultilineProgressLogger::logReplacing() {
    std::lock_guard lock(mutex_);
    logReplacingLocked();
}

void MultilineProgressLogger::logReplacingLocked() {
    const std::optional<std::string> block = blockTextLocked();
    if (!block) return;
    // Printing under the display's lock keeps redraws from interleaving; the
    // logger never calls back into the display.
    log::Log::i(true, *block);
}

// Names are measured over all records, not only the shown ones, so the bars of the block line up.
// Lines are joined with '\n' and no trailing newline.
std::optional<std::string> MultilineProgressLogger::blockTextLocked() const {
    if (itemsHashLocked() == lastHash_) return std::nullopt;
    const double now = clock_();

    std::size_t nameWidth = 0;
    for (const Entry& entry : items_) nameWidth = std::max(nameWidth, lineCells(shownName(entry.name)));

    // Files first in line to be shown: unfinished or pending ones, else
    // those with a status text, else all; the least advanced first.
    auto preferred = [&](std::size_t count) {
        std::vector<const Entry*> candidates;
        for (const Entry& entry : items_) {
            if (!entry.item.endTime || entry.item.pending) candidates.push_back(&entry);
        }
        if (candidates.empty()) {
            for (const Entry& entry : items_) {
                const std::optional<std::string> text = messageLocked(entry.name);
                if (text && !isBlank(*text)) candidates.push_back(&entry);
            }
        }
        if (candidates.empty()) {
            for (const Entry& entry : items_) candidates.push_back(&entry);
        }
        // Pending files weigh their progress half as much. Example: pending at 0.4 keys 0.4 and
        // sorts before a non-pending file at 0.3, which keys 0.6. The sort is stable, so ties keep
        // first-report order.
        auto key = [](const Entry* entry) { return (entry->item.pending ? 1.0 : 2.0) * entry->item.progress; };
        std::stable_sort(candidates.begin(), candidates.end(),
                         [&](const Entry* a, const Entry* b) { return key(a) < key(b); });
        if (candidates.size() > count) candidates.resize(count);
        return candidates;
    };

    std::vector<const Entry*> shown;
    // Up to MAX_LINES files are all shown, in first-report order; beyond that, the preferred ones
    // are shown.
    if (items_.size() <= MAX_LINES) {
        for (const Entry& entry : items_) shown.push_back(&entry);
    } else {
        shown = preferred(MAX_LINES);
    }

    std::int64_t unfinished = 0;
    for (const Entry& entry : items_) {
        // Pending files are not counted, so the "+ N more" line counts only running files that are
        // left out. A negative result gives no line.
        if (!entry.item.endTime && !entry.item.pending) ++unfinished;
    }

    const std::int64_t more = unfinished - static_cast<std::int64_t>(shown.size());
    std::string moreLine = more >= 1 ? "+ " + std::to_string(more) + " more" : "";

    // A terminal too short for that block gets as many file lines as fit
    // with one row left to say how many files are not shown.
    const std::optional<std::size_t> rows = log::Log::blockRowLimit();
    // Example: 8 files, 5 shown and a more line make 6 rows. With 3 rows available, 2 files are
    // shown and "... and 6 more" counts every file left out, finished or not. With 1 row, only
    // that line remains. A limit of 0 leaves the block as it is.
    if (rows && shown.size() + (moreLine.empty() ? 0 : 1) > *rows && *rows >= 1) {
        shown = preferred(*rows - 1);
        moreLine = "... and " + std::to_string(items_.size() - shown.size()) + " more";
    }

    std::string block;
    for (std::size_t n = 0; n < shown.size(); ++n) {
        if (n > 0) block += '\n';
        block += formatLineLocked(shown[n]->name, shown[n]->item, nameWidth, now);
    }
    if (!moreLine.empty()) block += (block.empty() ? "" : "\n") + moreLine;
    return block;
}

std::string MultilineProgressLogger::formatLine(const std::string& displayName, const Item& item,
                                                std::size_t nameWidth) const {
    std::lock_guard lock(mutex_);
    return formatLineLocked(displayName, item, nameWidth, clock_());
}

std::string MultilineProgressLogger::formatLineLocked(const std::string& displayName, const Item& item,
                                                      std::size_t nameWidth, double now) const {
    // The name as the console may show it, padded by cells so that names of
    // wide characters line up with the others.
    std::string line = padToCells(shownName(displayName), nameWidth);
    line += " [";
    // Readers never report past their total; the bar still stays inside its
    // brackets if one did.
    const double filled = std::floor(static_cast<double>(barWidth_) * item.progress);
    const std::int32_t stars =
        filled > 0.0 ? static_cast<std::int32_t>(std::min(filled, static_cast<double>(barWidth_))) : 0;
    line.append(static_cast<std::size_t>(stars), '*');
    line.append(static_cast<std::size_t>(barWidth_ - stars), ' ');
    line += "] ";
    line += toFixedFallback(toDecimalText(item.progress * 100.0));
    line += "%; ";
    // Once a file is finished, a non-blank status text replaces the elapsed time. A running file
    // always shows the elapsed time and index/total, whatever its text.
    if (item.endTime) {
        const std::optional<std::string> text = messageLocked(displayName);
        if (text && !isBlank(*text)) {
            line += *text;
        } else {
            line += "Finished in " + item.lapsedString(now);
        }
    } else {
        line += "Lapsed: " + item.lapsedString(now) + "; " + std::to_string(item.i) + "/" +
                std::to_string(item.total);
    }
    return line;
}

#ifdef RODODIRU_TEST_SEAMS
void MultilineProgressLogger::setMessage(const std::string& displayName, std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    messages_[displayName] = std::move(message);
}

std::optional<std::string> MultilineProgressLogger::blockText() const {
    std::lock_guard lock(mutex_);
    return blockTextLocked();
}

std::optional<Item> MultilineProgressLogger::item(const std::string& displayName) const {
    std::lock_guard lock(mutex_);
    const auto it = index_.find(displayName);
    if (it == index_.end()) return std::nullopt;
    return items_[it->second].item;
}

std::optional<std::string> MultilineProgressLogger::message(const std::string& displayName) const {
    std::lock_guard lock(mutex_);
    return messageLocked(displayName);
}
#endif

// Both an absent name and a name whose text was cleared give none.
std::optional<std::string> MultilineProgressLogger::messageLocked(const std::string& displayName) const {
    const auto it = messages_.find(displayName);
    if (it == messages_.end()) return std::nullopt;
    return it->second;
}

// The sum does not depend on order, so items_ order does not change the hash, and the empty list
// gives 0. The additions wrap in 32 bits.
std::int32_t MultilineProgressLogger::itemsHashLocked() const {
    std::uint32_t sum = 0;
    for (const Entry& entry : items_) {
        sum += static_cast<std::uint32_t>(entry.nameHash) ^ static_cast<std::uint32_t>(entry.item.hashCode());
    }
    return static_cast<std::int32_t>(sum);
}

// The pointer stays valid only until the next record is appended to items_.
MultilineProgressLogger::Entry* MultilineProgressLogger::find(const std::string& displayName) {
    const auto it = index_.find(displayName);
    return it == index_.end() ? nullptr : &items_[it->second];
}

}  // namespace ziredoro::dededidid::sprite::cli::internal
