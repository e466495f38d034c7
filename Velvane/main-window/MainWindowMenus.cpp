#include "Velvane/main-window/MainWindowMenus.h"

#include <QAction>
#include <QMenu>

#include "Velvane/main-window/ContentView.h"
#include "Velvane/main-window/ProblemReport.h"
#include "Velvane/windows/ToolRegistry.h"

namespace velvane::desktop {

namespace {

bool pdfOpen(const app::AppModel& model) { return model.source() && lowerExtension(*model.source()) == "pdf"; }

}  // namespace

bool itemEnabled(const MenuItem& item) {
    if (!item.entry.empty() && !ToolRegistry::shared().available(item.entry)) return false;
    return !(item.disabled && item.disabled());
}

void fillMenu(QMenu& menu, std::vector<MenuItem> items) {
    std::vector<std::pair<QAction*, MenuItem>> actions;
    for (auto& item : items) {
        if (item.separatorBefore) menu.addSeparator();
        QAction* action = menu.addAction(item.label, item.action);
        if (!item.shortcut.isEmpty()) action->setShortcut(QKeySequence(item.shortcut));
        action->setEnabled(itemEnabled(item));
        actions.emplace_back(action, item);
    }
    QObject::connect(&menu, &QMenu::aboutToShow, &menu, [actions] {
        for (const auto& [action, item] : actions) action->setEnabled(itemEnabled(item));
    });
}

std::vector<MenuItem> toolsMenuItems(ContentView& view) {
    app::AppModel& model = view.model();
    auto never = [] { return false; };
    auto noPDF = [&model] { return !pdfOpen(model); };
    auto textBusy = [&model] { return model.textBusy(); };
    auto vault = [&model] { return model.vaultSession() != nullptr; };
    auto sheet = [&view](const char* id, int mode = 0) { return [&view, id, mode] { view.presentSheet(id, mode); }; };
    return {
        {"辨識指定頁面…", "showingPageSelection", [=, &view] { return noPDF() || !view.machinePasses(); }, sheet("showingPageSelection")},
        {"編輯 PDF 文字與圖片…", "editingContent", textBusy, sheet("editingContent")},
        {"PDF 批註／便箋／手寫…", "editingMarkup", never, sheet("editingMarkup")},
        {"註釋總覽…", "annotationOverview", never, sheet("annotationOverview")},
        {"比較文件版本…", "comparingPDF", never, sheet("comparingPDF")},
        {"Office 原件與工作副本…", "showingOfficeOrigin", [=] { return textBusy() || vault() || noPDF(); }, sheet("showingOfficeOrigin")},
        {"Office 轉成 PDF 繼續遮蔽…", "showingOfficeImport", textBusy, sheet("showingOfficeImport")},
        {"萃取表格…", "extractingTables", textBusy, sheet("extractingTables")},
        {"固定 PDF 表單與批註…", "flatteningPDF", never, sheet("flatteningPDF")},
        {"另存受保護 PDF…", "protectingPDF", never, sheet("protectingPDF")},
        {"送簽與回件…", "signing-requests", never, [&view] { view.openWindow("signing-requests"); }},
        {"加入簽名圖樣…", "placingSignature", noPDF, sheet("placingSignature")},
        {"設計表單…", "designingPDFForm", noPDF, sheet("designingPDFForm")},
        {"設計單選群組…", "designingRadioGroup", noPDF, sheet("designingRadioGroup")},
        {"填寫表單…", "showingPDFForm", noPDF, sheet("showingPDFForm")},
        {"卷證目錄…", "showingOutline", noPDF, sheet("showingOutline")},
        {"搜尋並批次遮蔽", "showingKeywordSearch", [&model] { return !model.analyzed(); }, [&view] { view.toggleKeywordSearch(); }},
        {"全螢幕／簡報閱讀…", "presentation", [=, &model] { return !model.source() || model.pageCount() == 0 || vault(); },
         [&view] { view.openWindow("presentation"); }},
        {"文字重排閱讀…", "showingReflow", [=, &model] { return !model.source() || vault(); }, sheet("showingReflow")},
        {"本機摘要與用語檢查…", "showingAssistance", [=, &model] { return !model.source() || vault(); }, sheet("showingAssistance")},
        {"搜尋文件文字…", "showingDocumentSearch", noPDF, sheet("showingDocumentSearch"), "Ctrl+F"},
        {"另存可搜尋 PDF…", "showingSearchablePDF", never, sheet("showingSearchablePDF")},
        {"轉成 Markdown…", "showingPDFTools", never, sheet("showingPDFTools", 2)},
        {"排列／旋轉頁面…", "showingArrangement", noPDF, sheet("showingArrangement")},
        {"返回拆分前的工作…", "showingWorkspaceOrigin", noPDF, sheet("showingWorkspaceOrigin")},
        {"圖片合成 PDF…", "showingPDFTools", never, sheet("showingPDFTools", 4)},
        {"拆分／合併 PDF…", "showingPDFTools", never, sheet("showingPDFTools", 0)},
        {"管理移除頁面…", "managingPages", [&model] { return !model.supportsPageRemoval(); }, sheet("managingPages")},
    };
}

std::vector<MenuItem> settingsMenuItems(ContentView& view) {
    app::AppModel& model = view.model();
    return {
        {"設定…", "settings", {}, [&view] { view.openWindow("settings"); }},
        {"檢查中斷工作…", "work-recovery", {}, [&view] { view.openWindow("work-recovery"); }},
        {"回報問題…", "", {}, [] { copyProblemReport(std::nullopt); }},
        {"本文件的公開機構保留名單…", "editingOrganizations", [&model] { return !model.source(); },
         [&view] { view.presentSheet("editingOrganizations"); }},
        {"還原文件…", "showingRestore", {}, [&model] { model.setShowingRestore(true); }},
        {"重新處理本文件…", "", [&model] { return !model.source() || model.textBusy(); }, [&view] { view.confirmClear(); }, {},
         true},
    };
}

std::vector<MenuItem> vaultMenuItems(ContentView& view) {
    app::AppModel& model = view.model();
    auto noPDF = [&model] { return !pdfOpen(model); };
    return {
        {"搜尋文字…", "showingDocumentSearch", noPDF, [&view] { view.presentSheet("showingDocumentSearch"); }},
        {"搜尋並批次遮蔽", "showingKeywordSearch", [&model] { return !model.analyzed(); }, [&view] { view.toggleKeywordSearch(); }},
        {"辨識指定頁面…", "showingPageSelection", noPDF, [&view] { view.presentSheet("showingPageSelection"); }},
        {"管理移除頁面…", "managingPages", [&model] { return !model.supportsPageRemoval(); },
         [&view] { view.presentSheet("managingPages"); }},
        {"公開機構保留名單…", "editingOrganizations", {}, [&view] { view.presentSheet("editingOrganizations"); }},
    };
}

}  // namespace velvane::desktop
