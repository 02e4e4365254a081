#include "host/screen_saver.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>

namespace tovu::host {
namespace {

// Long enough for a busy desktop to answer, short enough that quitting never hangs.
constexpr int RELEASE_TIMEOUT_MS = 1000;

QDBusMessage screenSaverCall(const char* method) {
    return QDBusMessage::createMethodCall(SCREEN_SAVER_SERVICE, SCREEN_SAVER_PATH,
                                          SCREEN_SAVER_INTERFACE, method);
}

}  // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(QDBusConnection bus, QString application)
    : bus_(std::move(bus)), application_(std::move(application)), context_(new QObject) {}

ScreenSaverInhibitor::~ScreenSaverInhibitor() {
    // Watchers still waiting die with the context and their replies go unheard.
    context_.reset();
    if (!cookie_ || !bus_.isConnected()) return;
    QDBusMessage call = screenSaverCall("UnInhibit");
    call << *cookie_;
    bus_.call(call, QDBus::Block, RELEASE_TIMEOUT_MS);
}

void ScreenSaverInhibitor::setWanted(bool wanted) {
    if (wanted == wanted_) return;
    wanted_ = wanted;
    if (wanted_ && !cookie_ && !asking_) ask();
    if (!wanted_ && cookie_) release();
}

void ScreenSaverInhibitor::ask() {
    if (!bus_.isConnected()) return;
    QDBusMessage call = screenSaverCall("Inhibit");
    call << application_ << QString(INHIBIT_REASON);
    asking_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), context_.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context_.get(),
                     [this](QDBusPendingCallWatcher* answered) {
                         answered->deleteLater();
                         asking_ = false;
                         const QDBusPendingReply<std::uint32_t> reply = *answered;
                         // No screen saver on this desktop: nothing to hold, nothing to say.
                         if (reply.isError()) return;
                         cookie_ = reply.value();
                         // Paused while the desktop was answering.
                         if (!wanted_) release();
                     });
}

void ScreenSaverInhibitor::release() {
    QDBusMessage call = screenSaverCall("UnInhibit");
    call << *cookie_;
    cookie_.reset();
    bus_.send(call);
}

}  // namespace tovu::host
