#include "host/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QThread>

namespace tovu::host {
namespace {

// Characters that would break QFileDialog's "Name (*.ext);;..." syntax.
std::string withoutFilterSyntax(std::string text, const std::string& forbidden) {
    for (char& c : text) {
        if (forbidden.find(c) != std::string::npos) c = ' ';
    }
    return text;
}

std::optional<NativeError> unavailable() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return NativeError{codes::DIALOG_FAILED, "dialogs need a running window application"};
    }
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        return NativeError{codes::DIALOG_FAILED,
                           "dialogs can only be shown on the interface thread"};
    }
    return std::nullopt;
}

}  // namespace

std::vector<DialogFilter> defaultDialogFilters() {
    return {{"TOVU document", {"tovu"}}};
}

std::string dialogFilterText(const std::vector<DialogFilter>& filters) {
    std::string text;
    for (const DialogFilter& filter : filters) {
        std::string patterns;
        for (const std::string& extension : filter.extensions) {
            std::string clean;
            for (const char c : extension) {
                if (std::string_view("();* \t\r\n").find(c) == std::string_view::npos) {
                    clean.push_back(c);
                }
            }
            const std::string_view bare =
                clean.starts_with('.') ? std::string_view(clean).substr(1) : clean;
            if (bare.empty()) continue;
            patterns.append(patterns.empty() ? "*." : " *.");
            patterns.append(bare);
        }
        if (patterns.empty()) patterns.push_back('*');
        if (!text.empty()) text.append(";;");
        text.append(withoutFilterSyntax(filter.name, "();\r\n"));
        text.append(" (");
        text.append(patterns);
        text.append(")");
    }
    return text;
}

QtDocumentDialogs::QtDocumentDialogs(std::function<QWidget*()> parent,
                                     std::function<std::string()> startFolder)
    : parent_(std::move(parent)), startFolder_(std::move(startFolder)) {}

Result<std::vector<std::string>> QtDocumentDialogs::chooseFilesToOpen(
    const std::vector<DialogFilter>& filters, bool multiple) {
    if (auto failure = unavailable()) return *failure;
    QWidget* parent = parent_ ? parent_() : nullptr;
    const QString folder = startFolder_ ? QString::fromStdString(startFolder_()) : QString();
    const QString filter = QString::fromStdString(dialogFilterText(filters));
    QStringList chosen;
    if (multiple) {
        chosen = QFileDialog::getOpenFileNames(parent, QString(), folder, filter);
    } else if (QString one = QFileDialog::getOpenFileName(parent, QString(), folder, filter);
               !one.isEmpty()) {
        chosen.push_back(one);
    }
    std::vector<std::string> paths;
    for (const QString& path : chosen) paths.push_back(path.toStdString());
    return paths;
}

Result<std::optional<std::string>> QtDocumentDialogs::chooseSaveDestination(
    const std::string& suggestedName, const std::vector<DialogFilter>& filters) {
    if (auto failure = unavailable()) return *failure;
    QWidget* parent = parent_ ? parent_() : nullptr;
    // Only the suggested file name is taken; the dialog starts in the start folder.
    QString suggestion = QFileInfo(QString::fromStdString(suggestedName)).fileName();
    if (startFolder_) suggestion = QString::fromStdString(startFolder_()) + "/" + suggestion;
    const QString chosen = QFileDialog::getSaveFileName(
        parent, QString(), suggestion, QString::fromStdString(dialogFilterText(filters)));
    if (chosen.isEmpty()) return std::optional<std::string>();
    return std::optional<std::string>(chosen.toStdString());
}

}  // namespace tovu::host
