#include "pdf-pages/annotations/AnnotationIndex.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <set>

#include "VelvaneCore/platform/Unicode.h"
#include "pdf-pages/ToolSupport.h"
#include "pdf-pages/annotations/AnnotationText.h"

namespace velvane::pdfpages {

namespace {

constexpr size_t kMaxPages = 100'000;
constexpr size_t kMaxAnnotationsPerPage = 100'000;
constexpr size_t kMaxEntries = 20'000;
constexpr size_t kTextBudget = 4'194'304;
constexpr const char* kRichTextWarning = "富文字內容無法完整讀取，請查看原文件。";

struct Entry {
    QPDFObjectHandle annotation;
    int page = 0;
    int index = 0;
    std::string id;
    std::string kind;
};

// Collects a stream's stored bytes, refusing more than the text limit.
class AnnotationTextBuffer : public Pipeline {
public:
    AnnotationTextBuffer() : Pipeline("annotation rich text", nullptr) {}
    void write(unsigned char const* data, size_t length) override {
        if (length > kAnnotationTextLimit - bytes.size()) {
            overflow = true;
            throw AnnotationTextTooLarge();
        }
        bytes.append(reinterpret_cast<const char*>(data), length);
    }
    void finish() override {}

    std::string bytes;
    bool overflow = false;
};

class IndexBuilder {
public:
    explicit IndexBuilder(std::vector<Entry> entries) : entries_(std::move(entries)) {
        for (const Entry& entry : entries_) {
            if (!entry.annotation.isIndirect()) continue;
            QPDFObjGen og = entry.annotation.getObjGen();
            if (!objects_.emplace(og, entry.id).second) duplicates_.insert(og);
        }
    }

    nlohmann::json items() {
        nlohmann::json items = nlohmann::json::array();
        for (const Entry& entry : entries_) items.push_back(item(entry));
        return items;
    }

private:
    void spend(size_t bytes) {
        budget_ += bytes;
        if (bytes > kAnnotationTextLimit || budget_ > kTextBudget) throw AnnotationTextTooLarge();
    }

    std::string keyText(QPDFObjectHandle dictionary, const char* key) {
        QPDFObjectHandle value = dictionary.getKey(key);
        std::string text = value.isString() ? value.getUTF8Value() : std::string();
        spend(text.size());
        return core::unicode::isValidUTF8(text) ? text : std::string();
    }

    nlohmann::json item(const Entry& entry) {
        QPDFObjectHandle a = entry.annotation;
        nlohmann::json item;
        item["id"] = entry.id;
        item["page"] = entry.page;
        item["kind"] = entry.kind;
        item["rect"] = rect(a.getKey("/Rect"));
        thread(entry, item);
        QPDFObjectHandle flags = a.getKey("/F");
        item["hidden"] = flags.isInteger() && (flags.getIntValue() & 35) != 0;
        item["text"] = keyText(a, "/Contents");
        item["textWarning"] = nullptr;
        QPDFObjectHandle rich = a.getKey("/RC");
        if (item["text"].get_ref<const std::string&>().empty() && !rich.isNull()) {
            std::optional<std::string> plain;
            if (std::optional<std::string> bytes = richTextBytes(rich)) {
                spend(bytes->size());
                plain = plainTextFromRichText(*bytes);
            }
            if (plain) {
                item["text"] = *plain;
            } else {
                item["textWarning"] = kRichTextWarning;
            }
        }
        item["author"] = keyText(a, "/T");
        item["subject"] = keyText(a, "/Subj");
        item["modified"] = keyText(a, "/M");
        return item;
    }

    static nlohmann::json rect(QPDFObjectHandle value) {
        nlohmann::json numbers = nlohmann::json::array();
        if (!value.isArray() || value.getArrayNItems() != 4) return numbers;
        double v[4];
        for (int i = 0; i < 4; ++i) {
            QPDFObjectHandle n = value.getArrayItem(i);
            if (!n.isNumber()) return nlohmann::json::array();
            v[i] = n.getNumericValue();
            if (!std::isfinite(v[i]) || std::fabs(v[i]) > 1e9) return nlohmann::json::array();
            if (n.isInteger()) {
                numbers.push_back(n.getIntValue());
            } else {
                numbers.push_back(v[i]);
            }
        }
        if (!(v[2] > v[0] && v[3] > v[1])) return nlohmann::json::array();
        return numbers;
    }

    void thread(const Entry& entry, nlohmann::json& item) const {
        QPDFObjectHandle annotation = entry.annotation;
        item["replyTo"] = nullptr;
        item["brokenReply"] = false;
        item["relationship"] = nullptr;
        QPDFObjectHandle target = annotation.getKey("/IRT");
        if (target.isNull()) return;
        QPDFObjectHandle type = annotation.getKey("/RT");
        std::string relationship = "unknown";
        if (type.isName() && type.getName() == "/Group") {
            relationship = "group";
        } else if (type.isNull() || (type.isName() && type.getName() == "/R")) {
            relationship = "reply";
        }
        item["relationship"] = relationship;
        bool broken = !target.isIndirect() || relationship == "unknown";
        std::string targetId;
        if (!broken) {
            auto found = objects_.find(target.getObjGen());
            broken = found == objects_.end() || duplicates_.count(target.getObjGen()) != 0 || found->second == entry.id;
            if (!broken) targetId = found->second;
        }
        if (!broken && relationship == "group" && !target.getKey("/IRT").isNull()) broken = true;
        if (broken) {
            item["brokenReply"] = true;
        } else {
            item["replyTo"] = targetId;
        }
    }

    // The bytes of /RC, or nullopt when they cannot be read (the item then carries the warning).
    std::optional<std::string> richTextBytes(QPDFObjectHandle rich) {
        if (rich.isString()) return rich.getUTF8Value();
        if (!rich.isStream()) return std::nullopt;
        QPDFObjectHandle dict = rich.getDict();
        QPDFObjectHandle filter = single(dict.getKey("/Filter"));
        QPDFObjectHandle parameters = single(dict.getKey("/DecodeParms"));
        bool flate = filter.isName() && filter.getName() == "/FlateDecode";
        if (!(filter.isNull() || flate) || !parameters.isNull()) return std::nullopt;
        AnnotationTextBuffer buffer;
        bool filtered = false;
        bool copied = rich.pipeStreamData(&buffer, &filtered, 0, qpdf_dl_none, true, false);
        if (buffer.overflow) throw AnnotationTextTooLarge();
        if (!copied) return std::nullopt;
        if (!flate) return std::move(buffer.bytes);
        return inflate(buffer.bytes);
    }

    static QPDFObjectHandle single(QPDFObjectHandle value) {
        if (value.isArray() && value.getArrayNItems() == 1) return value.getArrayItem(0);
        return value;
    }

    static std::optional<std::string> inflate(const std::string& stored) {
        std::string out(kAnnotationTextLimit + 1, '\0');
        uLongf outLength = out.size();
        uLong inLength = stored.size();
        int result = uncompress2(reinterpret_cast<Bytef*>(out.data()), &outLength,
                                 reinterpret_cast<const Bytef*>(stored.data()), &inLength);
        if (result == Z_BUF_ERROR) throw AnnotationTextTooLarge();
        if (result != Z_OK || inLength != stored.size()) return std::nullopt;
        if (outLength > kAnnotationTextLimit) throw AnnotationTextTooLarge();
        out.resize(outLength);
        return out;
    }

    std::vector<Entry> entries_;
    std::map<QPDFObjGen, std::string> objects_;
    std::set<QPDFObjGen> duplicates_;
    size_t budget_ = 0;
};

}  // namespace

int annotationIndex(const std::string& path, std::string& output) {
    std::unique_ptr<QPDF> pdf = openPDF(path);
    if (pdf->isEncrypted()) return kEncryptedOrSigned;
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*pdf).getAllPages();
    if (pages.size() > kMaxPages) return kFailure;
    std::vector<Entry> entries;
    for (size_t p = 0; p < pages.size(); ++p) {
        std::vector<QPDFAnnotationObjectHelper> annotations = pages[p].getAnnotations();
        if (annotations.size() > kMaxAnnotationsPerPage) return kFailure;
        for (size_t i = 0; i < annotations.size(); ++i) {
            std::string subtype = annotations[i].getSubtype();
            if (subtype == "/Link" || subtype == "/Widget" || subtype == "/Popup") continue;
            if (entries.size() >= kMaxEntries) return kFailure;
            std::string id = decimalText((long long)p) + ":" + decimalText((long long)i);
            entries.push_back({annotations[i].getObjectHandle(), int(p), int(i), id, subtype.empty() ? subtype : subtype.substr(1)});
        }
    }
    IndexBuilder builder(std::move(entries));
    nlohmann::json index = {{"pages", pages.size()}, {"items", builder.items()}};
    try {
        output = index.dump();
    } catch (const nlohmann::json::exception&) {
        return kFailure;
    }
    return kSuccess;
}

}  // namespace velvane::pdfpages
