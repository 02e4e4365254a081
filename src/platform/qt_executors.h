#pragma once
// The executors the program hands to NativeBridge: the interface thread is the thread of a
// Qt context object (tasks are queued onto its event loop), the workers are Qt's global
// thread pool.
#include <QObject>

#include "platform/bridge.h"

namespace tovu::platform {

// Queues each task onto `context`'s thread; tasks queued after `context` is destroyed are
// dropped, so a reply never reaches a window that no longer exists.
Executor queuedExecutor(QObject* context);
// Runs each task on QThreadPool::globalInstance().
Executor threadPoolExecutor();

}  // namespace tovu::platform
