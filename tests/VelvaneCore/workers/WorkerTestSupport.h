#pragma once
// Shared by the worker tests: this test program doubles as the fake worker (an internal command
// plays the steps its request lists), as the guard and as a host that runs the runner.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/platform/UUID.h"
#include "tests/support/TestFolder.h"

namespace testsupport = velvane::testsupport;

namespace workertest {

// The program itself: fake worker, guard and host.
std::filesystem::path self();
// The fake worker's side; returns the exit status.
int serveFakeWorker(const std::vector<std::string>& arguments);
// "--host <folder> <json>": runs BatchProcess::run with the parameters in the JSON.
int serveHost(const std::vector<std::string>& arguments);

// Reaps ended children (orphans come to this subreaper) until none is left or the time is up;
// true when none is left (waitpid gives ECHILD).
bool noChildLeft(double seconds = 10);
// Whether a process with this identifier still exists (and is not a zombie).
bool alive(int pid);
// Waits until the file exists and holds text; returns its content ("" after the time).
std::string awaitFile(const std::filesystem::path& path, double seconds = 10);

// A request for the fake worker: nonce, this process as parent, and the steps to play.
nlohmann::json fakeRequest(const velvane::core::UUID& nonce, const nlohmann::json& steps);

}  // namespace workertest

#include "VelvaneCore/records/BatchItem.h"
#include "VelvaneCore/workers/BatchFileWorker.h"

namespace workertest {

// A text PDF of `pages` pages drawn with Cairo, optionally 612 × 792 with the words given.
std::string cairoPDF(int pages, const std::string& text = "Hello world", double width = 612, double height = 792);
// Registers the document in a new case of the data folder's case store; returns the case id.
velvane::core::UUID addToNewCase(const std::filesystem::path& dataRoot, const std::string& fingerprint,
                                 const std::filesystem::path& source);
// A running item of the queue for the file.
velvane::core::BatchItem runningItem(const std::filesystem::path& source, const std::string& fingerprint);
// A document processing that analyses `analysedPages` of 3 pages without issues, reporting
// engine-named lines, and a redacted copy written beside the source.
velvane::core::BatchFileWorkerServices fakeBatchServices(int analysedPages = 3);
// Sets an environment variable for the lifetime of the object (and restores it).
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace workertest
