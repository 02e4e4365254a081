#include "host/desktop_motion.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <charconv>
#include <string_view>

namespace tovu::host {
namespace {

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<double> number(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll().toStdString();
}

std::optional<std::string> askGnome(std::chrono::milliseconds timeout) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (program.isEmpty()) return std::nullopt;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                            QStringLiteral("enable-animations")});
    const int ms = static_cast<int>(timeout.count());
    if (!process.waitForStarted(ms)) return std::nullopt;
    if (!process.waitForFinished(ms)) {
        process.kill();
        process.waitForFinished(ms);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput().toStdString();
}

QStringList kdeglobalsPaths() {
    QStringList paths;
    QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (home.isEmpty()) home = QDir::homePath() + QStringLiteral("/.config");
    paths << home + QStringLiteral("/kdeglobals");
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty()) dirs = QStringLiteral("/etc/xdg");
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        paths << dir + QStringLiteral("/kdeglobals");
    return paths;
}

}  // namespace

std::optional<double> kdeAnimationDurationFactor(const std::string& kdeglobals) {
    constexpr std::string_view KEY = "AnimationDurationFactor";
    std::optional<double> found;
    bool inKde = false;
    std::string_view rest = kdeglobals;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = trimmed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inKde = line == "[KDE]";
            continue;
        }
        if (!inKde) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view key = trimmed(line.substr(0, equals));
        // Entry flags such as "[$i]" follow the key name.
        if (const std::size_t flags = key.find('['); flags != std::string_view::npos)
            key = trimmed(key.substr(0, flags));
        if (key != KEY) continue;
        // A later entry of the same key in one file wins, as the configuration reader does.
        found = number(trimmed(line.substr(equals + 1)));
    }
    return found;
}

bool desktopPrefersReducedMotion(const DesktopMotionAnswers& answers) {
    if (answers.gnomeEnableAnimations && trimmed(*answers.gnomeEnableAnimations) == "false")
        return true;
    for (const std::string& text : answers.kdeglobals) {
        if (const std::optional<double> factor = kdeAnimationDurationFactor(text))
            return *factor == 0;
    }
    return false;
}

DesktopMotionAnswers readDesktopMotionAnswers(std::chrono::milliseconds timeout) {
    DesktopMotionAnswers answers;
    answers.gnomeEnableAnimations = askGnome(timeout);
    for (const QString& path : kdeglobalsPaths()) {
        if (std::optional<std::string> text = readText(path))
            answers.kdeglobals.push_back(std::move(*text));
    }
    return answers;
}

}  // namespace tovu::host
