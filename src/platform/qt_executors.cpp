#include "platform/qt_executors.h"

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

namespace tovu::platform {

Executor queuedExecutor(QObject* context) {
    QPointer<QObject> guarded(context);
    return [guarded](Task task) {
        if (guarded.isNull()) return;
        QMetaObject::invokeMethod(guarded.data(), std::move(task), Qt::QueuedConnection);
    };
}

Executor threadPoolExecutor() {
    return [](Task task) { QThreadPool::globalInstance()->start(std::move(task)); };
}

}  // namespace tovu::platform
