#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dededidid/sprite/util/SpriteType.h"

// The progress display of `parse`: one line per file, redrawn in place over
// its previous output after every change (on a terminal; elsewhere the
// logger leaves it out).
namespace ziredoro::dededidid::sprite::cli::internal {

// One file's progress. A value record: equality and hash over all eight
// fields, in this order.
struct Item {
    std::string fileName;              // the display name (last path component)
    double startTime = 0.0;            // milliseconds, first report
    std::int32_t total = 0;            // total of the first report; never changed later
    std::int32_t i = 0;                // index of the last report
    double progress = 0.0;             // index / total of the last report
    std::optional<double> endTime;     // when the file counted as finished
    std::optional<double> lastUpdated; // time of the last report
    bool pending = true;               // switched only through MultilineProgressLogger::pending

    bool operator==(const Item&) const = default;

    // h = hash(fileName), then h = 31 * h + hash(field) for each next field;
    // a double hashes to the XOR of the halves of its bit pattern (NaN
    // canonical), absent to 0, a flag to 1 or 0, text to the 31-polynomial of
    // its UTF-16 units. Wraps in 32 bits.
    std::int32_t hashCode() const;
    // "Item(fileName=a.spr, startTime=1000.0, total=10, i=3, progress=0.3,
    // endTime=null, lastUpdated=2000.0, pending=true)".
    std::string toString() const;
    // Elapsed whole seconds (rounded up) from startTime to endTime, or to
    // `now` while unfinished: "1.0h 0.0m ", "1.0m 1.0s", "59.0s", "" for 0.
    std::string lapsedString(double now) const;
};

// Text hash over UTF-16 units (31-polynomial, wrapping).
std::int32_t textHash(const std::string& text);

class MultilineProgressLogger {
public:
    using Clock = std::function<double()>;

    static constexpr std::int32_t DEFAULT_BAR_WIDTH = 10;
    // Most file lines the block shows at once. On a terminal with fewer rows
    // than the block would take, it shows as many as fit, the least advanced
    // files first, and a last line "... and N more" counting the files left
    // out.
    static constexpr std::size_t MAX_LINES = 5;

    // `clock` gives the time in milliseconds (nowMillis by default).
    explicit MultilineProgressLogger(Clock clock = {});
    // Finishes the display (see finish()).
    ~MultilineProgressLogger();
    MultilineProgressLogger(const MultilineProgressLogger&) = delete;
    MultilineProgressLogger& operator=(const MultilineProgressLogger&) = delete;

    // The file's progress callback (index, total) -> go on. The first call
    // creates the file's item. Total 0 marks the file finished, clears its
    // status text and answers false without a redraw; otherwise the item is
    // updated (finished once past 0.99), the block redrawn and true answered.
    // The logger must outlive the callback's use.
    util::ProgressCallback getCallback(const std::string& displayName);

    // Sets the file's pending flag when its item exists; no redraw.
    void pending(const std::string& displayName, bool pending);
    // Sets (or clears, with none) the file's status text and redraws, as one
    // step under the lock.
    void setMessageAndRedraw(const std::string& displayName, std::optional<std::string> message);
    // Redraws the block through Log::i with the replace flag on, unless the
    // items hash as when the display was made (nothing reported yet).
    void logReplacing();

    // Leaves the block on screen as last drawn: lines printed afterwards (the
    // run's summary) go below it instead of above a redrawn block.
    void finish();

    // One line of the block: the name as shown on the console (control
    // characters escaped, common::util::shownName) padded to `nameWidth`
    // display cells, " [", the bar, "] ", the percentage cut to one decimal,
    // "%; ", status.
    std::string formatLine(const std::string& displayName, const Item& item, std::size_t nameWidth) const;

#ifdef RODODIRU_TEST_SEAMS
    // Sets (or clears, with none) the file's status text; no redraw.
    void setMessage(const std::string& displayName, std::optional<std::string> message);
    // The block as logReplacing would print it now (none when it would print
    // nothing).
    std::optional<std::string> blockText() const;
    // Copies for inspection.
    std::optional<Item> item(const std::string& displayName) const;
    std::optional<std::string> message(const std::string& displayName) const;
#endif

private:
    struct Entry {
        std::string name;
        std::int32_t nameHash;
        Item item;
    };

    bool report(const std::string& displayName, std::int32_t index, std::int32_t total);
    Entry* find(const std::string& displayName);
    // Hash of the items map: the sum over entries of hash(key) XOR hash(item).
    std::int32_t itemsHashLocked() const;
    std::optional<std::string> blockTextLocked() const;
    std::string formatLineLocked(const std::string& displayName, const Item& item, std::size_t nameWidth,
                                 double now) const;
    void logReplacingLocked();
    std::optional<std::string> messageLocked(const std::string& displayName) const;

    Clock clock_;
    mutable std::mutex mutex_;
    std::vector<Entry> items_;                               // insertion order
    std::unordered_map<std::string, std::size_t> index_;     // name -> position in items_
    std::unordered_map<std::string, std::optional<std::string>> messages_;
    std::int32_t barWidth_ = DEFAULT_BAR_WIDTH;
    std::int32_t lastHash_ = 0;
};

}  // namespace ziredoro::dededidid::sprite::cli::internal
