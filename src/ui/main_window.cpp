#include "ui/main_window.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPalette>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/aperture_view.h"
#include "ui/palette.h"
#include "ui/scope_view.h"

namespace tovu::ui {
namespace {

bool carriesFiles(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return true;
    return false;
}

}  // namespace

MainWindow::MainWindow(lenses::Aperture& aperture, QWidget* parent)
    : QWidget(parent),
      aperture_(new ApertureView(aperture, this)),
      scope_(new ScopeView(this)),
      layout_(new QVBoxLayout(this)) {
    setObjectName("main");
    setWindowTitle(TITLE);
    resize(INITIAL_WIDTH, INITIAL_HEIGHT);
    setMinimumSize(MINIMUM_WIDTH, MINIMUM_HEIGHT);
    setAcceptDrops(true);

    QPalette ground = palette();
    ground.setColor(QPalette::Window, VOID_COLOUR);
    ground.setColor(QPalette::WindowText, IVORY);
    setPalette(ground);
    setAutoFillBackground(true);

    aperture_->setObjectName("aperture");
    scope_->setObjectName("scope");
    scope_->setFixedHeight(64);

    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addWidget(aperture_, 1);
    layout_->addWidget(scope_);
}

void MainWindow::mountContent(QWidget* content) {
    layout_->removeWidget(aperture_);
    layout_->removeWidget(scope_);
    if (content_) layout_->removeWidget(content_);
    content_ = content;
    content_->setParent(this);
    layout_->addWidget(content_, 1);
    content_->show();
}

void MainWindow::raiseAndFocus() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

bool MainWindow::drawable() const {
    if (!isVisible() || isMinimized()) return false;
    // Without a window manager a minimised window is only unmapped, and a covered one may be
    // unexposed: the platform window knows.
    const QWindow* handle = windowHandle();
    return handle == nullptr || handle->isExposed();
}

void MainWindow::enterFullScreen() {
    showFullScreen();
}

void MainWindow::leaveFullScreen() {
    if (!isFullScreen()) return;
    leavingOnRequest_ = true;
    showNormal();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (onKey && onKey(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MainWindow::setDeskStatus(const std::string& text) {
    if (deskStatus_ == nullptr) {
        deskStatus_ = new QLabel(this);
        deskStatus_->setAttribute(Qt::WA_TransparentForMouseEvents);
        deskStatus_->setAlignment(Qt::AlignCenter);
        deskStatus_->setStyleSheet(
            "QLabel { color: #d8d2c4; background: rgba(8, 8, 10, 200); padding: 6px 14px;"
            " font-family: 'JetBrains Mono'; font-size: 11px; letter-spacing: 1px; }");
    }
    const QString next = QString::fromStdString(text);
    if (next.isEmpty()) {
        deskStatus_->hide();
        return;
    }
    if (deskStatus_->text() != next || !deskStatus_->isVisible()) {
        deskStatus_->setText(next);
        deskStatus_->adjustSize();
        placeDeskStatus();
        deskStatus_->show();
        deskStatus_->raise();
    }
}

void MainWindow::placeDeskStatus() {
    if (deskStatus_ == nullptr) return;
    deskStatus_->move((width() - deskStatus_->width()) / 2, height() - deskStatus_->height() - 96);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeDeskStatus();
}

void MainWindow::keyReleaseEvent(QKeyEvent* event) {
    if (onKeyRelease && onKeyRelease(event)) {
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

// The system's own handling of a drop (opening the URL elsewhere) never applies: every drop
// with files is taken, and what is done with it is the Player's decision.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (carriesFiles(event->mimeData())) event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (carriesFiles(event->mimeData())) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    if (!carriesFiles(event->mimeData())) return;
    event->acceptProposedAction();
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    if (onFilesDropped) onFilesDropped(paths);
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && onFocusLost)
        onFocusLost();
    if (event->type() != QEvent::WindowStateChange) return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    const bool wasFullScreen = change->oldState() & Qt::WindowFullScreen;
    if (wasFullScreen && !isFullScreen()) {
        if (!leavingOnRequest_ && onFullScreenLeft) onFullScreenLeft();
        leavingOnRequest_ = false;
    }
    if (isMinimized() && onHidden) onHidden();
}

void MainWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (onHidden) onHidden();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (onHidden) onHidden();
    QWidget::closeEvent(event);
}

}  // namespace tovu::ui
