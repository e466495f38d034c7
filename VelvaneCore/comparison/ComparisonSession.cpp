#include "VelvaneCore/comparison/ComparisonSession.h"

#include <cmath>
#include <ctime>
#include <set>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace jf = jsonfields;
using nlohmann::json;

namespace {

void call(const ComparisonCheckpoint& c) {
    if (c) c();
}

[[noreturn]] void invalid() { throw RedactError(comparisonmessages::sessionInvalid); }

void require(bool condition) {
    if (!condition) invalid();
}

bool isFormat(const std::string& format) {
    const auto& list = ComparisonSource::supportedExtensions();
    return std::find(list.begin(), list.end(), format) != list.end();
}

void validateSource(const ComparisonSessionSource& s) {
    require(isPlainName(s.originalPath) && isLowerHexFingerprint(s.originalFingerprint) &&
            isLowerHexFingerprint(s.previewFingerprint) && isFormat(s.format) && s.pages >= 1 && s.pages <= 5000);
}

bool validRegion(const std::vector<double>& r) {
    if (r.size() != 4) return false;
    for (double v : r)
        if (!std::isfinite(v)) return false;
    return r[0] >= 0 && r[1] >= 0 && r[2] > 0 && r[3] > 0 && r[0] + r[2] <= 1.000000001 &&
           r[1] + r[3] <= 1.000000001;
}

void checkPageList(const std::vector<VisualPageDifference>& list, int64_t beforePages, int64_t afterPages,
                   bool allowManual, const ComparisonCheckpoint& checkpoint) {
    require(static_cast<int64_t>(list.size()) <= beforePages + afterPages);
    std::set<int64_t> seenBefore, seenAfter;
    for (const auto& entry : list) {
        call(checkpoint);
        const auto& pair = entry.pair;
        require(pair.before || pair.after);
        if (pair.before) require(*pair.before >= 0 && *pair.before < beforePages && seenBefore.insert(*pair.before).second);
        if (pair.after) require(*pair.after >= 0 && *pair.after < afterPages && seenAfter.insert(*pair.after).second);
        require(entry.regions.size() <= 16384);
        if (pair.before && pair.after) {
            require(pair.alignment == "exact" || pair.alignment == "ordered" ||
                    (allowManual && pair.alignment == "manual"));
            require(entry.kind == "changed" || entry.kind == "within-tolerance" || entry.kind == "same-preview");
            require(entry.kind != "same-preview" || pair.alignment == "exact");
        } else {
            bool unpaired = pair.alignment == "unpaired" && entry.kind == "unpaired";
            bool oneSided = pair.alignment == "one-sided" &&
                            ((entry.kind == "inserted" && pair.after) || (entry.kind == "deleted" && pair.before));
            require(unpaired || oneSided);
        }
        if (entry.changedPixels) {
            require(*entry.changedPixels >= 0 && entry.totalPixels && *entry.changedPixels <= *entry.totalPixels &&
                    *entry.totalPixels <= 4194304);
        } else if (entry.totalPixels) {
            require(*entry.totalPixels >= 0 && *entry.totalPixels <= 4194304);
        }
        for (const auto& region : entry.regions) require(validRegion(region));
    }
    require(static_cast<int64_t>(seenBefore.size()) == beforePages && static_cast<int64_t>(seenAfter.size()) == afterPages);
}

void checkPagesWithoutText(const std::vector<int64_t>& pages, int64_t count) {
    std::set<int64_t> seen;
    for (int64_t p : pages) require(p >= 0 && p < count && seen.insert(p).second);
}

int64_t validateText(const ComparisonSession& s, const ComparisonCheckpoint& checkpoint) {
    require(s.text && !s.visual && !s.pairedPages && s.text->version == 1);
    const auto& t = *s.text;
    require(t.beforeFingerprint == s.before.previewFingerprint && t.afterFingerprint == s.after.previewFingerprint &&
            t.beforePages == s.before.pages && t.afterPages == s.after.pages);
    require(t.differences.size() <= 100000);
    checkPagesWithoutText(t.beforePagesWithoutText, s.before.pages);
    checkPagesWithoutText(t.afterPagesWithoutText, s.after.pages);
    std::set<std::string> ids;
    int64_t textTotal = 0, unitTotal = 0;
    for (const auto& d : t.differences) {
        call(checkpoint);
        require(!d.id.empty() && d.id.size() <= 128 && ids.insert(d.id).second);
        require(d.beforeStart >= 0 && d.beforeStart <= 100000 && d.afterStart >= 0 && d.afterStart <= 100000);
        bool kindFits = (d.kind == "inserted" && d.before.empty() && !d.after.empty()) ||
                        (d.kind == "deleted" && !d.before.empty() && d.after.empty()) ||
                        (d.kind == "changed" && !d.before.empty() && !d.after.empty());
        require(kindFits);
        for (const auto* side : {&d.before, &d.after}) {
            const auto& source = side == &d.before ? s.before : s.after;
            ComparisonDocument::validateUnits(source.previewFingerprint, source.pages, *side, checkpoint);
            for (const auto& u : *side) textTotal += unicode::utf16Length(u.text);
            unitTotal += static_cast<int64_t>(side->size());
            require(textTotal <= 40000000 && unitTotal <= 200000);
        }
    }
    return static_cast<int64_t>(t.differences.size());
}

int64_t validateVisual(const ComparisonSession& s, const ComparisonCheckpoint& checkpoint) {
    require(s.visual && s.pairedPages && !s.text && s.visual->version == 1);
    const auto& v = *s.visual;
    require(v.beforeFingerprint == s.before.previewFingerprint && v.afterFingerprint == s.after.previewFingerprint &&
            v.beforePages == s.before.pages && v.afterPages == s.after.pages);
    require(v.maxEdge >= 256 && v.maxEdge <= 2048 && v.threshold >= 0 && v.threshold <= 64);
    checkPageList(v.pages, s.before.pages, s.after.pages, false, checkpoint);
    checkPageList(*s.pairedPages, s.before.pages, s.after.pages, true, checkpoint);
    int64_t count = 0;
    for (const auto& p : *s.pairedPages) count += p.kind != "same-preview";
    return count;
}

}  // namespace

bool isCanonicalTimestamp(const std::string& text) {
    double seconds = clock::parseISO8601(text);
    if (!std::isfinite(seconds)) return false;
    return clock::iso8601(seconds, false) == text;
}

std::string comparisonTimestampNow() {
    return clock::iso8601(std::floor(static_cast<double>(std::time(nullptr))), false);
}

bool isLowerCaseUUID(const std::string& text) {
    auto uuid = UUID::parse(text);
    return uuid && uuid->lowercaseString() == text;
}

bool isPlainName(const std::string& text) {
    if (text.empty() || text.size() > 32768 || !unicode::isValidUTF8(text)) return false;
    for (char32_t c : unicode::toUTF32(text))
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    return true;
}

ComparisonSessionSource ComparisonSessionSource::from(const ComparisonSource& source) {
    return {source.original.string(), source.originalFingerprint, source.format, source.pdfFingerprint, source.pages};
}

ComparisonSource ComparisonSessionSource::toComparisonSource(const std::filesystem::path& preview) const {
    ComparisonSource s;
    s.original = originalPath;
    s.originalFingerprint = originalFingerprint;
    s.format = format;
    s.pdf = preview;
    s.pdfFingerprint = previewFingerprint;
    s.pages = pages;
    return s;
}

json ComparisonSessionSource::toJSON() const {
    return json{{"originalPath", originalPath}, {"originalFingerprint", originalFingerprint}, {"format", format},
                {"previewFingerprint", previewFingerprint}, {"pages", pages}};
}

ComparisonSessionSource ComparisonSessionSource::fromJSON(const json& v) {
    return {jf::requireString(v, "originalPath"), jf::requireString(v, "originalFingerprint"),
            jf::requireString(v, "format"), jf::requireString(v, "previewFingerprint"), jf::requireInt(v, "pages")};
}

namespace {

ComparisonSession newSession(const char* mode, const ComparisonSource& before, const ComparisonSource& after) {
    ComparisonSession s;
    s.id = UUID::random().lowercaseString();
    s.createdAt = s.updatedAt = comparisonTimestampNow();
    s.mode = mode;
    s.before = ComparisonSessionSource::from(before);
    s.after = ComparisonSessionSource::from(after);
    return s;
}

}  // namespace

ComparisonSession ComparisonSession::makeTextSession(const ComparisonSource& before, const ComparisonSource& after,
                                                     const ComparisonNavigation& navigation) {
    ComparisonSession s = newSession("text", before, after);
    s.text = navigation.result;
    s.selectedIndex = navigation.selectedIndex;
    s.beforePage = navigation.beforePage;
    s.afterPage = navigation.afterPage;
    return s;
}

ComparisonSession ComparisonSession::makeVisualSession(const ComparisonSource& before, const ComparisonSource& after,
                                                       const VisualComparisonNavigation& navigation) {
    ComparisonSession s = newSession("visual", before, after);
    s.visual = navigation.result;
    s.pairedPages = navigation.pages;
    s.selectedIndex = navigation.selectedIndex;
    s.beforePage = navigation.beforePage;
    s.afterPage = navigation.afterPage;
    return s;
}

void ComparisonSession::validate(const ComparisonCheckpoint& checkpoint) const {
    call(checkpoint);
    require(version == 1);
    require(isLowerCaseUUID(id));
    require(revision >= 0 && revision <= maximumRevision);
    require(isCanonicalTimestamp(createdAt) && isCanonicalTimestamp(updatedAt));
    validateSource(before);
    validateSource(after);
    if (beforePage) require(*beforePage >= 0 && *beforePage < before.pages);
    if (afterPage) require(*afterPage >= 0 && *afterPage < after.pages);
    int64_t count = 0;
    if (mode == "text")
        count = validateText(*this, checkpoint);
    else if (mode == "visual")
        count = validateVisual(*this, checkpoint);
    else
        invalid();
    if (selectedIndex) require(count > 0 && *selectedIndex >= 0 && *selectedIndex < count);
}

json ComparisonSession::toJSON() const {
    json out = json::object();
    out["version"] = version;
    out["id"] = id;
    out["createdAt"] = createdAt;
    out["mode"] = mode;
    out["revision"] = revision;
    out["updatedAt"] = updatedAt;
    out["before"] = before.toJSON();
    out["after"] = after.toJSON();
    if (text) out["text"] = text->toJSON();
    if (visual) out["visual"] = visual->toJSON();
    if (pairedPages) {
        json list = json::array();
        for (const auto& p : *pairedPages) list.push_back(p.toJSON());
        out["pairedPages"] = std::move(list);
    }
    jf::putOptional(out, "selectedIndex", selectedIndex);
    jf::putOptional(out, "beforePage", beforePage);
    jf::putOptional(out, "afterPage", afterPage);
    return out;
}

ComparisonSession ComparisonSession::fromJSON(const json& v) {
    ComparisonSession s;
    s.version = jf::requireInt(v, "version");
    s.id = jf::requireString(v, "id");
    s.createdAt = jf::requireString(v, "createdAt");
    s.mode = jf::requireString(v, "mode");
    s.revision = jf::requireInt(v, "revision");
    s.updatedAt = jf::requireString(v, "updatedAt");
    s.before = ComparisonSessionSource::fromJSON(jf::require(v, "before"));
    s.after = ComparisonSessionSource::fromJSON(jf::require(v, "after"));
    auto present = [&](const char* key) -> const json* {
        auto it = v.find(key);
        return it == v.end() || it->is_null() ? nullptr : &*it;
    };
    if (const json* t = present("text")) s.text = DocumentComparisonResult::fromJSON(*t);
    if (const json* t = present("visual")) s.visual = VisualComparisonResult::fromJSON(*t);
    if (const json* t = present("pairedPages")) {
        if (!t->is_array()) throw JSONFieldError("pairedPages: expected an array");
        s.pairedPages.emplace();
        for (const auto& p : *t) s.pairedPages->push_back(VisualPageDifference::fromJSON(p));
    }
    s.selectedIndex = jf::optionalInt(v, "selectedIndex");
    s.beforePage = jf::optionalInt(v, "beforePage");
    s.afterPage = jf::optionalInt(v, "afterPage");
    return s;
}

ComparisonNavigation ComparisonSession::textNavigation() const {
    validate();
    if (!text) throw RedactError("此紀錄不是文字比較。");
    ComparisonNavigation navigation(*text);
    navigation.selectedIndex = selectedIndex;
    navigation.beforePage = beforePage;
    navigation.afterPage = afterPage;
    return navigation;
}

VisualComparisonNavigation ComparisonSession::visualNavigation() const {
    validate();
    if (!visual || !pairedPages) throw RedactError("此紀錄不是外觀比較。");
    return VisualComparisonNavigation(*visual, *pairedPages, selectedIndex, beforePage, afterPage);
}

}  // namespace velvane::core
