#include "host/reveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUrl>

namespace tovu::host {
namespace {

// The file manager answers at once or not at all; the interface must not freeze for the
// bus's default 25 s.
constexpr int SHOW_ITEMS_TIMEOUT_MS = 3000;

}  // namespace

std::optional<std::string> showItemsOverDbus(const std::filesystem::path& item) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        const QString reason = bus.lastError().message();
        return "no session bus" + (reason.isEmpty() ? std::string() : ": " + reason.toStdString());
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                       "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(item.native())).toString();
    call << QStringList{uri} << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, SHOW_ITEMS_TIMEOUT_MS);
    if (reply.type() == QDBusMessage::ErrorMessage) return reply.errorMessage().toStdString();
    return std::nullopt;
}

bool openFolderWithDesktop(const std::filesystem::path& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.native())));
}

DesktopRevealer::DesktopRevealer(ShowItems showItems, OpenFolder openFolder)
    : showItems_(std::move(showItems)), openFolder_(std::move(openFolder)) {}

std::optional<std::string> DesktopRevealer::reveal(const std::filesystem::path& item) {
    const std::optional<std::string> busFailure = showItems_(item);
    if (!busFailure) return std::nullopt;
    if (openFolder_(item.parent_path())) return std::nullopt;
    return "the file manager could not show the item (" + *busFailure +
           ") and its folder could not be opened";
}

}  // namespace tovu::host
