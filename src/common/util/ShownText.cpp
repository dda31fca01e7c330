/*
 * Rewrites text for display one UTF-8 character at a time: shown() decodes strictly, copies
 * printable characters byte for byte and replaces controls, separators and undecodable bytes with
 * ASCII escapes; the three public functions differ only in whether line ends survive.
 */
#include "common/util/ShownText.h"

#include "common/util/Utf16.h"

namespace ziredoro::common::util {

namespace {

constexpr char HEX[] = "0123456789abcdef";

void appendByteEscape(std::string& out, unsigned char byte) {
    out += "\\x";
    out += HEX[byte >> 4];
    out += HEX[byte & 0xF];
}

void appendCodePointEscape(std::string& out, char32_t cp) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(cp >> shift) & 0xF];
}

std::string shown(std::string_view text, bool keepLines) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        // A length of 0 means no valid sequence starts at i; only that one byte is escaped and
        // decoding resumes at the next, so one bad byte never swallows the valid text after it.
        const std::size_t length = decodeUtf8Strict(text, i, cp);
        if (length == 0) {
            appendByteEscape(out, static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        // A CR is kept only with an LF right after it; a lone CR would return the cursor over the
        // line, so it is escaped.
        const bool lineEnd = keepLines && (cp == '\n' || (cp == '\r' && i + 1 < text.size() && text[i + 1] == '\n'));
        if (cp == '\t' || lineEnd) {
            out += static_cast<char>(cp);
        } else if (cp < 0x20 || cp == 0x7F) {
            appendByteEscape(out, static_cast<unsigned char>(cp));
        } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
            appendCodePointEscape(out, cp);
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace

std::string shownName(std::string_view name) { return shown(name, false); }

std::vector<std::string> shownNames(std::span<const std::string> names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& name : names) out.push_back(shownName(name));
    return out;
}

std::string shownMessage(std::string_view text) { return shown(text, true); }

}  // namespace ziredoro::common::util
