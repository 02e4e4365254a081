#pragma once
// The desktop around the Player shell: the host's native commands (launch document, document
// reads, the open dialog) through the bridge, the shipped default Edition from the program's
// resources, wall-clock time, one-shot timers and full screen through the main window.
//
// Thread contract: interface thread only, except the two document reads, which run on the
// platform's own reader thread (runInBackground) and touch nothing but the file and the bridge.
#include <QObject>
#include <QThreadPool>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "model/player_shell.h"
#include "platform/bridge.h"

class QTimer;

namespace tovu::ui {
class MainWindow;
}

namespace tovu::app {

// One line for the person running the Player, on standard error: "TOVU: " and the line.
void diagnostic(const std::string& line);

// Where the default Edition sits in the program's resources.
inline constexpr const char* DEFAULT_EDITION_RESOURCE = ":/editions/Threshold.tovu";

class QtPlayerPlatform final : public model::PlayerPlatform {
  public:
    // `remeasure` refits the aperture's lens layers to the view's size.
    QtPlayerPlatform(const platform::NativeBridge& bridge, ui::MainWindow& window,
                     std::function<void()> remeasure);
    ~QtPlayerPlatform() override;

    std::optional<std::string> takeLaunchDocument() override;
    model::TextReadResult readTextDocument(const std::string& path) override;
    model::TextReadResult readDroppedDocument(const std::string& path) override;
    void runInBackground(std::function<void()> work, std::function<void()> done) override;
    std::optional<std::string> openFileDialog() override;
    std::optional<std::string> defaultEditionText() override;
    double nowMs() override;
    model::TimerId startTimer(double ms, std::function<void()> callback) override;
    void cancelTimer(model::TimerId id) override;
    bool enterFullscreen() override;
    void leaveFullscreen() override;
    void remeasureVisual() override;

    // Automation: the next open dialog is not shown and answers `path` (nullopt: cancelled),
    // so scripted runs never block on a modal window.
    void scriptDialogAnswer(std::optional<std::string> path);
    std::size_t liveTimers() const { return timers_.size(); }

  private:
    const platform::NativeBridge& bridge_;
    ui::MainWindow& window_;
    std::function<void()> remeasure_;
    QObject owner_;
    // One reader at a time, waited for on destruction: a read never outlives the bridge.
    QThreadPool readers_;
    model::TimerId nextTimer_ = 1;
    std::map<model::TimerId, QTimer*> timers_;
    std::deque<std::optional<std::string>> scriptedAnswers_;
};

}  // namespace tovu::app
