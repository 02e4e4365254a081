#include "player/change_tracker.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace tovu::app {
namespace {

bool meaningful(QEvent::Type type) {
    return type == QEvent::MouseButtonRelease || type == QEvent::KeyPress ||
           type == QEvent::Wheel || type == QEvent::Drop;
}

}  // namespace

ChangeTracker::ChangeTracker(QWidget& window, std::function<void()> changed)
    : window_(window), changed_(std::move(changed)) {
    qApp->installEventFilter(this);
}

ChangeTracker::~ChangeTracker() {
    if (qApp) qApp->removeEventFilter(this);
}

bool ChangeTracker::eventFilter(QObject* watched, QEvent* event) {
    if (meaningful(event->type()) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == &window_)
        changed_();
    return false;
}

}  // namespace tovu::app
