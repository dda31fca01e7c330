#include "support/Strace.h"

#include "support/Files.h"

namespace ziredoro::test {

std::string straceLog(const std::filesystem::path& path) {
    const std::string text = readText(path);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[i + 1];
        if (next >= '0' && next <= '7') {
            int value = 0;
            std::size_t digits = 0;
            for (; digits < 3 && i + 1 + digits < text.size() && text[i + 1 + digits] >= '0' &&
                   text[i + 1 + digits] <= '7';
                 ++digits)
                value = value * 8 + (text[i + 1 + digits] - '0');
            out += static_cast<char>(value);
            i += digits;
            continue;
        }
        switch (next) {
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            case 'f': out += '\f'; break;
            case 'r': out += '\r'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            default: out += text.substr(i, 2); break;  // "\n" among them
        }
        ++i;
    }
    return out;
}

}  // namespace ziredoro::test
