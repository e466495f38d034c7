#pragma once
// The one registry of the application's tool windows, sheets and side panels. Every entry is
// declared here with its title, size, kind and source rule; the folder that owns a tool registers
// its factory at start-up. Menus and buttons ask the registry: an entry without a factory is shown
// disabled.
#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace velvane::desktop {

class SessionHandle;

enum class ToolKind { window, sheet, panel };

// Which document a tool receives from the main window.
enum class SourceRule {
    none,       // the tool gets nothing from the open document (or the document as it stands)
    required,   // the open document; without one the sheet stays empty
    pdf,        // the open document when it is a PDF
    nonImage,   // the open document unless it is a JPG or PNG picture
    comparable  // the open document when the comparison accepts its type
};

struct ToolEntry {
    std::string id;
    QString title;
    int width = 0;  // default size in points; 0 = follows the content
    int height = 0;
    ToolKind kind = ToolKind::sheet;
    SourceRule rule = SourceRule::none;
    bool fixedToContent = false;  // cannot be resized beyond its content
};

// A file to open in the main window when a tool asks for it.
struct DocumentOpenRequest {
    std::filesystem::path url;
    std::optional<std::string> expectedFingerprint;
    bool preferActiveCase = true;
};

// What a factory receives when its tool is shown.
struct ToolContext {
    QWidget* parent = nullptr;
    std::optional<std::filesystem::path> source;  // after the entry's source rule
    SessionHandle* session = nullptr;
    int mode = 0;  // the PDF tools' mode
    // Opens a file in the main window at once.
    std::function<void(const DocumentOpenRequest&)> open;
    // Keeps a follow-up that runs once, after the sheet has closed.
    std::function<void(std::function<void()>)> afterClose;
};

using ToolFactory = std::function<QWidget*(const ToolContext&)>;

class ToolRegistry {
public:
    // The registry of the process, with every entry declared and no factory.
    static ToolRegistry& shared();
    ToolRegistry();

    const std::vector<ToolEntry>& entries() const { return entries_; }
    const ToolEntry* entry(const std::string& id) const;
    // Throws std::invalid_argument for an identifier that is not declared.
    void registerFactory(const std::string& id, ToolFactory factory);
    void removeFactory(const std::string& id);
    bool available(const std::string& id) const { return factories_.count(id) != 0; }
    // A new view for the entry, or nullptr when none is registered.
    QWidget* create(const std::string& id, const ToolContext& context) const;
    // Entries that nobody registered, in declaration order.
    std::vector<std::string> unregistered() const;

private:
    std::vector<ToolEntry> entries_;
    std::map<std::string, ToolFactory> factories_;
};

// The source a tool gets under its rule.
std::optional<std::filesystem::path> applySourceRule(SourceRule rule, const std::optional<std::filesystem::path>& source);
// The lower-cased extension without its dot.
std::string lowerExtension(const std::filesystem::path& path);

}  // namespace velvane::desktop
