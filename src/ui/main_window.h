#pragma once
#include <QWidget>

namespace tovu::ui {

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

    explicit MainWindow(QWidget* parent = nullptr);

    QWidget* aperture() const { return aperture_; }
    ScopeView* scope() const { return scope_; }
    // Brings the window to the front and asks for the input focus (a second launch).
    void raiseAndFocus();
    // Whether drawing is worth doing: shown and not minimised.
    bool drawable() const;

private:
    QWidget* aperture_;
    ScopeView* scope_;
};

}  // namespace tovu::ui
