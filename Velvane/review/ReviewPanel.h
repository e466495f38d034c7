#pragma once
// The checklist beside the page: issues to settle, person and text groups with their occurrences,
// batch masking, page confirmation and the exports. It keeps only view state; every decision is
// an operation of the session model.
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Velvane/review/rules/ReviewListRules.h"
#include "Velvane/session/AppModel.h"
#include "Velvane/session/PersonAssignment.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velvane::app {

class ReviewPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 330;
    // The list never shrinks below this, whatever else the panel shows.
    static constexpr int minimumListHeight = 48;
    // Sheets of other areas, built on demand; an entry stays disabled while its factory is empty.
    using SheetFactory = std::function<QDialog*(QWidget* parent)>;
    struct ExternalSheets {
        SheetFactory compression;   // with the session model
        std::function<QDialog*(QWidget* parent, std::function<void(core::PDFPageMarkings)> exportCopy)> pageMarkings;
        std::function<QDialog*(QWidget* parent, std::optional<UUID> project,
                               std::function<void(core::BatesNumbering)> exportCopy)> numbering;
        SheetFactory pageReview;    // with the session model
    };

    explicit ReviewPanel(std::shared_ptr<AppModel> model, ExternalSheets sheets = {}, QWidget* parent = nullptr);
    ~ReviewPanel() override;

    std::string confirmLabel() const;
    bool attentionMode() const;
    std::vector<core::ReviewGroup> filteredGroups() const;
    std::vector<core::Mask> visibleOccurrences(const core::ReviewGroup& group) const;
    void requestBatch(int action);
    const ReviewListState& listState() const { return list_; }

    // Controls the tests press.
    QLabel* maskCountLabel() const { return maskCount_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* exportButton() const { return export_; }
    QMenu* batchMenu() const { return batchMenu_; }
    QMenu* exportMenu() const { return exportMenu_; }
    QLineEdit* searchField() const { return query_; }
    QCheckBox* attentionBox() const { return attention_; }
    QWidget* listContent() const { return listContent_; }
    QScrollArea* listArea() const { return listArea_; }
    QLabel* blockedReason() const { return blockedReason_; }
    QDialog* openSheet() const { return sheet_; }
    // Renders now instead of on the next turn of the event loop.
    void renderNow();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static QString exportHint();
    void fitDetail();
    void showPendingIssueOnPage();
    template <typename T>
    void watch(ChangeCallbacks<T>& callbacks);
    void scheduleRender();
    void render();
    void renderIssues(QVBoxLayout* layout);
    void renderIssueDetail(QVBoxLayout* box, QWidget* section, const core::AnalysisIssue& selected);
    void renderGroups(QVBoxLayout* layout);
    QWidget* groupEntry(const core::ReviewGroup& group, bool automatic);
    QWidget* occurrenceRow(const core::ReviewGroup& group, const core::Mask& mask);
    void renderDetail();
    void rebuildBatchMenu();
    void rebuildExportMenu();
    void confirmBatch();
    void confirmDraft();
    void exportCopy(ExportOptions options);
    void setGroupEnabled(const core::ReviewGroup& group, bool enabled);
    void startAssignment(const core::ReviewGroup& group);
    void present(QDialog* sheet);
    void documentChanged();
    void followMask(const std::optional<UUID>& mask);
    void scrollToIssues();
    ReviewListScope scope() const;

    std::shared_ptr<AppModel> model_;
    ExternalSheets sheets_;
    std::vector<std::function<void()>> disconnects_;
    bool renderPending_ = false;
    ReviewListState list_;
    int batchAction_ = 0;
    std::optional<std::filesystem::path> shownSource_;
    std::optional<UUID> scrollTarget_;
    bool scrollToIssues_ = false;
    QDialog* sheet_ = nullptr;

    QLabel* maskCount_;
    QPushButton* pendingButton_;
    QToolButton* batchButton_;
    QMenu* batchMenu_;
    QLineEdit* query_;
    QCheckBox* attention_;
    QToolButton* filterToggle_;
    QWidget* filterRow_;
    QComboBox* category_;
    QCheckBox* currentPageOnly_;
    QLabel* groupCount_;
    QWidget* pagesRow_;
    QPushButton* managePages_;
    QCheckBox* removePage_;
    QScrollArea* listArea_;
    QWidget* listContent_ = nullptr;
    QScrollArea* detailArea_;
    QWidget* detail_;
    QLabel* warning_;
    QToolButton* helpToggle_;
    QWidget* helpBox_;
    QLabel* blockedReason_;
    QLabel* caseNote_;
    QToolButton* exportMenuButton_;
    QMenu* exportMenu_;
    QPushButton* export_;
    QPushButton* confirm_;
};

}  // namespace velvane::app
