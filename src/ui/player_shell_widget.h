#pragma once
// The Player shell as widgets: the head (mark, DAY/NIGHT, PLAYER), the stage (identity column
// and the observation column with the moved aperture), and the RECEIVED list, over the
// climate's ground. The widgets decide nothing: they render the controller's view whenever it
// changes and forward every press and key to it.
//
// Mounting: construct it with the controller, the instrument's aperture widget (moved into the
// visual) and the scope strip (moved into a host under the visual, not displayed), make it the
// window's content, then call shell.mount(). The widget takes over shell.onViewChanged.
// Files dropped on it and the platform leaving full screen are the window's to report: the
// widget lets drops through to its window.
//
// Thread contract: interface thread only.
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <string>
#include <utility>
#include <vector>

#include "model/player_shell.h"
#include "ui/player_style.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QSpacerItem;

namespace tovu::ui {

class PlayerComforts;
class PlayerIdentity;
class PlayerReceived;
class PlayerStage;
class PlayerVisual;

class PlayerShellWidget : public QWidget {
    Q_OBJECT
  public:
    // Below this width the identity column stacks above the observation column.
    static constexpr int STACK_BELOW = 960;
    // At most this width the side spacing tightens and the surface tag goes.
    static constexpr int NARROW_AT_MOST = 560;
    // Head, stage and received list share at most this width, centred.
    static constexpr int CONTENT_MAX = 1140;
    // The breathing loop's pace: the slow float and halo need no more than this.
    static constexpr int BREATH_TICK_MS = 50;
    // How long after an open the page is kept on the asked-for place while it settles.
    static constexpr int FOCUS_SETTLE_MS = 1500;

    PlayerShellWidget(model::PlayerShell& shell, QWidget* visual, QWidget* scopeHost,
                      QWidget* parent = nullptr);
    ~PlayerShellWidget() override;

    // Shows the controller's current view (called on every change notification).
    void render();

    bool stacked() const { return stacked_; }
    const PlayerStyle& playerStyle() const { return style_; }
    PlayerIdentity* identity() const { return identity_; }
    PlayerComforts* comforts() const { return comforts_; }
    PlayerVisual* visualContainer() const { return visual_; }
    PlayerReceived* received() const { return received_; }
    QWidget* observation() const { return observation_; }
    QScrollArea* scrollArea() const { return scroll_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* buildHead();
    void applyStyle(const model::PlayerShellView& view);
    void renderHead(const model::PlayerShellView& view);
    void renderProjection(bool projection);
    void relayout();
    // The comforts drop what they can spare when the head is shorter than its labels.
    void fitHead();
    void placeProjection();
    void rebuildGround();
    void updateBreathing();
    void breatheTick();
    // Brings the place the controller asked for into view once the page has its new height.
    void bringIntoView();

    model::PlayerShell& shell_;
    QScrollArea* scroll_;
    QWidget* column_;
    QWidget* head_;
    PlayerComforts* comforts_ = nullptr;
    QLabel* mark_;
    QPushButton* daylight_;
    QLabel* tag_;
    PlayerStage* stage_;
    PlayerIdentity* identity_;
    QWidget* observation_;
    PlayerVisual* visual_;
    QWidget* scopeHost_;
    PlayerReceived* received_;
    QWidget* projection_;

    PlayerStyle style_;
    std::vector<std::pair<std::string, std::string>> styledCss_;
    bool styledDaylight_ = false;
    bool styled_ = false;
    bool stacked_ = false;
    QSpacerItem* headGap_ = nullptr;
    int headRoom_ = 0;    // the width the head is given
    QString headFitKey_;  // what the head was last fitted for
    bool narrow_ = false;
    bool projecting_ = false;
    bool reducedMotion_ = false;
    std::uint64_t focusSeen_ = 0;
    bool focusPending_ = false;
    QElapsedTimer focusSettling_;  // since the last request, while the page may still resize
    QPixmap ground_;
    QTimer breath_;
    QElapsedTimer breathClock_;
};

}  // namespace tovu::ui
