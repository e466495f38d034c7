#pragma once
// The command table of VelvaneCLI. Its rows, in the order the dispatcher compares them, are fixed
// in Dispatcher.cpp; each command file registers the handler of its words. A word whose handler is
// not built into this program counts as unknown.
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "command-line/dispatcher/CommandInvocation.h"

namespace velvane::cli {

// What one command is handed: the invocation, and for the rows after the file point the resolved
// file, after the document prologue the document's job and saved review.
struct CommandContext {
    const CommandInvocation& invocation;
    std::optional<std::filesystem::path> file;
    std::optional<core::DocumentJob> job;
    std::optional<core::SavedDocumentReview> review;
    std::stop_token stop;
};

// A handler prints its reply through printJSON (or nothing, for worker commands) and throws on
// failure.
using CommandHandler = std::function<void(CommandContext&)>;
// The child routine of a worker command, handed the standardised request path.
using WorkerRoutine = std::function<void(const std::filesystem::path& request)>;

struct CommandRegistration {
    CommandRegistration(std::vector<std::string> words, CommandHandler handler);
};

// Worker commands take no option and exactly the request file.
struct WorkerCommandRegistration {
    WorkerCommandRegistration(std::string word, WorkerRoutine routine);
};

// The registered handler of a word, if this program has one.
const CommandHandler* registeredHandler(const std::string& word);

// The document's job and saved review from the default stores; throws "找不到此內容的處理進度，請先
// analyze。" or "找不到檢查進度，請先 analyze。".
std::pair<core::DocumentJob, core::SavedDocumentReview> loadJobAndSavedReview(const std::filesystem::path& file);

// The document prologue: the job and saved review of context.file, which must be set.
void loadReviewedDocument(CommandContext& context);

// Runs one command: its reply has been printed when it returns; every failure is thrown.
void dispatchCommand(const CommandInvocation& invocation, std::stop_token stop = {});

// The words whose run SIGINT cancels instead of ending the process.
bool isInterruptible(const std::string& word);

// The process entry after the native-process guard: parse, install lease, dispatch, reply.
// Returns the exit status.
int runVelvaneCLI(const std::vector<std::string>& arguments);

}  // namespace velvane::cli
