#include "Velvane/shell/AboutView.h"

#include <QButtonGroup>
#include <QFont>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Velvane/main-window/ProblemReport.h"
#include "Velvane/windows/ApplicationLogo.h"
#include "Velvane/windows/FileManager.h"
#include "VelvaneCore/foundation/ProductSupport.h"

namespace velvane::desktop {

using core::Branding;
using core::ProductSupport;

namespace {

const char* const paddleModels = "https://huggingface.co/PaddlePaddle";
const char* const qwenModels = "https://huggingface.co/mlx-community";

QLabel* text(const QString& content, int pointDelta = 0, bool secondary = false, bool bold = false, bool wrap = true) {
    auto* label = new QLabel(content);
    label->setWordWrap(wrap);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() + pointDelta);
    font.setBold(bold);
    label->setFont(font);
    if (secondary) label->setStyleSheet("color: #6e6e73;");
    return label;
}

QLabel* link(const QString& title, const QString& address) {
    auto* label = new QLabel("<a href=\"" + address + "\">" + title.toHtmlEscaped() + "</a>");
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    QObject::connect(label, &QLabel::linkActivated, [](const QString& target) { openAddress(target.toStdString()); });
    return label;
}

QWidget* aboutPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    auto* publisher = new QVBoxLayout;
    publisher->setSpacing(7);
    publisher->addWidget(text("軟體發行方", -2, true, false, false));
    publisher->addWidget(text(QString::fromStdString(ProductSupport::publisher()), 4, false, true, false));
    publisher->addWidget(text(QString::fromStdString(ProductSupport::rightsNotice()), 0, false, false, false));
    column->addLayout(publisher);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    column->addWidget(text("文件辨識、遮蔽與工作紀錄都在這台電腦處理。", 1, false, true, false));
    column->addWidget(text("回報問題時，請在官網填寫說明，並自行選擇要提供的截圖或錯誤訊息。送出前可以預覽；聯絡 email 為選填，提供後可收到處理狀況回覆。",
                           0, true));
    column->addWidget(text("App 不會自動附上案件文件、OCR 文字、還原對照表或工作歷程。", -2, true, false, false));
    column->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addWidget(link(QString::fromStdString(ProductSupport::publisher()) + "官網",
                        QString::fromStdString(ProductSupport::website())));
    row->addStretch(1);
    auto* report = new QPushButton("回報問題…");
    report->setDefault(true);
    QObject::connect(report, &QPushButton::clicked, [] { openProblemReport(std::nullopt); });
    row->addWidget(report);
    column->addLayout(row);
    QLabel* email = text(QString::fromStdString(ProductSupport::supportEmail()), -2, true);
    email->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(email);
    return page;
}

QWidget* noticesPage() {
    auto* scroller = new QScrollArea;
    scroller->setWidgetResizable(true);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(16);
    column->addWidget(text("第三方元件依各自授權條款提供。下列授權不因本軟體的版權聲明而變更。"));
    auto* notices = new QLabel(QString::fromStdString(ProductSupport::thirdPartyNotices()));
    notices->setObjectName("notices");
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(11);
    notices->setFont(mono);
    notices->setWordWrap(true);
    notices->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(notices);
    column->addWidget(link("PaddleOCR 模型來源", paddleModels));
    column->addWidget(link("Qwen 模型來源", qwenModels));
    column->addStretch(1);
    scroller->setWidget(content);
    return scroller;
}

}  // namespace

AboutView::AboutView(QWidget* parent) : QWidget(parent) {
    setFixedSize(600 + 2 * 28, 550 + 2 * 28);  // 600 × 550 inside the padding
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(28, 28, 28, 28);
    root->setSpacing(22);

    auto* header = new QHBoxLayout;
    header->setSpacing(20);
    header->addWidget(new ApplicationLogo(96));
    auto* names = new QVBoxLayout;
    names->setSpacing(7);
    QLabel* product = text(QString::fromStdString(Branding::productName()), 0, false, false, false);
    QFont big = product->font();
    big.setPixelSize(31);
    big.setWeight(QFont::DemiBold);
    product->setFont(big);
    names->addWidget(product);
    names->addWidget(text("讓文件安心進入下一個工作流程", 0, true));
    QLabel* version = text(QString::fromStdString("版本 " + appVersionText()), -2, true);
    version->setObjectName("version");
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(version);
    header->addLayout(names, 1);
    root->addLayout(header);

    auto* switchRow = new QHBoxLayout;
    switchRow->setSpacing(0);
    switcher_ = new QButtonGroup(this);
    const char* const titles[] = {"關於與版權", "第三方授權"};
    for (int value = 0; value < 2; ++value) {
        auto* segment = new QPushButton(titles[value]);
        segment->setCheckable(true);
        segment->setAccessibleDescription("關於頁面");
        switcher_->addButton(segment, value);
        switchRow->addWidget(segment);
    }
    switchRow->addStretch(1);
    root->addLayout(switchRow);
    connect(switcher_, &QButtonGroup::idClicked, this, &AboutView::setTab);

    pages_ = new QStackedWidget;
    pages_->addWidget(aboutPage());
    pages_->addWidget(noticesPage());
    root->addWidget(pages_, 1);
    setTab(0);
}

void AboutView::setTab(int tab) {
    tab_ = tab;
    pages_->setCurrentIndex(tab == 0 ? 0 : 1);
    if (auto* button = switcher_->button(tab == 0 ? 0 : 1)) button->setChecked(true);
}

}  // namespace velvane::desktop
