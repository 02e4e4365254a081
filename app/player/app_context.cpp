#include "player/app_context.h"

#include <pthread.h>
#include <QDirIterator>
#include <QFile>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "ui/main_window.h"

namespace tovu::app {
namespace {

AppContext assembleContext() {
    AppContext context;
    context.identifier = "app.tovu.player";
    using ui::MainWindow;
    context.windows["main"] = WindowConfig{"main",
                                           MainWindow::TITLE,
                                           MainWindow::INITIAL_WIDTH,
                                           MainWindow::INITIAL_HEIGHT,
                                           MainWindow::MINIMUM_WIDTH,
                                           MainWindow::MINIMUM_HEIGHT};
    QDirIterator assets(":/", QDirIterator::Subdirectories);
    while (assets.hasNext()) {
        const QString path = assets.next();
        if (!assets.fileInfo().isFile() || path.startsWith(":/qt-project.org")) continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read embedded asset " + path.toStdString());
        context.assets[path] = file.readAll();
    }
    return context;
}

struct Job {
    AppContext context;
    std::exception_ptr failure;
};

void* runJob(void* raw) {
    auto* job = static_cast<Job*>(raw);
    try {
        job->context = assembleContext();
    } catch (...) {
        job->failure = std::current_exception();
    }
    return nullptr;
}

}  // namespace

AppContext buildAppContext() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        throw std::runtime_error("cannot prepare the context thread");
    pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK_BYTES);
    Job job;
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, runJob, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0)
        throw std::runtime_error(std::string("cannot create the context thread: ") +
                                 std::strerror(created));
    pthread_join(thread, nullptr);
    if (job.failure) std::rethrow_exception(job.failure);
    return std::move(job.context);
}

}  // namespace tovu::app
