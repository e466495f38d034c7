#include "Velvane/review/PublicOrganizationsSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Velvane/session/AppModel.h"
#include "VelvaneCore/review/AllowedOrganizationList.h"

namespace velvane::app {

PublicOrganizationsSheet::PublicOrganizationsSheet(Organizations organizations, ApplyText apply, QWidget* parent)
    : SheetDialog(parent), organizations_(std::move(organizations)), apply_(std::move(apply)) {
    setWindowTitle(QStringLiteral("本文件的公開機構保留名單"));
    setFixedWidth(500);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(14);
    layout->setContentsMargins(24, 24, 24, 24);

    layout->addWidget(titleLabel(QStringLiteral("本文件的公開機構保留名單"), this, 1.3));
    auto* instruction = new QLabel(QStringLiteral("每行輸入一個你確認可保留的完整機構名稱，例如「臺灣士林地方法院」。"
                                                  "僅組織類別且完整名稱相符時保留；姓名、電話、地址仍分開處理。"),
                                   this);
    instruction->setWordWrap(true);
    layout->addWidget(instruction);

    editor_ = new QPlainTextEdit(this);
    editor_->setFixedHeight(180);
    editor_->setAccessibleName(QStringLiteral("公開機構名稱，每行一項"));
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid rgba(128, 128, 128, 102); }"));
    layout->addWidget(editor_);

    layout->addWidget(captionLabel(QStringLiteral("只作用於本文件。逐筆手動決定優先於名單；開啟另一份文件時清空。"
                                                  "模型不會自行判定哪些資訊可以公開。"),
                                   this));
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    applyButton_ = new QPushButton(QStringLiteral("套用名單"), this);
    layout->addLayout(buttonRow({cancel, applyButton_}));

    connect(cancel, &QPushButton::clicked, this, &SheetDialog::reject);
    connect(applyButton_, &QPushButton::clicked, this, [this] {
        apply_(utf8(editor_->toPlainText()));
        accept();
    });
}

void PublicOrganizationsSheet::showEvent(QShowEvent* event) {
    // Every opening starts from the session's current set.
    editor_->setPlainText(qtext(core::allowedorganizations::editorText(organizations_())));
    SheetDialog::showEvent(event);
}

PublicOrganizationsSheet* publicOrganizationsSheet(std::shared_ptr<AppModel> model, QWidget* parent) {
    return new PublicOrganizationsSheet([model] { return model->publicOrganizations(); },
                                        [model](const std::string& text) { model->setPublicOrganizations(text); }, parent);
}

}  // namespace velvane::app
