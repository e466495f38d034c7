#include "analysis/llm/chat-template/TemplateSource.h"

#include "analysis/llm/chat-template/Limits.h"
#include "analysis/llm/chat-template/Values.h"

namespace velvane::ai::llm::chat_template {

namespace {

struct Tag {
    char kind;  // '{' output, '%' statement, '#' comment
    std::string inner;
    bool stripBefore, stripAfter;
    size_t begin, end;
};

std::vector<Tag> findTags(const std::string& src) {
    std::vector<Tag> tags;
    size_t i = 0;
    while (i < src.size()) {
        size_t open = src.find('{', i);
        while (open != std::string::npos && open + 1 < src.size() && src[open + 1] != '{' && src[open + 1] != '%' &&
               src[open + 1] != '#')
            open = src.find('{', open + 1);
        if (open == std::string::npos || open + 1 >= src.size()) break;
        char kind = src[open + 1];
        std::string closer = kind == '{' ? "}}" : kind == '%' ? "%}" : "#}";
        size_t close = src.find(closer, open + 2);
        if (close == std::string::npos) throw syntaxError("標籤沒有結尾");
        Tag tag{kind, src.substr(open + 2, close - open - 2), false, false, open, close + 2};
        if (!tag.inner.empty() && (tag.inner.front() == '-' || tag.inner.front() == '+')) {
            tag.stripBefore = tag.inner.front() == '-';
            tag.inner.erase(0, 1);
        }
        if (!tag.inner.empty() && (tag.inner.back() == '-' || tag.inner.back() == '+')) {
            tag.stripAfter = tag.inner.back() == '-';
            tag.inner.pop_back();
        }
        tags.push_back(std::move(tag));
        i = close + 2;
    }
    return tags;
}

// The text between two tags (either may be absent at the ends), trimmed as the tags ask and as
// blocks are trimmed by default.
std::string textBetween(const std::string& src, const Tag* previous, const Tag* next) {
    size_t b = previous ? previous->end : 0, e = next ? next->begin : src.size();
    std::string text = src.substr(b, e - b);
    bool lineStart = previous == nullptr;
    if (previous && previous->stripAfter) {
        size_t k = 0;
        while (k < text.size() && isSpace(text[k])) ++k;
        text.erase(0, k);
    } else if (previous && previous->kind != '{' && !text.empty() && text[0] == '\n') {
        text.erase(0, 1);  // trim_blocks
        lineStart = true;
    }
    if (next && next->stripBefore) {
        size_t k = text.size();
        while (k > 0 && isSpace(text[k - 1])) --k;
        text.resize(k);
    } else if (next && next->kind != '{') {  // lstrip_blocks
        size_t k = text.size();
        while (k > 0 && (text[k - 1] == ' ' || text[k - 1] == '\t')) --k;
        if (k > 0 ? text[k - 1] == '\n' : lineStart) text.resize(k);
    }
    return text;
}

}  // namespace

std::vector<Piece> splitSource(const std::string& src) {
    const std::vector<Tag> tags = findTags(src);
    std::vector<Piece> pieces;
    auto addText = [&](const Tag* previous, const Tag* next) {
        std::string text = textBetween(src, previous, next);
        if (!text.empty()) pieces.push_back({Piece::Kind::text, std::move(text)});
    };
    const Tag* previous = nullptr;
    for (auto& tag : tags) {
        addText(previous, &tag);
        if (tag.kind == '{') pieces.push_back({Piece::Kind::output, tag.inner});
        else if (tag.kind == '%') pieces.push_back({Piece::Kind::statement, tag.inner});
        previous = &tag;
    }
    addText(previous, nullptr);
    return pieces;
}

}  // namespace velvane::ai::llm::chat_template
