/*
 * Serves the Player shell's platform needs through the native bridge and Qt. The launch document,
 * text documents and the open dialog go through synchronous bridge commands, while dropped files
 * and the bundled default edition are read directly. Timers are single-shot QTimers parented to
 * owner_ and kept in timers_ by id, so cancelTimer and the destructor can stop them. Background
 * work runs on a one-thread pool, and its completion is queued back to the interface thread
 * through owner_. Scripted dialog answers are consumed first-in first-out before any real dialog
 * is shown.
 */
#include "player/qt_player_platform.h"

#include <QDateTime>
#include <QFile>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/bounded_read.h"

#include "platform/native_api.h"
#include "platform/native_error.h"
#include "ui/main_window.h"

namespace tovu::app {

void diagnostic(const std::string& line) {
    std::fprintf(stderr, "TOVU: %s\n", line.c_str());
}

QtPlayerPlatform::QtPlayerPlatform(const platform::NativeBridge& bridge, ui::MainWindow& window,
                                   std::function<void()> remeasure)
    : bridge_(bridge), window_(window), remeasure_(std::move(remeasure)) {
    // A single reader thread: background tasks run one at a time, in the order they were started.
    readers_.setMaxThreadCount(1);
}

QtPlayerPlatform::~QtPlayerPlatform() {
    // Stopping every pending timer first keeps their callbacks from running during teardown.
    // Clearing then drops queued tasks that have not begun, and waitForDone blocks until the
    // running one returns.
    for (auto& [id, timer] : timers_) timer->stop();
    readers_.clear();
    readers_.waitForDone();
}

std::optional<std::string> QtPlayerPlatform::takeLaunchDocument() {
    const auto result = bridge_.invokeSync("get_launch_document", core::Json::object());
    if (!result.isJson() || !result.json().is_string()) return std::nullopt;
    return result.json().get<std::string>();
}

model::TextReadResult QtPlayerPlatform::readTextDocument(const std::string& path) {
    // Refused from its size before the host reads it (the host's own limit is for any text).
    std::error_code sizeError;
    // If the size cannot be found, sizeError is set and the check is skipped. The host's own read
    // then reports the problem.
    const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
    if (!sizeError && size > core::DOCUMENT_MAX_BYTES) {
        core::BoundedRead tooLarge;
        tooLarge.problem = core::ReadProblem::TooLarge;
        tooLarge.size = size;
        return model::TextReadResult{std::nullopt, "io",
                                     core::describeReadProblem(tooLarge, core::DOCUMENT_MAX_BYTES)};
    }
    const auto result = bridge_.invokeSync("read_text_document", core::Json{{"path", path}});
    if (result.isJson() && result.json().is_string())
        return model::TextReadResult{result.json().get<std::string>(), "", ""};
    // A success reply that is not a string gets a generic message. A rejection is normalised, with
    // DEFAULT_NATIVE_FAILURE as the fallback.
    const auto error = platform::normaliseNativeError(
        result.ok() ? core::Json("The document could not be read.") : result.rejection(),
        platform::DEFAULT_NATIVE_FAILURE);
    return model::TextReadResult{std::nullopt, error.code, error.message};
}

// A dropped file is taken as the listener handed it over (the drop is the consent), so it opens
// even from a folder the host has not approved. It is read by the one document reader, under
// the same limit as an opened file: a huge drop is refused from its size before anything is
// read.
model::TextReadResult QtPlayerPlatform::readDroppedDocument(const std::string& path) {
    core::BoundedRead read =
        core::readTextFile(path, core::DOCUMENT_MAX_BYTES, {.regularOnly = true});
    if (read.ok()) return model::TextReadResult{std::move(read.bytes), "", ""};
    const std::string problem = core::describeReadProblem(read, core::DOCUMENT_MAX_BYTES);
    diagnostic("could not read the dropped file " + path + ": " + problem);
    return model::TextReadResult{std::nullopt, "io", problem};
}

void QtPlayerPlatform::runInBackground(std::function<void()> work, std::function<void()> done) {
    QObject* owner = &owner_;
    readers_.start([work = std::move(work), done = std::move(done), owner]() mutable {
        work();
        // Queued onto the interface thread; dropped if the platform is gone by then.
        QMetaObject::invokeMethod(owner, std::move(done), Qt::QueuedConnection);
    });
}

std::optional<std::string> QtPlayerPlatform::openFileDialog() {
    // A scripted answer may be nullopt, which stands for a cancelled dialog.
    if (!scriptedAnswers_.empty()) {
        auto answer = std::move(scriptedAnswers_.front());
        scriptedAnswers_.pop_front();
        return answer;
    }
    const std::vector<platform::DialogFilter> filters{
        {std::string(model::EDITION_FILTER_NAME), {std::string(model::EDITION_EXTENSION)}}};
    const auto result =
        bridge_.invokeSync("open_file_dialog",
                           core::Json{{"filters", platform::toJson(filters)}, {"multiple", false}});
    // A cancelled dialog or any other reply shape gives nullopt. Only a non-empty array whose
    // first element is a string names a file.
    if (!result.isJson() || !result.json().is_array() || result.json().empty() ||
        !result.json()[0].is_string())
        return std::nullopt;
    return result.json()[0].get<std::string>();
}

void QtPlayerPlatform::scriptDialogAnswer(std::optional<std::string> path) {
    scriptedAnswers_.push_back(std::move(path));
}

std::optional<std::string> QtPlayerPlatform::defaultEditionText() {
    QFile file(DEFAULT_EDITION_RESOURCE);
    // A missing or unreadable resource gives nullopt rather than an empty text.
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll().toStdString();
}

double QtPlayerPlatform::nowMs() {
    // Wall-clock milliseconds since the epoch, so a system clock change shifts it.
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch());
}

model::TimerId QtPlayerPlatform::startTimer(double ms, std::function<void()> callback) {
    // Ids come from a counter, so each timer started in this run has its own id.
    const model::TimerId id = nextTimer_++;
    auto* timer = new QTimer(&owner_);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, &owner_,
                     [this, id, timer, callback = std::move(callback)] {
                         // The entry is erased before the callback runs. A callback that cancels
                         // its own id then finds nothing, and one that starts a new timer gets a
                         // fresh id. deleteLater is used because the timer is still emitting.
                         timers_.erase(id);
                         timer->deleteLater();
                         callback();
                     });
    timers_[id] = timer;
    // NaN, infinite or negative delays become 0, which fires on a later event-loop pass. A delay
    // of 3e9 ms is capped at 2147483647, the largest int.
    const double clamped = std::isfinite(ms) ? std::fmax(0.0, ms) : 0.0;
    timer->start(static_cast<int>(std::fmin(clamped, 2147483647.0)));
    return id;
}

void QtPlayerPlatform::cancelTimer(model::TimerId id) {
    const auto found = timers_.find(id);
    if (found == timers_.end()) return;
    // Stopped before deleteLater, so it cannot fire while its deletion is pending.
    found->second->stop();
    found->second->deleteLater();
    timers_.erase(found);
}

bool QtPlayerPlatform::enterFullscreen() {
    window_.enterFullScreen();
    // The window call returns nothing, so success is always reported.
    return true;
}

void QtPlayerPlatform::leaveFullscreen() {
    window_.leaveFullScreen();
}

void QtPlayerPlatform::remeasureVisual() {
    // No remeasure function was given, so nothing happens.
    if (remeasure_) remeasure_();
}

}  // namespace tovu::app
