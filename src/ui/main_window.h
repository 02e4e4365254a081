#pragma once
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace tovu::lenses {
class Aperture;
}

namespace tovu::ui {

class ApertureView;
class ScopeView;

// The one main window. At first it shows the aperture over the scope strip; the Player shell
// is mounted last as the window's whole content and takes both views into its own layout.
//
// Thread contract: interface thread only.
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
    // Makes `content` the window's whole content (the window becomes its parent). The aperture
    // and scope views stay wherever `content` put them.
    void mountContent(QWidget* content);
    QWidget* content() const { return content_; }

    // Brings the window to the front and asks for the input focus (a second launch).
    void raiseAndFocus();
    // Whether drawing is worth doing: shown, not minimised, and exposed on the display.
    bool drawable() const;
    // Full screen on request; the platform may refuse (the window stays as it is).
    void enterFullScreen();
    void leaveFullScreen();

    // The window-level key handler (instrument keys); returns true when the key was consumed.
    std::function<bool(QKeyEvent* event)> onKey;
    // Key releases (the played keys and the held clear let go) and the window losing focus.
    std::function<bool(QKeyEvent* event)> onKeyRelease;
    std::function<void()> onFocusLost;
    // Local files dropped anywhere on the window, in the order they were dropped.
    std::function<void(const std::vector<std::string>& paths)> onFilesDropped;
    // The window left full screen by itself (the window manager, a key), not on request.
    std::function<void()> onFullScreenLeft;
    // The window was hidden, minimised or is closing: the moment to keep what must survive.
    std::function<void()> onHidden;

    // The one-line status of the playing gestures (freeze, play octave), over the content at the
    // bottom of the window; an empty text hides it.
    void setDeskStatus(const std::string& text);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    void resizeEvent(QResizeEvent* event) override;

  private:
    void placeDeskStatus();
    ApertureView* aperture_;
    ScopeView* scope_;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
    bool leavingOnRequest_ = false;
    QLabel* deskStatus_ = nullptr;
};

}  // namespace tovu::ui
