#pragma once
// The fixture of the crash tests: a data folder with a case, caller-staged PDFs and the parts of
// one new document or of two split documents, all built the same way in every process, so a
// commit killed in a child can be compared with an uninterrupted one file for file.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "VelvaneCore/intake/NewDocumentCommit.h"

namespace velvane::core::testing {

// Layout under a scenario folder: data/ (the data folder), out/ (where new documents go),
// stage/ (the caller's staged PDFs).
struct Scenario {
    std::filesystem::path base;
    std::filesystem::path root() const { return base / "data"; }
    std::filesystem::path out() const { return base / "out"; }
    std::filesystem::path splitFolder() const { return out() / "split"; }

    // Creates the folders, the case catalog and the staged PDFs.
    void prepare() const;
    CaseProject project() const;
    initialization::Part part(const std::string& name, const std::string& tag, bool withReceipt) const;
    initialization::Part singlePart() const { return part("new.pdf", "single", true); }
    std::vector<initialization::Part> splitParts() const;
    initialization::CommitOptions options(initialization::PhaseHook hook = {}) const;

    void commitSingle(initialization::PhaseHook hook = {}) const;
    void commitSplit(initialization::PhaseHook hook = {}) const;
    // A plain store read: the outline of the single document, under the shared gate.
    void storeRead() const;
};

// Every file and folder under data/ and out/, keyed by relative path, with the bytes of files
// (record fields that differ between runs by their nature, such as dates and fresh tokens, are
// left out) and their permission bits.
std::map<std::string, std::string> folderState(const Scenario& scenario);

// A child of this test executable that commits and kills itself at the named phase:
// argv = {exe, "--transaction-commit-child", "single"|"split", <scenario folder>, <phase[#n]>}.
int runCommitChild(int argc, char** argv);

// A small PDF with the given number of pages whose content carries the tag.
std::string fixturePDF(int pages, const std::string& tag);

}  // namespace velvane::core::testing
