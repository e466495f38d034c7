#include "Velvane/review/SlidesSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velvane::app {

SlidesSheet::SlidesSheet(std::function<void(bool pages)> chosen, QWidget* parent) : SheetDialog(parent) {
    setWindowTitle(QStringLiteral("另存 PowerPoint"));
    setFixedWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(titleLabel(QStringLiteral("另存 PowerPoint"), this));
    layout->addWidget(new QLabel(QStringLiteral("每個保留頁轉為一張投影片。"), this));
    pages_ = new QPushButton(QStringLiteral("保留頁面外觀"), this);
    pages_->setDefault(true);
    layout->addWidget(pages_);
    auto note = [&](const QString& text) {
        auto* label = new QLabel(text, this);
        label->setWordWrap(true);
        layout->addWidget(label);
    };
    note(QStringLiteral("適合表格、照片或簽名頁。整頁以遮蔽後的圖片呈現。"));
    text_ = new QPushButton(QStringLiteral("可編輯文字方塊"), this);
    text_->setAutoDefault(false);
    layout->addWidget(text_);
    note(QStringLiteral("依辨識位置放置文字，方便改寫。照片、框線與字型樣式請對照 PDF。"));
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    layout->addLayout(buttonRow({cancel}));

    connect(cancel, &QPushButton::clicked, this, &SheetDialog::reject);
    // The sheet closes before the export starts.
    connect(pages_, &QPushButton::clicked, this, [this, chosen] {
        accept();
        chosen(true);
    });
    connect(text_, &QPushButton::clicked, this, [this, chosen] {
        accept();
        chosen(false);
    });
}

}  // namespace velvane::app
