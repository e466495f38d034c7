#pragma once
// The Jinja subset that chat templates of the Qwen family use: text, {{ }}, {% if/elif/else %},
// {% for %} with loop variables, {% set %} (namespaces too), comments, whitespace control,
// expressions with filters, tests, slices and string methods. Blocks are trimmed as the model
// hub's template engine trims them (trim_blocks and lstrip_blocks).
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velvane::ai::llm {

struct ChatMessage {
    std::string role;
    std::string content;
};

class ChatTemplate {
public:
    explicit ChatTemplate(const std::string& source);  // throws RedactError for a template it cannot read
    ~ChatTemplate();
    ChatTemplate(ChatTemplate&&) noexcept;
    ChatTemplate& operator=(ChatTemplate&&) noexcept;

    // Renders with the given variables (JSON values become template values).
    std::string render(const nlohmann::json& context) const;  // throws RedactError

    // The prompt of a conversation, ending with the assistant's turn; `extra` adds variables such
    // as {"enable_thinking": false}.
    std::string renderChat(const std::vector<ChatMessage>& messages, const nlohmann::json& extra,
                           const std::string& eosToken = "") const;

    struct Node;

private:
    std::vector<std::unique_ptr<Node>> body_;
};

}  // namespace velvane::ai::llm
