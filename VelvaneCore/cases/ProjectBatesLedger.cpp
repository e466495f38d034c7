#include "VelvaneCore/cases/ProjectBatesLedger.h"

#include <sys/stat.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "VelvaneCore/cases/BatesNumbering.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

ProjectBatesLedger::State decode(const std::string& bytes) {
    try {
        json value = CanonicalJSON::parse(bytes);
        if (!value.is_object()) throw RedactError(ProjectBatesLedger::damagedMessage);
        ProjectBatesLedger::State state;
        state.version = jsonfields::requireInt(value, "version");
        const json& entries = jsonfields::require(value, "entries");
        if (!entries.is_array()) throw RedactError(ProjectBatesLedger::damagedMessage);
        for (const json& item : entries) {
            if (!item.is_object()) throw RedactError(ProjectBatesLedger::damagedMessage);
            ProjectBatesLedger::Entry entry;
            entry.fingerprint = jsonfields::requireString(item, "fingerprint");
            entry.first = jsonfields::requireInt(item, "first");
            entry.last = jsonfields::requireInt(item, "last");
            entry.digits = jsonfields::requireInt(item, "digits");
            entry.prefix = jsonfields::requireString(item, "prefix");
            entry.suffix = jsonfields::requireString(item, "suffix");
            state.entries.push_back(std::move(entry));
        }
        return state;
    } catch (const json::exception&) {
        throw RedactError(ProjectBatesLedger::damagedMessage);
    } catch (const std::invalid_argument&) {
        throw RedactError(ProjectBatesLedger::damagedMessage);
    } catch (const JSONFieldError&) {
        throw RedactError(ProjectBatesLedger::damagedMessage);
    }
}

void checkInvariants(const ProjectBatesLedger::State& state) {
    if (state.version != 1) throw RedactError(ProjectBatesLedger::damagedMessage);
    int64_t previous = -1;
    for (const ProjectBatesLedger::Entry& entry : state.entries) {
        if (entry.first <= previous || entry.last < entry.first || entry.last > BatesNumbering::maximumNumber ||
            entry.digits < 1 || entry.digits > 9)
            throw RedactError(ProjectBatesLedger::damagedMessage);
        previous = entry.last;
    }
}

int64_t decimalWidth(int64_t value) { return int64_t(std::to_string(value).size()); }

}  // namespace

ProjectBatesLedger ProjectBatesLedger::forCase(const UUID& caseID, const fs::path& dataRoot) {
    return ProjectBatesLedger{dataRoot / "BatesNumbers" / caseID.lowercaseString()};
}

ProjectBatesLedger::State ProjectBatesLedger::load() const {
    const fs::path path = directory / fileName;
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return State{};
        throw RedactError(statusMessage);
    }
    if (!S_ISREG(info.st_mode)) throw RedactError(notLocalMessage);
    State state = decode(PrivateFiles::read(path, fileLimit));
    checkInvariants(state);
    return state;
}

std::string ProjectBatesLedger::encode(const State& state) {
    json entries = json::array();
    for (const Entry& entry : state.entries)
        entries.push_back(json{{"fingerprint", entry.fingerprint},
                               {"first", entry.first},
                               {"last", entry.last},
                               {"digits", entry.digits},
                               {"prefix", entry.prefix},
                               {"suffix", entry.suffix}});
    return json{{"version", state.version}, {"entries", std::move(entries)}}.dump();
}

void ProjectBatesLedger::save(const State& state, std::stop_token stop) const {
    if (stop.stop_requested()) throw OperationCancelled();
    const std::string data = encode(state);
    if (int64_t(data.size()) > fileLimit) throw RedactError(tooLargeMessage);
    LocalStateFiles::write(data, directory / fileName);
}

ProjectBatesLedger::Proposal ProjectBatesLedger::nextNumbering() const {
    State state = load();
    if (state.entries.empty()) return Proposal{};
    const Entry& last = state.entries.back();
    return Proposal{last.last + 1, last.prefix, last.suffix, last.digits};
}

ProjectBatesLedger::Proposal ProjectBatesLedger::nextNumbering(const UUID& projectID, const fs::path& dataRoot) {
    return forCase(projectID, dataRoot).nextNumbering();
}

bool ProjectBatesLedger::Entry::matches(const std::string& label) const {
    const std::string text = unicode::nfc(label);
    const std::string head = unicode::nfc(prefix);
    const std::string tail = unicode::nfc(suffix);
    if (head.size() + tail.size() >= text.size()) return false;
    if (text.compare(0, head.size(), head) != 0) return false;
    if (text.compare(text.size() - tail.size(), tail.size(), tail) != 0) return false;
    const std::string run = text.substr(head.size(), text.size() - head.size() - tail.size());
    if (run.size() > 9) return false;
    int64_t value = 0;
    for (char c : run) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < first || value > last) return false;
    return int64_t(run.size()) == std::max(digits, decimalWidth(value));
}

}  // namespace velvane::core
