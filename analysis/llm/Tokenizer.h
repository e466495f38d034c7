#pragma once
// Byte-level BPE from a tokenizer.json (vocabulary, merges, added and special tokens, NFC
// normaliser, regex pre-tokeniser) and the chat template and end token of tokenizer_config.json.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velvane::ai::llm {

class Tokenizer {
public:
    // Reads tokenizer.json and tokenizer_config.json (or chat_template.jinja) of a folder.
    static std::shared_ptr<Tokenizer> load(const std::filesystem::path& folder);  // throws RedactError
    // From the texts of the two files; the configuration may be empty.
    static std::shared_ptr<Tokenizer> fromJSON(const std::string& tokenizerJSON, const std::string& configJSON);
    ~Tokenizer();

    // Added tokens (special or not) in the text become their own ids; the rest is normalised,
    // split by the pre-tokeniser and merged.
    std::vector<int32_t> encode(std::string_view text) const;
    // The bytes of the tokens, joined (special tokens as their text). May end inside a character.
    std::string decodeBytes(const std::vector<int32_t>& ids) const;
    // UTF-8 text; invalid bytes become U+FFFD.
    std::string decode(const std::vector<int32_t>& ids) const;
    const std::string& tokenBytes(int32_t id) const;  // empty for ids without text
    std::optional<int32_t> tokenID(std::string_view token) const;
    bool isSpecial(int32_t id) const;
    int32_t byteToken(uint8_t byte) const { return byteIDs_[byte]; }  // the token of one raw byte
    int64_t size() const { return int64_t(idBytes_.size()); }

    const std::string& chatTemplate() const { return chatTemplate_; }
    const std::string& eosToken() const { return eosToken_; }

private:
    Tokenizer();
    void encodePiece(std::string_view bytes, std::vector<int32_t>& out) const;
    void encodeText(std::string_view text, std::vector<int32_t>& out) const;

    struct Regexes;
    std::unique_ptr<Regexes> regexes_;
    bool nfc_ = false;
    std::unordered_map<std::string, int32_t> vocab_;      // byte-level text to id
    std::vector<std::string> idBytes_;                    // id to raw bytes
    std::vector<bool> special_;
    std::vector<std::pair<std::string, int32_t>> added_;  // longest first
    std::unordered_map<uint64_t, std::pair<int32_t, int32_t>> merges_;  // (left, right) -> (rank, merged)
    int32_t byteIDs_[256] = {};
    std::string chatTemplate_;
    std::string eosToken_;
};

// Turns streamed tokens into text that never ends inside a UTF-8 character.
class StreamingDetokenizer {
public:
    explicit StreamingDetokenizer(const Tokenizer& tokenizer) : tokenizer_(tokenizer) {}
    std::string push(int32_t id);  // the text completed by this token, possibly empty
    std::string finish();          // what is left, incomplete bytes as U+FFFD

private:
    const Tokenizer& tokenizer_;
    std::string pending_;
};

// UTF-8 helpers of the streaming detokenizer.
namespace utf8 {
// Length of the longest prefix that does not end inside a possibly incomplete character.
size_t completePrefix(std::string_view bytes);
// The bytes with every invalid sequence replaced by U+FFFD.
std::string sanitized(std::string_view bytes);
}  // namespace utf8

}  // namespace velvane::ai::llm
