#include "VelvaneCore/output/WorkspaceExportRecord.h"

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/output/RecordJSON.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;
using recordjson::requireArray;

namespace {

bool hex64(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

WorkspaceExportRecord::Page::Page(const PDFPageArrangement::Item& item)
    : sourcePage(item.sourcePage), clockwiseDegrees(item.clockwiseDegrees) {
    if (item.copied) {
        occurrence = item.copied->occurrence;
        snapshot = item.copied->snapshot;
    }
}

void WorkspaceExportRecord::validate() const {
    const RedactError invalid("拆分文件的來源紀錄無效。");
    if (version != 1 || !UUID::parse(id) || !hex64(sourceHash) || revision < 0 || proof.empty() || mode != "permanent")
        throw invalid;
    if (outputs.empty() || outputs.size() > 2 || (outputs.size() == 2 && outputs[0].name == outputs[1].name))
        throw invalid;
    for (const auto& output : outputs) {
        if ((output.name != selectedName && output.name != remainingName) || !hex64(output.hash)) throw invalid;
        if (output.pages.empty() || output.pages.size() > 100000) throw invalid;
        for (const auto& page : output.pages) {
            if (page.sourcePage < -1000000 || page.sourcePage > 99999) throw invalid;
            if (page.clockwiseDegrees != 0 && page.clockwiseDegrees != 90 && page.clockwiseDegrees != 180 &&
                page.clockwiseDegrees != 270)
                throw invalid;
            if ((page.occurrence || page.snapshot) &&
                (page.sourcePage >= 0 || !page.occurrence || !UUID::parse(*page.occurrence) || !page.snapshot ||
                 !hex64(*page.snapshot)))
                throw invalid;
        }
    }
}

json WorkspaceExportRecord::toJSON() const {
    json list = json::array();
    for (const auto& output : outputs) {
        json pages = json::array();
        for (const auto& page : output.pages) {
            json p{{"sourcePage", page.sourcePage}, {"clockwiseDegrees", page.clockwiseDegrees}};
            putOptional(p, "occurrence", page.occurrence);
            putOptional(p, "snapshot", page.snapshot);
            pages.push_back(p);
        }
        list.push_back({{"name", output.name}, {"hash", output.hash}, {"pages", pages}});
    }
    return json{{"version", version}, {"id", id},         {"createdAt", createdAt}, {"source", source},
                {"sourceHash", sourceHash}, {"revision", revision}, {"proof", proof}, {"mode", mode},
                {"folder", folder}, {"published", published}, {"outputs", list}};
}

WorkspaceExportRecord WorkspaceExportRecord::fromJSON(const json& value) {
    if (!value.is_object()) throw JSONFieldError("not an object");
    WorkspaceExportRecord record;
    record.version = requireInt(value, "version");
    record.id = requireString(value, "id");
    record.createdAt = requireString(value, "createdAt");
    record.source = requireString(value, "source");
    record.sourceHash = requireString(value, "sourceHash");
    record.revision = requireInt(value, "revision");
    record.proof = requireString(value, "proof");
    record.mode = requireString(value, "mode");
    record.folder = requireString(value, "folder");
    record.published = requireBool(value, "published");
    for (const auto& o : requireArray(value, "outputs")) {
        Output output;
        output.name = requireString(o, "name");
        output.hash = requireString(o, "hash");
        for (const auto& p : requireArray(o, "pages")) {
            Page page;
            page.sourcePage = requireInt(p, "sourcePage");
            page.clockwiseDegrees = requireInt(p, "clockwiseDegrees");
            page.occurrence = optionalString(p, "occurrence");
            page.snapshot = optionalString(p, "snapshot");
            output.pages.push_back(std::move(page));
        }
        record.outputs.push_back(std::move(output));
    }
    return record;
}

}  // namespace velvane::core
