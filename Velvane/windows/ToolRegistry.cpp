#include "Velvane/windows/ToolRegistry.h"

#include <algorithm>
#include <stdexcept>

#include "VelvaneCore/foundation/ProductSupport.h"

namespace velvane::desktop {

namespace {

ToolEntry window(std::string id, QString title, int width, int height, bool fixedToContent) {
    return ToolEntry{std::move(id), std::move(title), width, height, ToolKind::window, SourceRule::none, fixedToContent};
}

ToolEntry sheet(std::string id, QString title, SourceRule rule) {
    return ToolEntry{std::move(id), std::move(title), 760, 560, ToolKind::sheet, rule, false};
}

// The comparison accepts PDFs and the text and Office documents.
bool comparable(const std::string& extension) {
    static const std::vector<std::string> accepted = {"pdf", "txt", "md", "docx", "odt", "xlsx", "pptx"};
    return std::find(accepted.begin(), accepted.end(), extension) != accepted.end();
}

}  // namespace

ToolRegistry& ToolRegistry::shared() {
    static ToolRegistry registry;
    return registry;
}

ToolRegistry::ToolRegistry() {
    const QString about = QStringLiteral("關於 ") + QString::fromStdString(core::Branding::productName());
    entries_ = {
        window("signing-requests", "送簽與回件", 880, 680, false),
        window("about", about, 0, 0, true),
        window("updates", "檢查新版", 0, 0, true),
        window("batch", "工作清單", 860, 720, false),
        window("export-archive", "匯出歸檔", 880, 700, false),
        window("work-recovery", "檢查中斷工作", 620, 540, false),
        window("settings", "設定", 560, 670, true),
        window("presentation", "全螢幕／簡報閱讀", 0, 0, false),
        sheet("showingPageSelection", "辨識指定頁面", SourceRule::none),
        sheet("showingOfficeImport", "Office 轉成 PDF 繼續遮蔽", SourceRule::none),
        sheet("showingOfficeOrigin", "Office 原件與工作副本", SourceRule::required),
        sheet("showingAssistance", "本機摘要與用語檢查", SourceRule::required),
        sheet("showingReflow", "文字重排閱讀", SourceRule::required),
        sheet("showingDocumentSearch", "搜尋文件文字", SourceRule::none),
        sheet("showingOutline", "卷證目錄", SourceRule::required),
        sheet("showingArrangement", "排列／旋轉頁面", SourceRule::required),
        sheet("showingProjects", "案件專案", SourceRule::none),
        sheet("showingWorkspaceOrigin", "返回拆分前的工作", SourceRule::required),
        sheet("showingHistory", "歷史", SourceRule::none),
        sheet("showingSearchablePDF", "另存可搜尋 PDF", SourceRule::nonImage),
        sheet("showingPDFTools", "PDF 工具", SourceRule::nonImage),
        sheet("managingPages", "管理移除頁面", SourceRule::none),
        sheet("editingContent", "編輯 PDF 文字與圖片", SourceRule::pdf),
        sheet("editingMarkup", "PDF 批註／便箋／手寫", SourceRule::pdf),
        sheet("annotationOverview", "註釋總覽", SourceRule::pdf),
        sheet("flatteningPDF", "固定 PDF 表單與批註", SourceRule::pdf),
        sheet("protectingPDF", "另存受保護 PDF", SourceRule::pdf),
        sheet("showingPDFForm", "填寫表單", SourceRule::required),
        sheet("designingPDFForm", "設計表單", SourceRule::required),
        sheet("designingRadioGroup", "設計單選群組", SourceRule::required),
        sheet("placingSignature", "加入簽名圖樣", SourceRule::required),
        sheet("comparingPDF", "比較文件版本", SourceRule::comparable),
        sheet("extractingTables", "萃取表格", SourceRule::none),
        sheet("editingOrganizations", "本文件的公開機構保留名單", SourceRule::none),
        sheet("workspacePageTarget", "排列／旋轉頁面", SourceRule::required),
        sheet("textSource", "文字文件", SourceRule::none),
        sheet("showingRestore", "還原文件", SourceRule::none),
        sheet("recoverySettings", "還原密碼", SourceRule::none),
        sheet("officeEngineSetup", "準備完整 Office 預覽", SourceRule::none),
        ToolEntry{"showingKeywordSearch", "搜尋並批次遮蔽", 350, 0, ToolKind::panel, SourceRule::none, false},
        ToolEntry{"reviewPanel", "檢查清單", 330, 0, ToolKind::panel, SourceRule::none, false},
    };
}

const ToolEntry* ToolRegistry::entry(const std::string& id) const {
    for (const auto& candidate : entries_)
        if (candidate.id == id) return &candidate;
    return nullptr;
}

void ToolRegistry::registerFactory(const std::string& id, ToolFactory factory) {
    if (!entry(id)) throw std::invalid_argument("unknown tool " + id);
    if (factory)
        factories_[id] = std::move(factory);
    else
        factories_.erase(id);
}

void ToolRegistry::removeFactory(const std::string& id) { factories_.erase(id); }

QWidget* ToolRegistry::create(const std::string& id, const ToolContext& context) const {
    auto found = factories_.find(id);
    return found == factories_.end() ? nullptr : found->second(context);
}

std::vector<std::string> ToolRegistry::unregistered() const {
    std::vector<std::string> result;
    for (const auto& candidate : entries_)
        if (!available(candidate.id)) result.push_back(candidate.id);
    return result;
}

std::string lowerExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::optional<std::filesystem::path> applySourceRule(SourceRule rule, const std::optional<std::filesystem::path>& source) {
    if (!source) return std::nullopt;
    const std::string extension = lowerExtension(*source);
    switch (rule) {
        case SourceRule::none:
        case SourceRule::required:
            return source;
        case SourceRule::pdf:
            return extension == "pdf" ? source : std::nullopt;
        case SourceRule::nonImage:
            return (extension == "jpg" || extension == "jpeg" || extension == "png") ? std::nullopt : source;
        case SourceRule::comparable:
            return comparable(extension) ? source : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace velvane::desktop
