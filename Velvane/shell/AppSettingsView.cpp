#include "Velvane/shell/AppSettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "Velvane/windows/WheelGuard.h"
#include "Velvane/windows/WindowCoordinator.h"
#include "Velvane/windows/SessionHandle.h"
#include "Velvane/windows/ToolRegistry.h"

namespace velvane::desktop {

using namespace core;

namespace {

const ModelTier tiers[] = {ModelTier::compact, ModelTier::balanced, ModelTier::quality};
const AuditMode modeOrder[] = {AuditMode::standard, AuditMode::enhanced, AuditMode::rules};

QString planName(ModelTier tier) {
    switch (tier) {
        case ModelTier::compact: return "精簡方案 · 較省記憶體";
        case ModelTier::balanced: return "中等方案 · 適中資源需求";
        case ModelTier::quality: return "較大方案 · 較高記憶體需求";
    }
    return {};
}

QString tierDescription(ModelTier tier) {
    switch (tier) {
        case ModelTier::compact:
            return "採用精簡模型，記憶體需求較低。遇到困難內容時可能增加重試，因此不保證較快；所有方案都需要人工檢查。";
        case ModelTier::balanced:
            return "採用中等規模的個資判讀模型，記憶體需求介於高、低階之間。可用相同文件比較結果，再選擇適合工作流程的方案。";
        case ModelTier::quality:
            return "使用較大的文字辨識與個資判讀模型，需要較多記憶體。實際品質與耗時受文件內容及重試次數影響，不保證比其他方案更準確或更慢。";
    }
    return {};
}

QString modeLabel(AuditMode mode) {
    switch (mode) {
        case AuditMode::standard: return "標準（建議）";
        case AuditMode::enhanced: return "加強檢查（較慢）";
        case AuditMode::rules: return "快速規則（需要較多人工補標）";
    }
    return {};
}

QString ocrLabel(OCRPreference preference) {
    switch (preference) {
        case OCRPreference::automatic: return "自動選擇";
        case OCRPreference::paddle: return "精細文字辨識";
        case OCRPreference::vision: return "系統文字辨識";
        case OCRPreference::native: return "僅讀取 PDF 文字層";
    }
    return {};
}

QString languageLabel(VisionLanguage language) {
    switch (language) {
        case VisionLanguage::traditionalChinese: return "繁體中文與英文（預設）";
        case VisionLanguage::english: return "英文";
        case VisionLanguage::japanese: return "日文";
    }
    return {};
}

QLabel* note(const QString& content) {
    auto* label = new QLabel(content);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() - 2);
    label->setFont(font);
    label->setStyleSheet("color: #6e6e73;");
    return label;
}

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

AppSettingsView::AppSettingsView(SessionHandle& session, QWidget* parent) : QWidget(parent), session_(session) {
    setFixedSize(560, 670);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 24);
    root->setSpacing(16);
    auto* title = new QLabel("設定");
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() + 5);
    titleFont.setBold(true);
    title->setFont(titleFont);
    root->addWidget(title);

    auto* scroller = new QScrollArea;
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget;
    auto* sections = new QVBoxLayout(form);
    sections->setContentsMargins(0, 0, 8, 0);

    auto* preview = new QGroupBox("文件預覽");
    auto* previewColumn = new QVBoxLayout(preview);
    officeSetup_ = new QPushButton("準備完整 Office 預覽…");
    previewColumn->addWidget(officeSetup_, 0, Qt::AlignLeft);
    previewColumn->addWidget(note("在本機呈現 Word、ODT、Excel、PowerPoint 完整頁面。"));
    sections->addWidget(preview);
    connect(officeSetup_, &QPushButton::clicked, this, [this] { WindowCoordinator::shared().presentSheet("officeEngineSetup", this); });

    auto* updates = new QGroupBox("軟體更新");
    auto* updatesColumn = new QVBoxLayout(updates);
    updates_ = new QPushButton("檢查新版…");
    updatesColumn->addWidget(updates_, 0, Qt::AlignLeft);
    updatesColumn->addWidget(note("由你手動檢查及下載，不會中斷文件處理或自動安裝。"));
    sections->addWidget(updates);
    connect(updates_, &QPushButton::clicked, this, [] { WindowCoordinator::shared().openWindow("updates"); });

    auto* plan = new QGroupBox("處理方案");
    auto* planColumn = new QVBoxLayout(plan);
    machineLine_ = new QLabel;
    requirements_ = note(fromStd(EnvironmentReport::requirementsText()));
    plan_ = new QComboBox;
    plan_->setObjectName("plan");
    auto* planRow = new QFormLayout;
    planRow->addRow("方案", plan_);
    tierHeadline_ = new QLabel;
    QFont headline = tierHeadline_->font();
    headline.setBold(true);
    tierHeadline_->setFont(headline);
    tierDescription_ = new QLabel;
    tierDescription_->setWordWrap(true);
    rulesNote_ = note("快速規則不使用個資語言模型；方案差異主要影響精細文字辨識。");
    planColumn->addWidget(machineLine_);
    planColumn->addWidget(requirements_);
    planColumn->addLayout(planRow);
    auto* block = new QVBoxLayout;
    block->setSpacing(6);
    block->setContentsMargins(0, 4, 0, 4);
    block->addWidget(tierHeadline_);
    block->addWidget(tierDescription_);
    block->addWidget(note("實際品質與速度依文件及電腦而異，不保證零誤判；所有方案皆需人工檢查。"));
    block->addWidget(rulesNote_);
    planColumn->addLayout(block);
    sections->addWidget(plan);
    connect(plan_, &QComboBox::activated, this, [this](int index) {
        int value = plan_->itemData(index).toInt();
        edit([value](AppSettings& draft) {
            draft.plan = value < 0 ? std::nullopt : std::optional<ModelTier>(static_cast<ModelTier>(value));
        });
    });

    auto* advanced = new QGroupBox("進階處理");
    auto* advancedColumn = new QVBoxLayout(advanced);
    auto* pickers = new QFormLayout;
    ocr_ = new QComboBox;
    ocr_->setObjectName("ocr");
    for (OCRPreference preference : ocrpreference::allCases) ocr_->addItem(ocrLabel(preference), int(preference));
    language_ = new QComboBox;
    language_->setObjectName("language");
    for (VisionLanguage language : visionlanguage::allCases) language_->addItem(languageLabel(language), int(language));
    mode_ = new QComboBox;
    mode_->setObjectName("mode");
    for (AuditMode mode : modeOrder) mode_->addItem(modeLabel(mode), int(mode));
    pickers->addRow("文字讀取", ocr_);
    languageLabel_ = new QLabel("辨識語言");
    pickers->addRow(languageLabel_, language_);
    pickers->addRow("檢查方式", mode_);
    advancedColumn->addLayout(pickers);
    archive_ = new QCheckBox("一般匯出後保留歸檔清單（原檔與輸出位置不變）");
    recovery_ = new QCheckBox("文字文件預設使用可還原編碼（PDF／圖片為永久遮蔽）");
    nameEnding_ = new QCheckBox("新文件姓名保留首尾字（王大頭 → 王○頭）");
    for (QCheckBox* toggle : {archive_, recovery_, nameEnding_}) advancedColumn->addWidget(toggle);
    advancedColumn->addWidget(note("關閉時使用王○1等代號，保留較少真名線索。兩種都是部分遮蔽；既有工作與案件不換號。還原檔可選擇加密，請與可分享文件分開保存。"));
    sections->addWidget(advanced);
    connect(ocr_, &QComboBox::activated, this, [this](int index) {
        auto value = static_cast<OCRPreference>(ocr_->itemData(index).toInt());
        edit([value](AppSettings& draft) { draft.ocr = value; });
    });
    connect(language_, &QComboBox::activated, this, [this](int index) {
        auto value = static_cast<VisionLanguage>(language_->itemData(index).toInt());
        edit([value](AppSettings& draft) { draft.visionLanguage = value; });
    });
    connect(mode_, &QComboBox::activated, this, [this](int index) {
        auto value = static_cast<AuditMode>(mode_->itemData(index).toInt());
        edit([value](AppSettings& draft) { draft.mode = value; });
    });
    connect(archive_, &QCheckBox::clicked, this, [this](bool on) { edit([on](AppSettings& d) { d.archiveExports = on; }); });
    connect(recovery_, &QCheckBox::clicked, this, [this](bool on) { edit([on](AppSettings& d) { d.recovery = on; }); });
    connect(nameEnding_, &QCheckBox::clicked, this, [this](bool on) { edit([on](AppSettings& d) { d.retainNameEnding = on; }); });

    auto* kinds = new QGroupBox("遮蔽對象");
    auto* grid = new QGridLayout(kinds);
    int position = 0;
    for (PIIKind kind : piikind::allCases) {
        auto* box = new QCheckBox(fromStd(piikind::displayName(kind)));
        kinds_[kind] = box;
        grid->addWidget(box, position / 2, position % 2);
        ++position;
        connect(box, &QCheckBox::clicked, this, [this, kind](bool on) {
            edit([kind, on](AppSettings& draft) {
                if (on)
                    draft.kinds.insert(kind);
                else
                    draft.kinds.erase(kind);
            });
        });
    }
    sections->addWidget(kinds);

    auto* storage = new QGroupBox("儲存");
    auto* storageColumn = new QVBoxLayout(storage);
    auto* storageText = new QLabel("去識別化文件存放在原檔旁，檔名加上「_去識別化」；不覆寫原檔。");
    storageText->setWordWrap(true);
    storageColumn->addWidget(storageText);
    storageColumn->addWidget(note("分析與檢查進度在本機保存，不加密。GUI 與命令列共用這份設定。"));
    sections->addWidget(storage);
    sections->addStretch(1);
    scroller->setWidget(form);
    WheelGuard::install(form);
    root->addWidget(scroller, 1);

    auto* bottom = new QHBoxLayout;
    auto* defaults = new QPushButton("恢復預設");
    bottom->addWidget(defaults);
    bottom->addStretch(1);
    savedLabel_ = new QLabel("已儲存");
    savedLabel_->setStyleSheet("color: #6e6e73;");
    bottom->addWidget(savedLabel_);
    // Closing keeps the file as it is; the draft is dropped, as on Esc or the window's close box.
    auto* close = new QPushButton("關閉");
    close->setAutoDefault(false);
    bottom->addWidget(close);
    saveButton_ = new QPushButton("儲存設定");
    saveButton_->setDefault(true);
    bottom->addWidget(saveButton_);
    root->addLayout(bottom);
    root->addWidget(note("這是 GUI／CLI 共用的新文件預設值。接續舊文件沿用當時設定，保留人工決定；需全部重做時，再明確清除該文件進度。"));
    connect(defaults, &QPushButton::clicked, this, &AppSettingsView::restoreDefaults);
    connect(saveButton_, &QPushButton::clicked, this, &AppSettingsView::save);
    connect(close, &QPushButton::clicked, this, [this] { window()->close(); });
    connect(&session_, &SessionHandle::changed, this, &AppSettingsView::refresh);

    draft_ = session_.settings();
    refresh();
}

void AppSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reload();
}

void AppSettingsView::reload() {
    session_.reloadSettings(true);
    draft_ = session_.settings();
    saved_ = false;
    refresh();
}

void AppSettingsView::restoreDefaults() {
    edit([](AppSettings& draft) { draft = AppSettings(); });
}

void AppSettingsView::save() {
    if (draft_.kinds.empty() || session_.busy()) return;
    saved_ = session_.saveSettings(draft_);
    refresh();
}

void AppSettingsView::edit(const std::function<void(AppSettings&)>& change) {
    if (refreshing_) return;
    change(draft_);
    saved_ = false;
    refresh();
}

void AppSettingsView::refresh() {
    refreshing_ = true;
    const EnvironmentReport environment = session_.environment();
    const bool meets = environment.isSupported();
    machineLine_->setText(meets ? "此應用程式適用於這台電腦" : "這台電腦不符合最低規格");
    requirements_->setVisible(!meets);

    const auto supported = environment.supportedTiers();
    plan_->clear();
    // The automatic entry names what automatic gives here (compact without a GPU runtime).
    plan_->addItem(QString("自動（建議：") + fromStd(modeltier::shortLabel(AppSettings().effectiveTier(environment))) + "）", -1);
    auto* items = qobject_cast<QStandardItemModel*>(plan_->model());
    for (ModelTier tier : tiers) {
        bool allowed = std::find(supported.begin(), supported.end(), tier) != supported.end();
        plan_->addItem(fromStd(modeltier::shortLabel(tier)) + (allowed ? "" : "（此電腦不支援）"), int(tier));
        if (!allowed && items) items->item(plan_->count() - 1)->setFlags(Qt::NoItemFlags);
    }
    plan_->setCurrentIndex(draft_.plan ? int(*draft_.plan) + 1 : 0);
    const ModelTier effective = draft_.effectiveTier(environment);
    tierHeadline_->setText(fromStd(modeltier::shortLabel(effective)) + "方案：" + planName(effective));
    tierDescription_->setText(tierDescription(effective));
    rulesNote_->setVisible(draft_.mode == AuditMode::rules);

    ocr_->setCurrentIndex(ocr_->findData(int(draft_.ocr)));
    const bool vision = draft_.ocr == OCRPreference::vision;
    languageLabel_->setVisible(vision);
    language_->setVisible(vision);
    language_->setCurrentIndex(language_->findData(int(draft_.visionLanguage.value_or(VisionLanguage::traditionalChinese))));
    mode_->setCurrentIndex(mode_->findData(int(draft_.mode)));
    archive_->setChecked(draft_.archiveExports.value_or(true));
    recovery_->setChecked(draft_.recovery);
    nameEnding_->setChecked(draft_.retainNameEnding.value_or(true));
    for (auto& [kind, box] : kinds_) box->setChecked(draft_.kinds.count(kind) != 0);

    savedLabel_->setVisible(saved_);
    saveButton_->setEnabled(!draft_.kinds.empty() && !session_.busy());
    officeSetup_->setEnabled(ToolRegistry::shared().available("officeEngineSetup"));
    updates_->setEnabled(ToolRegistry::shared().available("updates"));
    setEnabled(!session_.busy() && !session_.textBusy());
    refreshing_ = false;
}

}  // namespace velvane::desktop
