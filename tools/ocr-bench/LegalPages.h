#pragma once
// Traditional Chinese legal pages of known text for the OCR benchmark and the recognition
// tests: party and contact lines under every label word that the detection rules know, between
// sentences of court language.
#include <string>
#include <vector>

namespace velvane::tools {

// A labelled personal value on a page, as written ("聯絡人：" + "林志偉").
struct LabelledValue {
    std::string label;
    std::string value;
};

struct LegalPage {
    std::vector<std::string> lines;     // in page order, one laid-out line each
    std::vector<LabelledValue> values;  // every labelled line of the page
};

// The label words of the detection rules, in the order they are written on a page.
const std::vector<std::string>& ruleLabelWords();
// Characters of court language that the recogniser's dictionary lacks or holds only in a
// Simplified form.
const std::vector<std::string>& courtCharacters();

// Page index selects the parties and the sentences; every page holds all label words.
LegalPage legalPage(int index);

// How often word stands in text, white space left out of both.
int occurrences(const std::string& text, const std::string& word);

}  // namespace velvane::tools
