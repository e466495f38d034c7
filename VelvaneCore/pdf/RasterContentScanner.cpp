#include "VelvaneCore/pdf/RasterContentScanner.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <array>
#include <string_view>

#include "VelvaneCore/pdf/PDFDocument.h"

namespace velvane::core {

struct RasterContentScanner::State {
    std::optional<QPDFObjectHandle> localResources;
    QPDFObjectHandle pageResources;
};

namespace {

enum class Action { count, inlineImage, xObject, font, graphicsState, save, restore, text, pattern };

// Operators that only count; the others replace the counting action with their own.
constexpr std::array<std::string_view, 69> countedOperators = {
    "q",  "Q",  "cm", "w",  "J",  "j",  "M",  "d",   "ri", "i",  "gs", "m",   "l",  "c",  "v",  "y",  "h",
    "re", "S",  "s",  "f",  "F",  "f*", "B",  "B*",  "b",  "b*", "n",  "W",   "W*", "BT", "ET", "Tc", "Tw",
    "Tz", "TL", "Tf", "Tr", "Ts", "Td", "TD", "Tm",  "T*", "Tj", "TJ", "'",   "\"", "d0", "d1", "CS", "cs",
    "SC", "SCN", "sc", "scn", "G", "g",  "RG", "rg", "K",  "k",  "sh", "MP",  "DP", "BMC", "BDC", "EMC", "BX",
    "EX"};

std::optional<Action> actionFor(std::string_view op) {
    if (op == "BI" || op == "EI") return Action::inlineImage;
    if (op == "Do") return Action::xObject;
    if (op == "Tf") return Action::font;
    if (op == "gs") return Action::graphicsState;
    if (op == "q") return Action::save;
    if (op == "Q") return Action::restore;
    if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") return Action::text;
    if (op == "scn" || op == "SCN") return Action::pattern;
    for (auto counted : countedOperators)
        if (counted == op) return Action::count;
    return std::nullopt;
}

bool hasSubtypeName(QPDFObjectHandle dictionary) {
    return dictionary.isDictionary() && dictionary.getKey("/Subtype").isName();
}

}  // namespace

// Runs one content stream through the operator actions, keeping the operand stack.
class RasterContentScanner::Handler : public QPDFObjectHandle::ParserCallbacks {
public:
    explicit Handler(RasterContentScanner& scanner) : s_(scanner) {}

    void handleObject(QPDFObjectHandle object) override {
        if (!object.isOperator()) {
            operands_.push_back(object);
            // Operators pop at most two operands; a long run of loose operands is not kept.
            if (operands_.size() > 64) operands_.erase(operands_.begin(), operands_.end() - 8);
            return;
        }
        auto action = actionFor(object.getOperatorValue());
        if (action) perform(*action);
        operands_.clear();
    }

    void handleEOF() override {}

private:
    bool decided() const { return s_.found || s_.uncertain || s_.cancelled(); }

    void stopWhenDecided() {
        if (decided()) terminateParsing();
    }

    void count() {
        ++s_.operations;
        if (s_.operations > operationLimit || s_.cancelled()) s_.uncertain = true;
        stopWhenDecided();
    }

    std::optional<QPDFObjectHandle> pop() {
        if (operands_.empty()) return std::nullopt;
        QPDFObjectHandle top = operands_.back();
        operands_.pop_back();
        return top;
    }

    QPDFObjectHandle resource(const char* category, const std::string& name) {
        QPDFObjectHandle resources = s_.state_->localResources ? *s_.state_->localResources : s_.state_->pageResources;
        if (!resources.isDictionary()) return QPDFObjectHandle::newNull();
        QPDFObjectHandle group = resources.getKey(category);
        if (!group.isDictionary()) return QPDFObjectHandle::newNull();
        return group.getKey(name);
    }

    void perform(Action action) {
        if (action == Action::inlineImage) {
            s_.found = true;
            terminateParsing();
        }
        count();
        switch (action) {
        case Action::count:
        case Action::inlineImage:
            return;
        case Action::font:
            selectFont();
            return;  // its failures are caught at the next operator
        case Action::xObject:
            drawXObject();
            break;
        case Action::graphicsState:
            setGraphicsState();
            break;
        case Action::save:
            s_.fonts.push_back(s_.type3Font);
            break;
        case Action::restore:
            if (s_.fonts.empty()) {
                s_.uncertain = true;
            } else {
                s_.type3Font = s_.fonts.back();
                s_.fonts.pop_back();
            }
            break;
        case Action::text:
            showText();
            break;
        case Action::pattern:
            setPattern();
            break;
        }
        stopWhenDecided();
    }

    void drawXObject() {
        auto name = pop();
        if (!name || !name->isName()) {
            s_.uncertain = true;
            return;
        }
        QPDFObjectHandle object = resource("/XObject", name->getName());
        if (!object.isStream() || !hasSubtypeName(object.getDict())) {
            s_.uncertain = true;
            return;
        }
        std::string subtype = object.getDict().getKey("/Subtype").getName();
        if (subtype == "/Image") {
            s_.found = true;
        } else if (subtype == "/Form") {
            QPDFObjectHandle resources = object.getDict().getKey("/Resources");
            if (!resources.isDictionary()) {
                s_.uncertain = true;
                return;
            }
            s_.scan(object, &resources, std::nullopt);
        } else {
            s_.uncertain = true;
        }
    }

    void selectFont() {
        auto size = pop();
        auto name = pop();
        if (!size || !size->isNumber() || !name || !name->isName()) {
            s_.uncertain = true;
            return;
        }
        QPDFObjectHandle font = resource("/Font", name->getName());
        if (!hasSubtypeName(font)) {
            s_.uncertain = true;
            return;
        }
        s_.type3Font = font.getKey("/Subtype").getName() == "/Type3";
    }

    void setGraphicsState() {
        auto name = pop();
        if (!name || !name->isName()) {
            s_.uncertain = true;
            return;
        }
        QPDFObjectHandle state = resource("/ExtGState", name->getName());
        if (!state.isDictionary()) {
            s_.uncertain = true;
            return;
        }
        if (state.hasKey("/Font")) {
            QPDFObjectHandle font = state.getKey("/Font");
            if (!font.isArray() || font.getArrayNItems() != 2 || !hasSubtypeName(font.getArrayItem(0))) {
                s_.uncertain = true;
                return;
            }
            s_.type3Font = font.getArrayItem(0).getKey("/Subtype").getName() == "/Type3";
        }
        if (state.hasKey("/SMask")) {
            QPDFObjectHandle mask = state.getKey("/SMask");
            if (!(mask.isName() && mask.getName() == "/None")) s_.uncertain = true;
        }
    }

    void showText() {
        if (!s_.type3Font && !s_.appearanceText) return;
        auto operand = pop();
        if (!operand) {
            s_.uncertain = true;
            return;
        }
        if (operand->isString()) {
            if (!operand->getStringValue().empty()) s_.found = true;
        } else if (operand->isArray()) {
            int items = operand->getArrayNItems();
            if (items > operationLimit - s_.operations) {
                s_.uncertain = true;
                return;
            }
            for (int i = 0; i < items; ++i) {
                ++s_.operations;
                QPDFObjectHandle item = operand->getArrayItem(i);
                if (item.isString() && !item.getStringValue().empty()) {
                    s_.found = true;
                    return;
                }
            }
        }
    }

    void setPattern() {
        auto name = pop();
        if (!name || !name->isName()) return;  // plain colour components
        QPDFObjectHandle pattern = resource("/Pattern", name->getName());
        if (pattern.isNull()) {
            s_.uncertain = true;
            return;
        }
        QPDFObjectHandle dictionary = pattern.isStream() ? pattern.getDict() : pattern;
        QPDFObjectHandle type = dictionary.isDictionary() ? dictionary.getKey("/PatternType") : QPDFObjectHandle::newNull();
        if (!type.isInteger()) {
            s_.uncertain = true;
            return;
        }
        long long kind = type.getIntValue();
        if (kind == 2) return;
        QPDFObjectHandle resources = pattern.isStream() ? pattern.getDict().getKey("/Resources") : QPDFObjectHandle::newNull();
        if (kind == 1 && resources.isDictionary()) {
            s_.scan(pattern, &resources, std::nullopt);
        } else {
            s_.uncertain = true;
        }
    }

    RasterContentScanner& s_;
    std::vector<QPDFObjectHandle> operands_;
};

RasterContentScanner::RasterContentScanner(std::stop_token stop)
    : stop_(std::move(stop)), state_(std::make_unique<State>()) {}

RasterContentScanner::~RasterContentScanner() = default;

void RasterContentScanner::scanPage(const QPDFObjectHandle& pageDictionary) {
    try {
        QPDFPageObjectHelper page(pageDictionary);
        state_->pageResources = page.getAttribute("/Resources", false);
    } catch (const std::exception&) {
        state_->pageResources = QPDFObjectHandle::newNull();
    }
    walk(pageDictionary, true, nullptr, std::nullopt);
}

void RasterContentScanner::scan(const QPDFObjectHandle& stream, const QPDFObjectHandle* resources,
                                std::optional<bool> appearance) {
    walk(stream, false, resources, appearance);
}

void RasterContentScanner::walk(const QPDFObjectHandle& content, bool isPage, const QPDFObjectHandle* resources,
                                std::optional<bool> appearance) {
    // The q/Q stack, the font kind, the appearance switch and the local resources belong to
    // one stream: the outer stream gets its own back however the nested walk ends.
    struct Saved {
        RasterContentScanner& s;
        bool type3Font, appearanceText;
        std::vector<bool> fonts;
        std::optional<QPDFObjectHandle> localResources;
        ~Saved() {
            s.type3Font = type3Font;
            s.appearanceText = appearanceText;
            s.fonts = std::move(fonts);
            s.state_->localResources = std::move(localResources);
        }
    } saved{*this, type3Font, appearanceText, std::move(fonts), state_->localResources};
    fonts.clear();
    if (appearance) appearanceText = *appearance;
    if (resources) {
        state_->localResources = *resources;
    } else {
        state_->localResources.reset();
    }

    if (found || uncertain) return;
    if (cancelled() || depth > streamDepthLimit) {
        uncertain = true;
        return;
    }
    ++depth;
    bool failed = false;
    try {
        QPDF* owner = content.getOwningQPDF();
        size_t warningsBefore = owner ? owner->numWarnings() : 0;
        Handler handler(*this);
        if (isPage) {
            // A page without contents draws nothing; it is an empty stream, not a doubt.
            QPDFObjectHandle contents = QPDFObjectHandle(content).getKey("/Contents");
            if (!contents.isNull()) QPDFPageObjectHelper(content).parseContents(&handler);
        } else {
            QPDFObjectHandle::parseContentStream(content, &handler);
        }
        if (owner && owner->numWarnings() != warningsBefore) failed = true;
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed && !found) uncertain = true;
    if (cancelled()) uncertain = true;
    --depth;
}

void RasterContentScanner::scanAnnotations(const QPDFObjectHandle& pageDictionary) {
    if (found || uncertain || cancelled()) return;
    try {
        QPDFObjectHandle page = pageDictionary;
        QPDFObjectHandle annotations = page.getKey("/Annots");
        if (!annotations.isArray()) return;
        int count = annotations.getArrayNItems();
        if (count > annotationLimit) {
            uncertain = true;
            return;
        }
        for (int i = 0; i < count; ++i) {
            if (found || uncertain || cancelled()) return;
            QPDFObjectHandle annotation = annotations.getArrayItem(i);
            if (!annotation.isDictionary()) {
                uncertain = true;
                return;
            }
            QPDFObjectHandle flagsObject = annotation.getKey("/F");
            long long flags = flagsObject.isInteger() ? flagsObject.getIntValue() : 0;
            if ((flags & 2) != 0 || (flags & 36) == 32) continue;
            QPDFObjectHandle appearances = annotation.getKey("/AP");
            if (appearances.isDictionary()) {
                QPDFObjectHandle normal = appearances.getKey("/N");
                if (!normal.isStream()) {
                    uncertain = true;
                    return;
                }
                QPDFObjectHandle resources = normal.getDict().getKey("/Resources");
                if (!resources.isDictionary()) {
                    uncertain = true;
                    return;
                }
                scan(normal, &resources, true);
            } else {
                QPDFObjectHandle subtype = annotation.getKey("/Subtype");
                if (subtype.isName() && (subtype.getName() == "/Widget" || subtype.getName() == "/FreeText"))
                    uncertain = true;
            }
        }
    } catch (const std::exception&) {
        uncertain = true;
    }
}

bool RasterContentScanner::pageMayHaveRasterContent(const PDFPage& page, std::stop_token stop) {
    if (stop.stop_requested() || !page.hasPageObject()) return true;
    RasterContentScanner scanner(stop);
    try {
        QPDFObjectHandle dictionary = page.pageObject();
        scanner.scanPage(dictionary);
        scanner.scanAnnotations(dictionary);
    } catch (const std::exception&) {
        scanner.uncertain = true;
    }
    return scanner.found || scanner.uncertain;
}

}  // namespace velvane::core
