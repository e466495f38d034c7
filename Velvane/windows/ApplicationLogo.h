#pragma once
// The product's logo in a square of the given side; a document symbol when the picture is missing.
#include <QLabel>

namespace velvane::desktop {

class ApplicationLogo : public QLabel {
    Q_OBJECT
public:
    explicit ApplicationLogo(int size, QWidget* parent = nullptr);
    bool showsLogo() const { return logo_; }

private:
    bool logo_ = false;
};

}  // namespace velvane::desktop
