#include "pdf-pages/OriginalLayers.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFWriter.hh>

#include <map>
#include <set>

#include "VelvaneCore/platform/UUID.h"
#include "pdf-pages/ToolSupport.h"

namespace velvane::pdfpages::OriginalLayers {

namespace {

constexpr size_t kMaxSources = 128;
constexpr long long kMaxGroups = 10'000;
constexpr size_t kMaxConfigurations = 256;
constexpr size_t kMaxCheckedItems = 100'000;
constexpr int kMaxOrderDepth = 32;
constexpr int kMaxWalkDepth = 64;
constexpr size_t kMaxWalkValues = 100'000;
constexpr uint64_t kMaxStagedBytes = 536'870'912;
constexpr int kMaxRewireDepth = 128;
constexpr size_t kMaxRewireVisits = 1'000'000;

using Key = std::pair<int, int>;

const std::set<std::string> kPropertyKeys = {"/OCGs", "/D", "/Configs"};
const std::set<std::string> kConfigurationKeys = {"/Name",  "/Creator",  "/BaseState", "/ON",      "/OFF",   "/Intent",
                                                  "/AS",    "/Order",    "/ListMode",  "/RBGroups", "/Locked"};
const std::set<std::string> kUsageKeys = {"/Event", "/OCGs", "/Category"};

void require(bool condition) {
    if (!condition) throw Unsupported();
}

bool keysWithin(QPDFObjectHandle dictionary, const std::set<std::string>& allowed) {
    for (const std::string& key : dictionary.getKeys())
        if (!allowed.count(key)) return false;
    return true;
}

class Validation {
public:
    void source(QPDFObjectHandle properties) {
        require(properties.isDictionary() && keysWithin(properties, kPropertyKeys));
        groups_.clear();
        for (QPDFObjectHandle group : array(properties, "/OCGs")) {
            require(group.isIndirect() && group.isDictionary());
            require(groups_.insert(objectKey(group)).second);
        }
        QPDFObjectHandle defaults = properties.getKey("/D");
        require(defaults.isDictionary());
        configuration(defaults, true);
        for (QPDFObjectHandle alternate : array(properties, "/Configs")) configuration(alternate, false);
    }

private:
    void count() { require(++items_ <= kMaxCheckedItems); }

    void groupReference(QPDFObjectHandle value) {
        count();
        require(value.isIndirect() && value.isDictionary() && groups_.count(objectKey(value)));
    }

    std::set<Key> groupList(QPDFObjectHandle configuration, const char* key) {
        std::set<Key> listed;
        for (QPDFObjectHandle group : array(configuration, key)) {
            groupReference(group);
            listed.insert(objectKey(group));
        }
        return listed;
    }

    void configuration(QPDFObjectHandle c, bool isDefault) {
        require(c.isDictionary());
        count();
        require(++configurations_ <= kMaxConfigurations);
        require(keysWithin(c, kConfigurationKeys));
        QPDFObjectHandle intent = c.getKey("/Intent");
        if (!intent.isNull()) {
            require(isDefault);
            bool view = intent.isNameAndEquals("/View") ||
                        (intent.isArray() && intent.getArrayNItems() == 1 && intent.getArrayItem(0).isNameAndEquals("/View"));
            require(view);
        }
        std::string mode = name(c, "/ListMode", "/AllPages");
        require(mode == "/AllPages" || mode == "/VisiblePages");
        if (listMode_) require(*listMode_ == mode);
        listMode_ = mode;
        std::string base = name(c, "/BaseState", "/ON");
        require(base == "/ON" || base == "/OFF" || (base == "/Unchanged" && !isDefault));
        std::set<Key> on = groupList(c, "/ON");
        std::set<Key> off = groupList(c, "/OFF");
        groupList(c, "/Locked");
        for (const Key& key : on) require(!off.count(key));
        QPDFObjectHandle order = c.getKey("/Order");
        if (!order.isNull()) orderNode(order, 0);
        for (QPDFObjectHandle group : array(c, "/RBGroups")) {
            require(group.isArray());
            for (QPDFObjectHandle member : group.aitems()) groupReference(member);
        }
        for (QPDFObjectHandle usage : array(c, "/AS")) {
            count();
            require(usage.isDictionary() && keysWithin(usage, kUsageKeys));
            std::string event = name(usage, "/Event", "");
            require(event == "/View" || event == "/Print" || event == "/Export");
            for (QPDFObjectHandle group : array(usage, "/OCGs")) groupReference(group);
            QPDFObjectHandle category = usage.getKey("/Category");
            require(category.isArray());
            for (QPDFObjectHandle item : category.aitems()) require(item.isName());
        }
    }

    void orderNode(QPDFObjectHandle node, int depth) {
        require(depth <= kMaxOrderDepth && node.isArray());
        for (QPDFObjectHandle element : node.aitems()) {
            count();
            if (element.isArray()) {
                orderNode(element, depth + 1);
            } else if (!element.isString()) {
                groupReference(element);
            }
        }
    }

    size_t items_ = 0;
    size_t configurations_ = 0;
    std::optional<std::string> listMode_;
    std::set<Key> groups_;
};

// Walks a value graph once per indirect object, bounded, refusing streams.
void walkWithoutStreams(QPDFObjectHandle value, int depth, std::set<Key>& seen, size_t& visited) {
    require(depth <= kMaxWalkDepth && ++visited <= kMaxWalkValues);
    if (value.isIndirect() && !seen.insert(objectKey(value)).second) return;
    require(!value.isStream());
    if (value.isArray()) {
        for (QPDFObjectHandle item : value.aitems()) walkWithoutStreams(item, depth + 1, seen, visited);
    } else if (value.isDictionary()) {
        for (const std::string& key : value.getKeys()) walkWithoutStreams(value.getKey(key), depth + 1, seen, visited);
    }
}

class BoundedFile : public Pipeline {
public:
    BoundedFile(FILE* stream, uint64_t& total) : Pipeline("layer-copy", nullptr), stream_(stream), total_(total) {}
    void write(unsigned char const* data, size_t length) override {
        require(length <= kMaxStagedBytes - total_);
        total_ += length;
        if (length && std::fwrite(data, 1, length, stream_) != length) throw std::runtime_error("Cannot stage layer copy");
    }
    void finish() override {
        if (std::fflush(stream_) != 0) throw std::runtime_error("Cannot flush layer copy");
    }

private:
    FILE* stream_;
    uint64_t& total_;
};

QPDFObjectHandle textString(const std::string& utf8) { return QPDFObjectHandle::newUnicodeString(utf8); }

std::string documentLabel(size_t index) { return "文件 " + decimalText(static_cast<unsigned long long>(index + 1)); }

bool listed(QPDFObjectHandle configuration, const char* key, QPDFObjectHandle group) {
    for (QPDFObjectHandle item : array(configuration, key))
        if (item.isIndirect() && objectKey(item) == objectKey(group)) return true;
    return false;
}

}  // namespace

std::vector<QPDFObjectHandle> array(QPDFObjectHandle dictionary, const std::string& key) {
    require(dictionary.isDictionary());
    QPDFObjectHandle value = dictionary.getKey(key);
    if (value.isNull()) return {};
    require(value.isArray());
    return value.getArrayAsVector();
}

std::string name(QPDFObjectHandle dictionary, const std::string& key, const std::string& fallback) {
    require(dictionary.isDictionary());
    QPDFObjectHandle value = dictionary.getKey(key);
    if (value.isNull()) return fallback;
    require(value.isName());
    return value.getName();
}

void validate(std::vector<QPDFObjectHandle> properties) {
    Validation validation;
    for (QPDFObjectHandle p : properties) validation.source(p);
}

QPDFObjectHandle combine(std::vector<QPDFObjectHandle> properties, int alternateSource,
                         QPDFObjectHandle alternate) {
    bool isDefault = alternateSource < 0;
    QPDFObjectHandle merged = QPDFObjectHandle::newDictionary();
    merged.replaceKey("/BaseState", QPDFObjectHandle::newName(isDefault ? "/ON" : "/Unchanged"));
    merged.replaceKey("/ListMode",
                      QPDFObjectHandle::newName(name(properties.front().getKey("/D"), "/ListMode", "/AllPages")));
    std::string title = "合併圖層";
    if (!isDefault) {
        title = documentLabel(size_t(alternateSource));
        QPDFObjectHandle ownName = alternate.getKey("/Name");
        if (ownName.isString()) title += " · " + ownName.getUTF8Value();
        QPDFObjectHandle creator = alternate.getKey("/Creator");
        if (!creator.isNull()) merged.replaceKey("/Creator", creator);
    }
    merged.replaceKey("/Name", textString(title));
    QPDFObjectHandle on = QPDFObjectHandle::newArray(), off = QPDFObjectHandle::newArray();
    QPDFObjectHandle order = QPDFObjectHandle::newArray(), usage = QPDFObjectHandle::newArray();
    QPDFObjectHandle locked = QPDFObjectHandle::newArray(), radio = QPDFObjectHandle::newArray();
    for (size_t j = 0; j < properties.size(); ++j) {
        bool own = int(j) == alternateSource;
        QPDFObjectHandle configuration = own ? alternate : properties[j].getKey("/D");
        if (isDefault || own) {
            std::string base = name(configuration, "/BaseState", "/ON");
            for (QPDFObjectHandle group : array(properties[j], "/OCGs")) {
                if (listed(configuration, "/OFF", group)) off.appendItem(group);
                else if (listed(configuration, "/ON", group)) on.appendItem(group);
                else if (base == "/OFF") off.appendItem(group);
                else if (base != "/Unchanged") on.appendItem(group);
            }
        }
        QPDFObjectHandle ownOrder = configuration.getKey("/Order");
        if (ownOrder.isArray() && ownOrder.getArrayNItems() > 0) {
            QPDFObjectHandle labelled = QPDFObjectHandle::newArray();
            labelled.appendItem(textString(documentLabel(j)));
            labelled.appendItem(ownOrder);
            order.appendItem(labelled);
        }
        for (QPDFObjectHandle item : array(configuration, "/AS")) usage.appendItem(item);
        for (QPDFObjectHandle item : array(configuration, "/Locked")) locked.appendItem(item);
        for (QPDFObjectHandle item : array(configuration, "/RBGroups")) radio.appendItem(item);
    }
    merged.replaceKey("/ON", on);
    merged.replaceKey("/OFF", off);
    merged.replaceKey("/Order", order);
    merged.replaceKey("/AS", usage);
    merged.replaceKey("/Locked", locked);
    merged.replaceKey("/RBGroups", radio);
    return merged;
}

Copies::Copies() : groupKey_("/OstrellCopyGroup_" + core::UUID::random().uuidString()) {}

void Copies::inspect(const nlohmann::json& selections) {
    std::set<std::string> seen;
    for (const nlohmann::json& selection : selections) {
        if (!selection.is_object()) throw std::runtime_error("Invalid selection");
        auto file = selection.find("file");
        require(file != selection.end() && file->is_string());
        std::string path = file->get<std::string>();
        if (!seen.insert(path).second) continue;
        std::shared_ptr<QPDF> document = openPDF(path);
        if (document->getRoot().getKey("/OCProperties").isNull()) continue;
        require(sources_.size() < kMaxSources);
        sources_.push_back(Source{path, document, nullptr, ""});
    }
}

std::optional<std::string> Copies::primary() const {
    if (sources_.empty()) return std::nullopt;
    return sources_.front().path;
}

void Copies::tag(Source& source) {
    QPDFObjectHandle properties = source.document->getRoot().getKey("/OCProperties");
    for (QPDFObjectHandle group : array(properties, "/OCGs")) {
        require(name(group, "/Type", "") == "/OCG");
        require(++groupCount_ <= kMaxGroups);
        group.replaceKey(groupKey_, QPDFObjectHandle::newInteger(groupCount_));
    }
    std::set<Key> seen;
    size_t visited = 0;
    walkWithoutStreams(properties, 0, seen, visited);
}

void Copies::stage(Source& source, const std::string& outputPath) {
    source.stagingFile = std::make_shared<UnnamedFile>(outputPath, "layer copy");
    BoundedFile sink(source.stagingFile->stream(), stagedBytes_);
    QPDFWriter writer(*source.document);
    writer.setOutputPipeline(&sink);
    writer.write();
    std::rewind(source.stagingFile->stream());
    source.stagingPath = source.stagingFile->descriptorPath();
}

nlohmann::json Copies::prepare(const nlohmann::json& selections, const std::string& outputPath) {
    std::vector<QPDFObjectHandle> properties;
    for (Source& source : sources_) properties.push_back(source.document->getRoot().getKey("/OCProperties"));
    validate(properties);
    for (Source& source : sources_) {
        tag(source);
        stage(source, outputPath);
    }
    nlohmann::json result = nlohmann::json::array();
    for (const nlohmann::json& selection : selections) {
        nlohmann::json copy = selection;
        for (const Source& source : sources_)
            if (copy["file"] == source.path) copy["file"] = source.stagingPath;
        result.push_back(std::move(copy));
    }
    return result;
}

namespace {

class Rewiring {
public:
    Rewiring(const std::string& key, long long count, QPDF& pdf) : key_(key), count_(count) {
        for (QPDFObjectHandle object : pdf.getAllObjects()) {
            QPDFObjectHandle dictionary = object.isStream() ? object.getDict() : object;
            if (!dictionary.isDictionary() || !dictionary.hasKey(key_)) continue;
            QPDFObjectHandle number = dictionary.getKey(key_);
            require(number.isInteger() && number.getIntValue() > 0 && number.getIntValue() <= count_);
            require(dictionary.getKey("/Type").isNameAndEquals("/OCG") && !object.isStream());
            canonical_.emplace(number.getIntValue(), object);
        }
    }

    void run(QPDF& pdf) {
        for (QPDFObjectHandle object : pdf.getAllObjects()) walk(object, 0);
    }

private:
    QPDFObjectHandle replacement(QPDFObjectHandle value) {
        if (!value.isIndirect() || !value.isDictionary() || !value.hasKey(key_)) return value;
        QPDFObjectHandle number = value.getKey(key_);
        require(number.isInteger());
        auto it = canonical_.find(number.getIntValue());
        require(it != canonical_.end());
        return it->second;
    }

    void walk(QPDFObjectHandle value, int depth) {
        require(depth <= kMaxRewireDepth && ++visits_ <= kMaxRewireVisits);
        if (value.isIndirect() && !seen_.insert(objectKey(value)).second) return;
        if (value.isStream()) {
            walk(value.getDict(), depth + 1);
        } else if (value.isArray()) {
            int n = value.getArrayNItems();
            for (int i = 0; i < n; ++i) {
                QPDFObjectHandle item = value.getArrayItem(i);
                QPDFObjectHandle target = replacement(item);
                if (!target.isSameObjectAs(item)) value.setArrayItem(i, target);
                walk(target, depth + 1);
            }
        } else if (value.isDictionary()) {
            for (const std::string& key : value.getKeys()) {
                QPDFObjectHandle item = value.getKey(key);
                QPDFObjectHandle target = replacement(item);
                if (!target.isSameObjectAs(item)) value.replaceKey(key, target);
                walk(target, depth + 1);
            }
        }
    }

    std::string key_;
    long long count_;
    std::map<long long, QPDFObjectHandle> canonical_;
    std::set<Key> seen_;
    size_t visits_ = 0;
};

}  // namespace

void Copies::restore(QPDF& assembled) {
    if (sources_.size() < 2) return;
    std::vector<QPDFObjectHandle> copies;
    for (Source& source : sources_) {
        QPDFObjectHandle properties = source.document->getRoot().getKey("/OCProperties");
        if (!properties.isIndirect()) {
            properties = source.document->makeIndirectObject(properties);
            source.document->getRoot().replaceKey("/OCProperties", properties);
        }
        copies.push_back(assembled.copyForeignObject(properties));
    }
    Rewiring rewiring(groupKey_, groupCount_, assembled);
    rewiring.run(assembled);
    validate(copies);

    QPDFObjectHandle merged = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle groups = QPDFObjectHandle::newArray();
    for (QPDFObjectHandle copy : copies)
        for (QPDFObjectHandle group : array(copy, "/OCGs")) groups.appendItem(group);
    merged.replaceKey("/OCGs", groups);
    merged.replaceKey("/D", combine(copies, -1, QPDFObjectHandle::newNull()));
    QPDFObjectHandle alternates = QPDFObjectHandle::newArray();
    for (size_t i = 0; i < copies.size(); ++i)
        for (QPDFObjectHandle alternate : array(copies[i], "/Configs"))
            alternates.appendItem(combine(copies, int(i), alternate));
    if (alternates.getArrayNItems() > 0) merged.replaceKey("/Configs", alternates);
    assembled.getRoot().replaceKey("/OCProperties", merged);

    for (QPDFObjectHandle object : assembled.getAllObjects()) {
        QPDFObjectHandle dictionary = object.isStream() ? object.getDict() : object;
        if (dictionary.isDictionary() && dictionary.hasKey(groupKey_)) dictionary.removeKey(groupKey_);
    }
}

}  // namespace velvane::pdfpages::OriginalLayers
