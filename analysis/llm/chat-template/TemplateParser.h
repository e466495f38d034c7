#pragma once
// Builds the statement tree from the pieces of a template.
#include <memory>
#include <string>
#include <vector>

#include "analysis/llm/chat-template/ExprParser.h"
#include "analysis/llm/chat-template/Statements.h"
#include "analysis/llm/chat-template/TemplateSource.h"

namespace velvane::ai::llm::chat_template {

class TemplateParser {
public:
    explicit TemplateParser(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}

    // Nodes up to the first statement whose keyword is one of `terminators` (left unconsumed,
    // its keyword in `stoppedAt`); with no terminators, up to the end.
    NodeList parseBody(const std::vector<std::string>& terminators, std::string& stoppedAt);

private:
    std::unique_ptr<ChatTemplate::Node> parseIf(const std::string& condition);
    std::unique_ptr<ChatTemplate::Node> parseFor(const std::string& header);
    std::unique_ptr<ChatTemplate::Node> parseSet(const std::string& body);

    std::vector<Piece> pieces_;
    size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace velvane::ai::llm::chat_template
