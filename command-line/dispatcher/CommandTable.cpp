#include "command-line/dispatcher/CommandTable.h"

#include <ostream>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"

namespace velvane::cli {

std::vector<CommandEntry>& commandTable() {
    static std::vector<CommandEntry> table;
    return table;
}

CommandRegistration::CommandRegistration(std::string name, CommandHandler handler, bool internal) {
    commandTable().push_back({std::move(name), std::move(handler), internal});
}

namespace {
void printError(std::ostream& err, const std::string& message) {
    err << core::CanonicalJSON::write(nlohmann::json{{"error", message}}) << "\n";
}
}  // namespace

int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.empty()) {
        printError(err, "請指定要執行的指令。");
        return 1;
    }
    for (const auto& entry : commandTable()) {
        if (entry.name != arguments.front()) continue;
        try {
            std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
            out << core::CanonicalJSON::write(entry.handler(rest)) << "\n";
            return 0;
        } catch (const core::RedactError& e) {
            printError(err, e.description());
        } catch (const std::exception& e) {
            printError(err, e.what());
        }
        return 1;
    }
    printError(err, "不明的指令：" + arguments.front() + "。");
    return 1;
}

}  // namespace velvane::cli
