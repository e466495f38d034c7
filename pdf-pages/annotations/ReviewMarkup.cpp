#include "pdf-pages/annotations/ReviewMarkup.h"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/platform/Unicode.h"
#include "pdf-pages/SignaturePolicy.h"
#include "pdf-pages/annotations/MarkupNumbers.h"
#include "pdf-pages/annotations/MarkupText.h"
#include "pdf-pages/annotations/ReviewMarkupAppearance.h"
#include "pdf-pages/annotations/SourceAnnotations.h"

namespace velvane::pdfpages {

namespace {

using nlohmann::json;

constexpr size_t kMarkupRequestLimit = 2'097'152;
constexpr size_t kMaxEntries = 5'000;
constexpr size_t kMaxAnnotsPerPage = 100'000;
constexpr double kLimit = 1e9;
constexpr double kTolerance = 0.00001;
constexpr const char* kNamePrefix = "Ostrell:";

// Refusal of the request (status 33).
struct Refused {};

void require(bool condition) {
    if (!condition) throw Refused();
}

bool absent(const json& item, const char* key) {
    auto it = item.find(key);
    return it == item.end() || it->is_null();
}

const json& member(const json& item, const char* key) {
    static const json null;
    auto it = item.find(key);
    return it == item.end() ? null : *it;
}

std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
}

struct Kind {
    const char* name;
    const char* subtype;
    bool textMarkup;
};
constexpr Kind kKinds[] = {
    {"highlight", "/Highlight", true}, {"underline", "/Underline", true}, {"strikeout", "/StrikeOut", true},
    {"note", "/Text", false},          {"rectangle", "/Square", false},   {"ink", "/Ink", false},
    {"stamp", "/Stamp", false},
};

const Kind* kindOf(const json& item) {
    const json& kind = member(item, "kind");
    if (!kind.is_string()) return nullptr;
    for (const Kind& k : kKinds) {
        if (kind == k.name) return &k;
    }
    return nullptr;
}

bool optionalText(const json& item, const char* key, MarkupTextRule rule) {
    return absent(item, key) || isMarkupText(item[key], rule);
}

bool validStrokes(const json& strokes, const std::vector<double>& rect, double width) {
    if (!strokes.is_array() || strokes.empty() || strokes.size() > 128) return false;
    size_t total = 0;
    double inset = width / 2;
    for (const json& stroke : strokes) {
        if (!stroke.is_array() || stroke.size() < 2 || stroke.size() % 2 != 0) return false;
        total += stroke.size();
        if (total > 16'384) return false;
        for (size_t i = 0; i < stroke.size(); ++i) {
            if (!isMarkupNumber(stroke[i])) return false;
            double v = stroke[i].get<double>();
            double low = (i % 2 == 0 ? rect[0] : rect[1]) + inset, high = (i % 2 == 0 ? rect[2] : rect[3]) - inset;
            if (v < low || v > high) return false;
        }
    }
    return true;
}

// The quadrilateral's points P0..P3 (upper-left, upper-right, lower-left, lower-right).
std::vector<double> quadrilateral(const json& item, const std::vector<double>& rect, const Kind& kind, double width) {
    if (absent(item, "quad")) return {rect[0], rect[3], rect[2], rect[3], rect[0], rect[1], rect[2], rect[1]};
    require(isMarkupNumberArray(item["quad"], 8));
    std::vector<double> q = markupNumbers(item["quad"]);
    double minX = kLimit, minY = kLimit, maxX = -kLimit, maxY = -kLimit;
    for (size_t i = 0; i < 8; i += 2) {
        require(std::fabs(q[i]) <= kLimit && std::fabs(q[i + 1]) <= kLimit);
        minX = std::min(minX, q[i]), maxX = std::max(maxX, q[i]);
        minY = std::min(minY, q[i + 1]), maxY = std::max(maxY, q[i + 1]);
    }
    require(std::fabs(minX - rect[0]) <= kTolerance && std::fabs(minY - rect[1]) <= kTolerance &&
            std::fabs(maxX - rect[2]) <= kTolerance && std::fabs(maxY - rect[3]) <= kTolerance);
    // The outline P0 -> P1 -> P3 -> P2 must turn the same way at every corner.
    const size_t order[4] = {0, 2, 6, 4};
    int sign = 0;
    for (size_t k = 0; k < 4; ++k) {
        size_t a = order[k], b = order[(k + 1) % 4], c = order[(k + 2) % 4];
        double cross = (q[b] - q[a]) * (q[c + 1] - q[b + 1]) - (q[b + 1] - q[a + 1]) * (q[c] - q[b]);
        require(std::fabs(cross) >= 0.00000001);
        int s = cross > 0 ? 1 : -1;
        require(sign == 0 || s == sign);
        sign = s;
    }
    double height = std::min({markupDistance(q, 0, 4, 6), markupDistance(q, 2, 4, 6), markupDistance(q, 4, 0, 2),
                              markupDistance(q, 6, 0, 2)});
    require(height >= 0.01);
    require(std::string(kind.name) == "highlight" || width <= height);
    return q;
}

std::string textMarkupDrawing(const Kind& kind, const std::vector<double>& q, const std::vector<double>& rect,
                              const std::vector<double>& color, double width) {
    double x0 = rect[0], y0 = rect[1];
    MarkupTokens t;
    auto outline = [&] {
        t.op(markupRelativePointText(q, 0, x0, y0)).op("m").op(markupRelativePointText(q, 2, x0, y0)).op("l");
        t.op(markupRelativePointText(q, 6, x0, y0)).op("l").op(markupRelativePointText(q, 4, x0, y0)).op("l").op("h");
    };
    if (std::string(kind.name) == "highlight") {
        t.n(color[0]).n(color[1]).n(color[2]).op("rg");
        outline();
        t.op("f");
        return t.text;
    }
    outline();
    t.op("W").op("n").n(color[0]).n(color[1]).n(color[2]).op("RG").n(width).op("w").op("0").op("J");
    double ax, ay, bx, by;
    if (std::string(kind.name) == "underline") {
        double dx = q[6] - q[4], dy = q[7] - q[5], length = std::hypot(dx, dy);
        double nx = -dy / length, ny = dx / length;
        if (nx * ((q[0] + q[2]) - (q[4] + q[6])) + ny * ((q[1] + q[3]) - (q[5] + q[7])) < 0) nx = -nx, ny = -ny;
        ax = q[4] + width / 2 * nx, ay = q[5] + width / 2 * ny;
        bx = q[6] + width / 2 * nx, by = q[7] + width / 2 * ny;
    } else {
        ax = (q[0] + q[4]) / 2, ay = (q[1] + q[5]) / 2;
        bx = (q[2] + q[6]) / 2, by = (q[3] + q[7]) / 2;
    }
    t.op(markupPointText(ax - x0, ay - y0)).op("m").op(markupPointText(bx - x0, by - y0)).op("l").op("S");
    return t.text;
}

bool insideBox(QPDFPageObjectHelper& page, const std::vector<double>& rect) {
    QPDFObjectHandle media = page.getAttribute("/MediaBox", false);
    QPDFObjectHandle crop = page.getAttribute("/CropBox", false);
    if (crop.isNull()) crop = media;
    for (QPDFObjectHandle box : {media, crop}) {
        if (!box.isRectangle()) return false;
        QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
        if (rect[0] < r.llx || rect[1] < r.lly || rect[2] > r.urx || rect[3] > r.ury) return false;
    }
    return true;
}

class MarkupRun {
public:
    MarkupRun(QPDF& pdf, const json& request) : pdf_(pdf), request_(request) {}

    int run(const CommandCall& call) {
        pages_ = QPDFPageDocumentHelper(pdf_).getAllPages();
        require(!pages_.empty());
        scanAnnotations();
        checkReplies();
        refuseCycles();
        SourceEditCounts counts = applySourceAnnotationEdits(pdf_, edits());
        for (const json& item : request_["items"]) addItem(item);
        linkReplies();
        bool proofDue = !edits().empty() || !links_.empty();
        json result = {{"pages", pages_.size()},
                       {"added", request_["items"].size()},
                       {"retained", sourceCount_ - counts.removed}};
        if (proofDue) {
            result["sourceChanged"] = counts.changed;
            result["sourceRemoved"] = counts.removed;
            result["sourceProof"] = sourceAnnotationProof(pdf_);
        }
        if (!links_.empty()) result["replies"] = links_.size();
        if (call.writes()) {
            writePDF(pdf_, call.outputPath());
            if (proofDue) {
                std::unique_ptr<QPDF> written = openPDF(call.outputPath());
                require(sourceAnnotationProof(*written) == result["sourceProof"].get<std::string>());
            }
        }
        call.output = result.dump();
        return kSuccess;
    }

private:
    const json& edits() const {
        static const json none = json::array();
        return absent(request_, "sourceEdits") ? none : request_["sourceEdits"];
    }

    void scanAnnotations() {
        for (QPDFPageObjectHelper& page : pages_) {
            QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
            if (annots.isNull()) continue;
            require(annots.isArray() && size_t(annots.getArrayNItems()) <= kMaxAnnotsPerPage);
            for (QPDFObjectHandle annotation : annots.getArrayAsVector()) {
                require(annotation.isDictionary());
                QPDFObjectHandle name = annotation.getKey("/NM");
                if (name.isString()) taken_.insert(asciiLower(name.getUTF8Value()));
            }
            sourceCount_ += size_t(annots.getArrayNItems());
        }
    }

    void checkReplies() {
        const json& items = request_["items"];
        bool anyReply = std::any_of(items.begin(), items.end(),
                                    [](const json& item) { return item.is_object() && !absent(item, "replyTo"); });
        if (!anyReply) return;
        inventory_ = sourceAnnotationInventory(pages_);
        for (const json& item : items) {
            require(item.is_object());
            if (absent(item, "replyTo")) continue;
            const json& reply = item["replyTo"];
            require(reply.is_string() && member(item, "id").is_string() && member(item, "kind") == "note");
            const std::string& target = reply.get_ref<const std::string&>();
            require(!target.empty() && target.size() <= 64);
            for (char c : target) require(c >= 33 && c <= 126);
            links_["new:" + asciiLower(item["id"].get<std::string>())] = target;
            if (target.rfind("source:", 0) == 0) {
                checkSourceTarget(target);
            } else {
                require(target.rfind("new:", 0) == 0);
            }
        }
    }

    void checkSourceTarget(const std::string& target) {
        std::string key = target.substr(7);
        auto entry = std::find_if(inventory_.begin(), inventory_.end(), [&](const auto& e) { return e.key == key; });
        require(entry != inventory_.end());
        QPDFObjectHandle annotation = entry->annotation;
        QPDFObjectHandle subtype = annotation.getKey("/Subtype");
        require(annotation.isIndirect() && subtype.isName());
        std::string name = subtype.getName();
        require(name != "/Widget" && name != "/Link" && name != "/Popup");
        size_t same = std::count_if(inventory_.begin(), inventory_.end(),
                                    [&](const auto& e) { return e.annotation.isSameObjectAs(annotation); });
        require(same == 1);
        for (const json& edit : edits()) {
            if (!edit.is_object() || member(edit, "id") != key) continue;
            const json& deleted = member(edit, "deleted");
            bool removes = (deleted.is_boolean() && deleted.get<bool>()) || (deleted.is_number() && deleted != 0);
            require(!removes);
        }
        ends_[target] = annotation;
    }

    void refuseCycles() {
        std::set<std::string> covered;
        for (const auto& [start, ignored] : links_) {
            std::set<std::string> walk;
            std::string current = start;
            while (links_.count(current) && !covered.count(current)) {
                require(walk.insert(current).second);
                current = links_[current];
            }
            covered.insert(walk.begin(), walk.end());
        }
    }

    void addItem(const json& item) {
        require(item.is_object());
        const Kind* kind = kindOf(item);
        const json& id = member(item, "id");
        require(id.is_string() && id.get_ref<const std::string&>().size() == 36 && core::UUID::parse(id.get<std::string>()));
        require(kind && isMarkupNumber(member(item, "page")) && isMarkupNumber(member(item, "opacity")) &&
                isMarkupNumber(member(item, "width")) && isMarkupNumberArray(member(item, "rect"), 4) &&
                isMarkupNumberArray(member(item, "color"), 3));
        double page = item["page"].get<double>(), opacity = item["opacity"].get<double>();
        double width = item["width"].get<double>();
        require(page == std::floor(page) && page >= 0 && page < double(pages_.size()));
        require(opacity > 0 && opacity <= 1 && width >= 0.25 && width <= 12);
        std::vector<double> rect = markupNumbers(item["rect"]), color = markupNumbers(item["color"]);
        for (double v : rect) require(std::fabs(v) <= kLimit);
        for (double v : color) require(v >= 0 && v <= 1);
        double w = rect[2] - rect[0], h = rect[3] - rect[1];
        require(w >= 0.01 && h >= 0.01);
        bool lineKind = kind->textMarkup && std::string(kind->name) != "highlight";
        require(!(lineKind && absent(item, "quad")) || width <= h);
        require(validateReviewMarkup(item, w, h));
        std::vector<double> quad = quadrilateral(item, rect, *kind, width);
        std::string name = kNamePrefix + asciiLower(id.get<std::string>());
        require(taken_.insert(asciiLower(name)).second);
        QPDFPageObjectHelper& target = pages_[size_t(page)];
        require(insideBox(target, rect));

        std::string content = kind->textMarkup ? textMarkupDrawing(*kind, quad, rect, color, width) : reviewMarkupBody(item);
        bool custom = std::string(kind->name) == "stamp" && item["stamp"] == "custom";
        if (custom) {
            // The picture fills the whole box.
            content += " " + MarkupTokens().op("q").n(w).op("0").op("0").n(h).op("0").op("0").op("cm")
                                 .op("/StampInk").op("Do").op("Q").text;
        }
        QPDFObjectHandle appearance = appearanceStream(*kind, item, content, w, h, opacity, custom);
        QPDFObjectHandle annotation = pdf_.makeIndirectObject(QPDFObjectHandle::parse(
            std::string("<< /Type /Annot /Subtype ") + kind->subtype + " /F 4 /CA " + markupNumberText(opacity) +
            " /BS << /W " + markupNumberText(width) + " >> /AP << >> >>"));
        ends_["new:" + asciiLower(id.get<std::string>())] = annotation;
        annotation.replaceKey("/NM", QPDFObjectHandle::newString(name));
        annotation.replaceKey("/P", target.getObjectHandle());
        annotation.replaceKey("/Rect", markupNumberArray(rect));
        annotation.replaceKey("/C", markupNumberArray(color));
        if (kind->textMarkup) annotation.replaceKey("/QuadPoints", markupNumberArray(quad));
        if (!absent(item, "contents")) {
            annotation.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString(item["contents"].get<std::string>()));
        }
        if (!absent(item, "author")) {
            annotation.replaceKey("/T", QPDFObjectHandle::newUnicodeString(item["author"].get<std::string>()));
        }
        if (std::string(kind->name) == "note") annotation.replaceKey("/Name", QPDFObjectHandle::newName("/Note"));
        if (custom) annotation.replaceKey("/Subj", QPDFObjectHandle::newUnicodeString(item["stampText"].get<std::string>()));
        if (std::string(kind->name) == "stamp") {
            annotation.replaceKey("/Name", QPDFObjectHandle::newName("/" + *reviewStampName(item["stamp"].get<std::string>())));
        }
        if (std::string(kind->name) == "ink") {
            QPDFObjectHandle inkList = QPDFObjectHandle::newArray();
            for (const json& stroke : item["strokes"]) inkList.appendItem(markupNumberArray(markupNumbers(stroke)));
            annotation.replaceKey("/InkList", inkList);
        }
        annotation.getKey("/AP").replaceKey("/N", appearance);

        QPDFObjectHandle page_ = target.getObjectHandle();
        QPDFObjectHandle annots = page_.getKey("/Annots");
        QPDFObjectHandle copy = annots.isArray() ? annots.shallowCopy() : QPDFObjectHandle::newArray();
        copy.appendItem(annotation);
        page_.replaceKey("/Annots", copy);
    }

    QPDFObjectHandle appearanceStream(const Kind& kind, const json& item, const std::string& content, double w, double h,
                                      double opacity, bool custom) {
        QPDFObjectHandle stream = pdf_.newStream("q /Mark gs " + content + " Q\n");
        std::string blend = std::string(kind.name) == "highlight" ? "/Multiply" : "/Normal";
        std::string resources = "<< /ExtGState << /Mark << /ca " + markupNumberText(opacity) + " /CA " +
                                markupNumberText(opacity) + " /BM " + blend + " >> >>";
        if (std::string(kind.name) == "stamp" && !custom) {
            resources += " /Font << /FStamp << /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold >> >>";
        }
        resources += " >>";
        QPDFObjectHandle dict = stream.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        dict.replaceKey("/BBox", markupNumberArray({0, 0, w, h}));
        QPDFObjectHandle parsed = QPDFObjectHandle::parse(resources);
        if (custom) {
            QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
            xobjects.replaceKey("/StampInk", customStampImage(pdf_, item, w, h));
            parsed.replaceKey("/XObject", xobjects);
        }
        dict.replaceKey("/Resources", parsed);
        return stream;
    }

    void linkReplies() {
        for (const auto& [key, target] : links_) {
            auto from = ends_.find(key);
            auto to = ends_.find(target);
            require(from != ends_.end() && to != ends_.end());
            from->second.replaceKey("/IRT", to->second);
            from->second.replaceKey("/RT", QPDFObjectHandle::newName("/R"));
        }
    }

    QPDF& pdf_;
    const json& request_;
    std::vector<QPDFPageObjectHelper> pages_;
    std::vector<SourceAnnotationEntry> inventory_;
    std::set<std::string> taken_;
    std::map<std::string, std::string> links_;
    std::map<std::string, QPDFObjectHandle> ends_;
    size_t sourceCount_ = 0;
};

}  // namespace

bool validateReviewMarkup(const json& item, double w, double h) {
    if (!optionalText(item, "contents", {4000, true, false}) || !optionalText(item, "author", {128, false, false}) ||
        !optionalText(item, "stampText", {40, false, false})) {
        return false;
    }
    const Kind* kind = kindOf(item);
    if (!kind) return false;
    std::string name = kind->name;
    if (!kind->textMarkup && !absent(item, "quad")) return false;
    if (name == "note" && (absent(item, "contents") || std::fabs(w - 24) > kTolerance || std::fabs(h - 24) > kTolerance)) {
        return false;
    }
    double width = member(item, "width").get<double>();
    if (name == "rectangle" && width > std::min(w, h)) return false;
    if (name == "stamp") {
        const json& stamp = member(item, "stamp");
        if (!stamp.is_string() || !reviewStampName(stamp.get<std::string>()) || w < 48 || h < 18) return false;
        bool custom = stamp == "custom";
        if (custom == absent(item, "stampText")) return false;
        if (custom) {
            const std::string& text = item["stampText"].get_ref<const std::string&>();
            if (text.find("\u2028") != std::string::npos || text.find("\u2029") != std::string::npos) return false;
        }
    } else if (!absent(item, "stamp") || !absent(item, "stampText")) {
        return false;
    }
    if (name == "ink") return validStrokes(member(item, "strokes"), markupNumbers(item["rect"]), width);
    return absent(item, "strokes");
}

int markupPDF(const CommandCall& call) {
    std::optional<std::string> text = call.input.readAll(kMarkupRequestLimit);
    if (!text) return kInvalidRequest;
    std::optional<json> request = parseStrictJSON(*text);
    if (!request || !request->is_object()) return kInvalidRequest;
    const json& items = member(*request, "items");
    const json& edits = member(*request, "sourceEdits");
    if (!items.is_array() || !absent(*request, "exportPolicy") || !(edits.is_null() || edits.is_array())) {
        return kInvalidRequest;
    }
    size_t entries = items.size() + (edits.is_array() ? edits.size() : 0);
    if (entries == 0 || entries > kMaxEntries) return kInvalidRequest;

    std::unique_ptr<QPDF> pdf = openPDF(call.inputPath());
    if (pdf->isEncrypted() || !allowsUnsignedPDFRewrite(*pdf)) return kEncryptedOrSigned;
    try {
        return MarkupRun(*pdf, *request).run(call);
    } catch (const Refused&) {
        return kInvalidRequest;
    }
}

}  // namespace velvane::pdfpages
