#include "analysis/llm/ChatTemplate.h"

#include "VelvaneCore/foundation/RedactError.h"
#include "analysis/llm/chat-template/Limits.h"
#include "analysis/llm/chat-template/Scope.h"
#include "analysis/llm/chat-template/Statements.h"
#include "analysis/llm/chat-template/TemplateParser.h"
#include "analysis/llm/chat-template/TemplateSource.h"
#include "analysis/llm/chat-template/Values.h"

// The engine itself lives in chat-template/: values, lexer, expressions, their parser, and the
// statements with the template parser.
namespace velvane::ai::llm {

using velvane::core::RedactError;
using chat_template::fromJSON;
using chat_template::renderAll;
using chat_template::renderError;
using chat_template::Scope;
using chat_template::splitSource;
using chat_template::syntaxError;
using chat_template::TemplateParser;

ChatTemplate::ChatTemplate(const std::string& source) {
    if (source.empty()) throw RedactError("模型資料夾沒有聊天範本。");
    try {
        TemplateParser parser(splitSource(source));
        std::string stopped;
        body_ = parser.parseBody({}, stopped);
    } catch (const RedactError&) {
        throw;
    } catch (const std::exception& e) {
        throw syntaxError(e.what());
    }
}

ChatTemplate::~ChatTemplate() = default;
ChatTemplate::ChatTemplate(ChatTemplate&&) noexcept = default;
ChatTemplate& ChatTemplate::operator=(ChatTemplate&&) noexcept = default;

std::string ChatTemplate::render(const nlohmann::json& context) const {
    Scope scope;
    scope.frames.emplace_back();
    if (context.is_object())
        for (auto it = context.begin(); it != context.end(); ++it) scope.set(it.key(), fromJSON(it.value()));
    scope.frames.emplace_back();
    std::string out;
    try {
        renderAll(body_, scope, out);
    } catch (const RedactError&) {
        throw;
    } catch (const std::exception& e) {
        throw renderError(e.what());
    }
    return out;
}

std::string ChatTemplate::renderChat(const std::vector<ChatMessage>& messages, const nlohmann::json& extra,
                                     const std::string& eosToken) const {
    nlohmann::json context = nlohmann::json::object();
    nlohmann::json list = nlohmann::json::array();
    for (auto& m : messages) list.push_back({{"role", m.role}, {"content", m.content}});
    context["messages"] = std::move(list);
    context["add_generation_prompt"] = true;
    if (!eosToken.empty()) context["eos_token"] = eosToken;
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it) context[it.key()] = it.value();
    return render(context);
}

}  // namespace velvane::ai::llm
