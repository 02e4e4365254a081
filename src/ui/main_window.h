#pragma once
#include <QWidget>
#include <functional>

namespace tovu::lenses {
class Aperture;
}

namespace tovu::ui {

class ApertureView;
class ScopeView;

// The one main window: the aperture over the scope strip. The Player shell mounts over it.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* TITLE = "UVRA Player";
    static constexpr int INITIAL_WIDTH = 1440;
    static constexpr int INITIAL_HEIGHT = 900;
    static constexpr int MINIMUM_WIDTH = 1100;
    static constexpr int MINIMUM_HEIGHT = 660;

    explicit MainWindow(lenses::Aperture& aperture, QWidget* parent = nullptr);

    ApertureView* aperture() const { return aperture_; }
    ScopeView* scope() const { return scope_; }
    // Brings the window to the front and asks for the input focus (a second launch).
    void raiseAndFocus();
    // Whether drawing is worth doing: shown and not minimised.
    bool drawable() const;

    // The window-level key handler (instrument keys); returns true when the key was consumed.
    std::function<bool(QKeyEvent* event)> onKey;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    ApertureView* aperture_;
    ScopeView* scope_;
};

}  // namespace tovu::ui
