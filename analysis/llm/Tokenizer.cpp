#include "analysis/llm/Tokenizer.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include <simdjson.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::ai::llm {

using velvane::core::RedactError;

namespace {

RedactError invalidTokenizer() { return RedactError("模型的 tokenizer.json 無效。"); }

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The byte-level alphabet: printable Latin-1 bytes stand for themselves, the others are moved to
// U+0100 and up, so that every byte is one visible character of the vocabulary.
std::vector<char32_t> byteAlphabet() {
    std::vector<char32_t> table(256, 0);
    std::vector<bool> direct(256, false);
    for (int b = '!'; b <= '~'; ++b) direct[b] = true;
    for (int b = 0xA1; b <= 0xAC; ++b) direct[b] = true;
    for (int b = 0xAE; b <= 0xFF; ++b) direct[b] = true;
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) table[b] = direct[b] ? char32_t(b) : next++;
    return table;
}

// Decodes one character of valid UTF-8 (the vocabulary's own text).
char32_t nextCodePoint(std::string_view s, size_t& i) {
    unsigned char c = s[i];
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += len;
    return cp;
}

std::string_view stringOf(simdjson::dom::element e) {
    std::string_view s;
    if (e.get_string().get(s)) throw invalidTokenizer();
    return s;
}

const char* gpt2Pattern =
    "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";

}  // namespace

struct Tokenizer::Regexes {
    std::vector<std::unique_ptr<icu::RegexPattern>> patterns;  // applied in order, each splitting the pieces
};

Tokenizer::Tokenizer() : regexes_(std::make_unique<Regexes>()) {}
Tokenizer::~Tokenizer() = default;

std::shared_ptr<Tokenizer> Tokenizer::load(const std::filesystem::path& folder) {
    std::string tokenizerJSON = readFile(folder / "tokenizer.json");
    if (tokenizerJSON.empty()) throw RedactError("模型資料夾缺少 tokenizer.json。");
    auto tokenizer = fromJSON(tokenizerJSON, readFile(folder / "tokenizer_config.json"));
    if (tokenizer->chatTemplate_.empty()) tokenizer->chatTemplate_ = readFile(folder / "chat_template.jinja");
    return tokenizer;
}

std::shared_ptr<Tokenizer> Tokenizer::fromJSON(const std::string& tokenizerJSON, const std::string& configJSON) {
    std::shared_ptr<Tokenizer> t(new Tokenizer());
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(tokenizerJSON).get(root)) throw invalidTokenizer();

    simdjson::dom::object model;
    simdjson::dom::object vocab;
    if (root["model"].get_object().get(model) || model["vocab"].get_object().get(vocab)) throw invalidTokenizer();
    std::string_view type;
    if (!model["type"].get_string().get(type) && type != "BPE") throw invalidTokenizer();

    const auto alphabet = byteAlphabet();
    std::unordered_map<char32_t, uint8_t> alphabetByte;
    for (int b = 0; b < 256; ++b) alphabetByte[alphabet[b]] = uint8_t(b);

    auto grow = [&](int64_t id) {
        if (id < 0 || id > 10'000'000) throw invalidTokenizer();
        if (size_t(id) >= t->idBytes_.size()) {
            t->idBytes_.resize(size_t(id) + 1);
            t->special_.resize(size_t(id) + 1, false);
        }
    };
    for (auto field : vocab) {
        int64_t id;
        if (field.value.get_int64().get(id)) throw invalidTokenizer();
        grow(id);
        std::string text(field.key);
        std::string bytes;
        for (size_t i = 0; i < text.size();) {
            char32_t cp = nextCodePoint(text, i);
            auto it = alphabetByte.find(cp);
            if (it == alphabetByte.end()) throw invalidTokenizer();
            bytes += char(it->second);
        }
        t->idBytes_[size_t(id)] = std::move(bytes);
        t->vocab_.emplace(std::move(text), int32_t(id));
    }
    for (int b = 0; b < 256; ++b) {
        std::string symbol;
        appendUTF8(symbol, alphabet[b]);
        auto it = t->vocab_.find(symbol);
        if (it == t->vocab_.end()) throw invalidTokenizer();
        t->byteIDs_[b] = it->second;
    }

    simdjson::dom::array merges;
    if (model["merges"].get_array().get(merges)) throw invalidTokenizer();
    int32_t rank = 0;
    for (auto merge : merges) {
        std::string left, right;
        std::string_view joined;
        simdjson::dom::array pair;
        if (!merge.get_string().get(joined)) {
            size_t space = joined.find(' ');
            if (space == std::string_view::npos) throw invalidTokenizer();
            left = joined.substr(0, space);
            right = joined.substr(space + 1);
        } else if (!merge.get_array().get(pair) && pair.size() == 2) {
            left = stringOf(pair.at(0).value());
            right = stringOf(pair.at(1).value());
        } else {
            throw invalidTokenizer();
        }
        auto l = t->vocab_.find(left), r = t->vocab_.find(right), m = t->vocab_.find(left + right);
        if (l == t->vocab_.end() || r == t->vocab_.end() || m == t->vocab_.end()) throw invalidTokenizer();
        uint64_t key = (uint64_t(uint32_t(l->second)) << 32) | uint32_t(r->second);
        t->merges_.emplace(key, std::make_pair(rank++, m->second));
    }

    simdjson::dom::array added;
    if (!root["added_tokens"].get_array().get(added)) {
        for (auto token : added) {
            int64_t id;
            std::string_view content;
            bool special = false;
            if (token["id"].get_int64().get(id) || token["content"].get_string().get(content) || content.empty())
                throw invalidTokenizer();
            if (token["special"].get_bool().get(special)) special = false;
            grow(id);
            t->idBytes_[size_t(id)] = std::string(content);
            t->special_[size_t(id)] = special;
            t->added_.emplace_back(std::string(content), int32_t(id));
        }
    }
    std::stable_sort(t->added_.begin(), t->added_.end(),
                     [](auto& a, auto& b) { return a.first.size() > b.first.size(); });

    // Normaliser: NFC or nothing (a sequence holding NFC counts too).
    auto normalizer = root["normalizer"];
    std::string_view normType;
    if (!normalizer.error() && !normalizer["type"].get_string().get(normType)) {
        if (normType == "NFC") {
            t->nfc_ = true;
        } else if (normType == "Sequence") {
            simdjson::dom::array list;
            if (!normalizer["normalizers"].get_array().get(list))
                for (auto n : list) {
                    std::string_view nt;
                    if (!n["type"].get_string().get(nt) && nt == "NFC") t->nfc_ = true;
                }
        }
    }

    // Pre-tokeniser: split patterns (isolated pieces) and the byte-level step.
    std::vector<simdjson::dom::element> steps;
    auto pre = root["pre_tokenizer"];
    std::string_view preType;
    if (!pre.error() && !pre["type"].get_string().get(preType)) {
        simdjson::dom::array list;
        if (preType == "Sequence" && !pre["pretokenizers"].get_array().get(list)) {
            for (auto step : list) steps.push_back(step);
        } else {
            steps.push_back(pre.value());
        }
    }
    for (auto step : steps) {
        std::string_view stepType;
        if (step["type"].get_string().get(stepType)) throw invalidTokenizer();
        std::string pattern;
        if (stepType == "Split") {
            std::string_view regex;
            if (step["pattern"]["Regex"].get_string().get(regex)) throw invalidTokenizer();
            pattern = regex;
        } else if (stepType == "ByteLevel") {
            bool useRegex = true;
            if (step["use_regex"].get_bool().get(useRegex)) useRegex = true;
            if (!useRegex) continue;
            pattern = gpt2Pattern;
        } else {
            throw invalidTokenizer();
        }
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
        if (U_FAILURE(status)) throw invalidTokenizer();
        t->regexes_->patterns.push_back(std::move(compiled));
    }

    if (!configJSON.empty()) {
        simdjson::dom::parser configParser;
        simdjson::dom::element config;
        if (configParser.parse(configJSON).get(config)) throw RedactError("模型的 tokenizer_config.json 無效。");
        std::string_view text;
        simdjson::dom::array templates;
        if (!config["chat_template"].get_string().get(text)) {
            t->chatTemplate_ = text;
        } else if (!config["chat_template"].get_array().get(templates)) {
            for (auto entry : templates) {
                std::string_view name, body;
                if (!entry["name"].get_string().get(name) && name == "default" &&
                    !entry["template"].get_string().get(body))
                    t->chatTemplate_ = body;
            }
        }
        if (!config["eos_token"].get_string().get(text) || !config["eos_token"]["content"].get_string().get(text))
            t->eosToken_ = text;
    }
    return t;
}

void Tokenizer::encodePiece(std::string_view bytes, std::vector<int32_t>& out) const {
    std::vector<int32_t> symbols;
    symbols.reserve(bytes.size());
    for (unsigned char b : bytes) symbols.push_back(byteIDs_[b]);
    // Merge the adjacent pair of lowest rank, every occurrence left to right, until none is left.
    while (symbols.size() > 1) {
        int32_t bestRank = std::numeric_limits<int32_t>::max();
        uint64_t bestKey = 0;
        int32_t merged = -1;
        for (size_t i = 0; i + 1 < symbols.size(); ++i) {
            uint64_t key = (uint64_t(uint32_t(symbols[i])) << 32) | uint32_t(symbols[i + 1]);
            auto it = merges_.find(key);
            if (it != merges_.end() && it->second.first < bestRank) {
                bestRank = it->second.first;
                bestKey = key;
                merged = it->second.second;
            }
        }
        if (merged < 0) break;
        size_t write = 0;
        for (size_t i = 0; i < symbols.size(); ++i) {
            if (i + 1 < symbols.size() &&
                ((uint64_t(uint32_t(symbols[i])) << 32) | uint32_t(symbols[i + 1])) == bestKey) {
                symbols[write++] = merged;
                ++i;
            } else {
                symbols[write++] = symbols[i];
            }
        }
        symbols.resize(write);
    }
    out.insert(out.end(), symbols.begin(), symbols.end());
}

void Tokenizer::encodeText(std::string_view text, std::vector<int32_t>& out) const {
    if (text.empty()) return;
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    if (nfc_) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
        if (U_SUCCESS(status)) {
            icu::UnicodeString normalized = normalizer->normalize(unicode, status);
            if (U_SUCCESS(status)) unicode = normalized;
        }
    }
    std::vector<icu::UnicodeString> pieces{unicode};
    for (auto& pattern : regexes_->patterns) {
        std::vector<icu::UnicodeString> next;
        for (auto& piece : pieces) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(piece, status));
            if (U_FAILURE(status)) throw invalidTokenizer();
            auto add = [&](int32_t start, int32_t end) {
                icu::UnicodeString sub;  // a copy: the source goes away with this round
                piece.extractBetween(start, end, sub);
                next.push_back(std::move(sub));
            };
            int32_t last = 0;
            while (matcher->find(status) && U_SUCCESS(status)) {
                int32_t start = matcher->start(status), end = matcher->end(status);
                if (start > last) add(last, start);
                if (end > start) add(start, end);
                last = end;
            }
            if (last < piece.length()) add(last, piece.length());
        }
        pieces = std::move(next);
    }
    for (auto& piece : pieces) {
        std::string bytes;
        piece.toUTF8String(bytes);
        encodePiece(bytes, out);
    }
}

std::vector<int32_t> Tokenizer::encode(std::string_view text) const {
    std::vector<int32_t> out;
    size_t plainStart = 0, i = 0;
    while (i < text.size()) {
        const std::pair<std::string, int32_t>* match = nullptr;
        for (auto& token : added_)
            if (text.compare(i, token.first.size(), token.first) == 0) {
                match = &token;
                break;
            }
        if (!match) {
            ++i;
            continue;
        }
        encodeText(text.substr(plainStart, i - plainStart), out);
        out.push_back(match->second);
        i += match->first.size();
        plainStart = i;
    }
    encodeText(text.substr(plainStart), out);
    return out;
}

const std::string& Tokenizer::tokenBytes(int32_t id) const {
    // Models pad their vocabulary beyond the tokenizer's; such ids have no text.
    static const std::string none;
    return id >= 0 && size_t(id) < idBytes_.size() ? idBytes_[size_t(id)] : none;
}

std::string Tokenizer::decodeBytes(const std::vector<int32_t>& ids) const {
    std::string out;
    for (auto id : ids) out += tokenBytes(id);
    return out;
}

std::string Tokenizer::decode(const std::vector<int32_t>& ids) const { return utf8::sanitized(decodeBytes(ids)); }

std::optional<int32_t> Tokenizer::tokenID(std::string_view token) const {
    for (auto& [content, id] : added_)
        if (content == token) return id;
    auto it = vocab_.find(std::string(token));
    if (it != vocab_.end()) return it->second;
    return std::nullopt;
}

bool Tokenizer::isSpecial(int32_t id) const { return id >= 0 && size_t(id) < special_.size() && special_[id]; }

// --- streaming ------------------------------------------------------------------------------

namespace utf8 {

namespace {
// Length of the valid character at s[i], or 0 with `bad` set to the length of the maximal invalid
// subpart (at least 1); 0 with `bad` 0 when the bytes end inside a valid beginning.
size_t characterLength(std::string_view s, size_t i, size_t& bad) {
    unsigned char c = s[i];
    bad = 1;
    if (c < 0x80) return 1;
    int len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    else return 0;
    for (int k = 1; k < len; ++k) {
        if (i + k >= s.size()) { bad = 0; return 0; }
        unsigned char b = s[i + k];
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) { bad = size_t(k); return 0; }
    }
    return size_t(len);
}
}  // namespace

size_t completePrefix(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad;
        size_t len = characterLength(bytes, i, bad);
        if (len) i += len;
        else if (bad) i += bad;
        else return i;  // the bytes end inside a character that may still be completed
    }
    return i;
}

std::string sanitized(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad;
        size_t len = characterLength(bytes, i, bad);
        if (len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i = bad ? i + bad : bytes.size();
        }
    }
    return out;
}

}  // namespace utf8

std::string StreamingDetokenizer::push(int32_t id) {
    pending_ += tokenizer_.tokenBytes(id);
    size_t complete = utf8::completePrefix(pending_);
    std::string out = utf8::sanitized(std::string_view(pending_).substr(0, complete));
    pending_.erase(0, complete);
    return out;
}

std::string StreamingDetokenizer::finish() {
    std::string out = utf8::sanitized(pending_);
    pending_.clear();
    return out;
}

}  // namespace velvane::ai::llm
