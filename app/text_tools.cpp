#include "app/text_tools.h"

namespace tolvex::app {

namespace {

std::u16string Trimmed(std::u16string_view text) {
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return std::u16string(text);
}

}  // namespace

std::u16string NamePart(std::u16string_view path) {
    const std::size_t delimiter = path.find_last_of(u"\\:/");
    std::u16string_view name =
        delimiter == std::u16string_view::npos ? path : path.substr(delimiter + 1);
    if (name.size() > kMaxNamePart) {
        std::size_t cut = kMaxNamePart;
        if (IsHighSurrogate(name[cut - 1])) {
            --cut;
        }
        name = name.substr(0, cut);
    }
    return std::u16string(name);
}

char16_t AcceleratorOf(std::u16string_view caption) {
    for (std::size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != u'&') {
            continue;
        }
        const char16_t marked = caption[i + 1];
        if (marked == u'&') {
            ++i;  // a literal '&'
            continue;
        }
        return marked >= u'a' && marked <= u'z' ? static_cast<char16_t>(marked - u'a' + u'A')
                                                : marked;
    }
    return 0;
}

std::vector<FilterEntry> FilterEntries(std::u16string_view pipeFilter) {
    std::vector<std::u16string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t bar = pipeFilter.find(u'|', start);
        parts.push_back(pipeFilter.substr(
            start, bar == std::u16string_view::npos ? std::u16string_view::npos : bar - start));
        if (bar == std::u16string_view::npos) {
            break;
        }
        start = bar + 1;
    }
    std::vector<FilterEntry> entries;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        entries.push_back({Trimmed(parts[i]), Trimmed(parts[i + 1])});
    }
    return entries;
}

}  // namespace tolvex::app
