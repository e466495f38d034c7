#include "tests/pdf-pages/support/Mutation.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace velvane::testsupport {

namespace {

struct Token {
    size_t begin, end;
    enum Kind { Number, Name, Reference, Other } kind;
};

bool isDelimiter(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '[' || c == ']' || c == '<' || c == '>' ||
           c == '(' || c == ')' || c == '/' || c == '{' || c == '}' || c == ',' || c == ':' || c == '"';
}

// Numbers and names of PDF text, and "N G R" references (found by their " R" ending).
std::vector<Token> pdfTokens(const std::string& text) {
    std::vector<Token> tokens;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '/') {
            size_t j = i + 1;
            while (j < text.size() && !isDelimiter(text[j])) ++j;
            tokens.push_back({i, j, Token::Name});
            i = j;
        } else if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
            size_t j = i + 1;
            while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == '.')) ++j;
            // "N G R"
            size_t k = j;
            if (k + 1 < text.size() && text[k] == ' ' && text[k + 1] >= '0' && text[k + 1] <= '9') {
                size_t g = k + 1;
                while (g < text.size() && text[g] >= '0' && text[g] <= '9') ++g;
                if (g + 1 < text.size() && text[g] == ' ' && text[g + 1] == 'R') {
                    tokens.push_back({i, g + 2, Token::Reference});
                    i = g + 2;
                    continue;
                }
            }
            tokens.push_back({i, j, Token::Number});
            i = j;
        } else {
            ++i;
        }
    }
    return tokens;
}

const char* const kNumbers[] = {"0", "-1", "1", "3.5", "1e9", "2147483648", "99999999999", "-0.0", "65535", "7"};
const char* const kNames[] = {"/Kids", "/Parent", "/Annots", "/Widget", "/Type", "/Page", "/Pages", "/Rect",
                              "/AP", "/N", "/Subtype", "/Form", "/OCProperties", "/Font", "/Opt", "/V",
                              "/Sig", "/Ch", "/Ff", "/Popup", "/IRT", "/XObject", "/Resources", "/Square"};

}  // namespace

std::string TokenMutator::mutatePDF(const std::string& qdf, int edits) {
    std::string text = qdf;
    for (int e = 0; e < edits; ++e) {
        std::vector<Token> tokens = pdfTokens(text);
        if (tokens.empty()) break;
        const Token& t = tokens[pick(tokens.size())];
        std::string replacement;
        switch (t.kind) {
            case Token::Number: replacement = kNumbers[pick(std::size(kNumbers))]; break;
            case Token::Name: replacement = kNames[pick(std::size(kNames))]; break;
            case Token::Reference: {
                // Drop it, or point it at another object of the document.
                const Token& other = tokens[pick(tokens.size())];
                replacement = pick(2) == 0 || other.kind != Token::Reference ? "null" : text.substr(other.begin, other.end - other.begin);
                if (pick(3) == 0) replacement = text.substr(t.begin, t.end - t.begin) + " " + replacement;
                break;
            }
            default: break;
        }
        text.replace(t.begin, t.end - t.begin, replacement);
    }
    return text;
}

std::string TokenMutator::mutateJSON(const std::string& json, int edits) {
    static const char* const kValues[] = {"0", "-1", "1.5", "true", "false", "null", "\"\"", "\"x\"", "[]", "{}",
                                          "1e400", "4294967296", "\"\\u0000\"", "[0,0,0,0]", "\"/dev/null\""};
    std::string text = json;
    for (int e = 0; e < edits; ++e) {
        // Value positions: after ':' or '[' or ','.
        std::vector<size_t> positions;
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == ':' || text[i] == '[' || text[i] == ',') positions.push_back(i + 1);
        if (positions.empty()) break;
        size_t at = positions[pick(positions.size())];
        // Replace the scalar that starts here (up to the next ',', '}' or ']') or insert a value.
        size_t end = at;
        if (end < text.size() && text[end] == '"') {
            ++end;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            end = std::min(text.size(), end + 1);
        } else {
            while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']' && text[end] != '[' &&
                   text[end] != '{')
                ++end;
        }
        if (pick(8) == 0) text.erase(at, std::min<size_t>(3, text.size() - at));  // broken text too
        else text.replace(at, end - at, kValues[pick(std::size(kValues))]);
    }
    return text;
}

bool isOneJSONValue(const std::string& text) {
    return !nlohmann::json::parse(text, nullptr, false).is_discarded();
}

}  // namespace velvane::testsupport
