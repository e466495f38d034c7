#pragma once
// Carries the layer structures (/OCProperties) of the sources of a page plan into the assembled
// document. One layered source passes through as the job's primary input; two or more are tagged,
// staged as unnamed copies, assembled and merged into one /OCProperties.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf-pages/UnnamedFile.h"

namespace velvane::pdfpages::OriginalLayers {

struct Unsupported : std::runtime_error {
    Unsupported() : std::runtime_error("Unsupported layer configuration") {}
};

class Copies {
public:
    struct Source {
        std::string path;
        std::shared_ptr<QPDF> document;
        std::shared_ptr<UnnamedFile> stagingFile;
        std::string stagingPath;
    };

    Copies();
    // Records the layered sources named by the plan's selections, in order of first appearance.
    void inspect(const nlohmann::json& selections);
    std::optional<std::string> primary() const;
    size_t layeredCount() const { return sources_.size(); }
    // Two or more layered sources: validates, tags, stages; returns the selections pointing at
    // the staged copies.
    nlohmann::json prepare(const nlohmann::json& selections, const std::string& outputPath);
    // Merges the layer structures into the assembled document (two or more layered sources).
    void restore(QPDF& assembled);

    const std::string& groupKey() const { return groupKey_; }

private:
    void tag(Source& source);
    void stage(Source& source, const std::string& outputPath);

    std::vector<Source> sources_;
    std::string groupKey_;
    long long groupCount_ = 0;
    uint64_t stagedBytes_ = 0;
};

// Readers shared by the rules: a dictionary's array or name member, anything else unsupported.
std::vector<QPDFObjectHandle> array(QPDFObjectHandle dictionary, const std::string& key);
std::string name(QPDFObjectHandle dictionary, const std::string& key, const std::string& fallback);
// Checks a list of /OCProperties against the carried-over rules; throws Unsupported.
void validate(std::vector<QPDFObjectHandle> properties);
// The merged default (alternateSource < 0) or the converted alternate configuration.
QPDFObjectHandle combine(std::vector<QPDFObjectHandle> properties, int alternateSource,
                         QPDFObjectHandle alternate);

}  // namespace velvane::pdfpages::OriginalLayers
