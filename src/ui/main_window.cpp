#include "ui/main_window.h"

#include <QKeyEvent>
#include <QPalette>
#include <QVBoxLayout>

#include "ui/aperture_view.h"
#include "ui/palette.h"
#include "ui/scope_view.h"

namespace tovu::ui {

MainWindow::MainWindow(lenses::Aperture& aperture, QWidget* parent)
    : QWidget(parent), aperture_(new ApertureView(aperture, this)), scope_(new ScopeView(this)) {
    setObjectName("main");
    setWindowTitle(TITLE);
    resize(INITIAL_WIDTH, INITIAL_HEIGHT);
    setMinimumSize(MINIMUM_WIDTH, MINIMUM_HEIGHT);

    QPalette ground = palette();
    ground.setColor(QPalette::Window, VOID_COLOUR);
    ground.setColor(QPalette::WindowText, IVORY);
    setPalette(ground);
    setAutoFillBackground(true);

    aperture_->setObjectName("aperture");
    scope_->setObjectName("scope");
    scope_->setFixedHeight(64);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(aperture_, 1);
    layout->addWidget(scope_);
}

void MainWindow::raiseAndFocus() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

bool MainWindow::drawable() const { return isVisible() && !isMinimized(); }

}  // namespace tovu::ui

namespace tovu::ui {

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (onKey && onKey(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace tovu::ui
