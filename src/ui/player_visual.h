#pragma once
// The Player's visual: the instrument's own aperture moved in (never drawn anew), dressed in
// the climate's look (its saturation and contrast, the colour-blend lens tint and the
// soft-light dot grain, applied to the composite by the aperture view), and over it, in this
// order, the bloom veil, the four corner marks, the portal label, the FULLSCREEN / EXIT
// buttons, the fullscreen credit and the lens row.
//
// The veil is a radial darkening from the field colour. At rest it stands at the climate's
// standby bloom; in the lit state (playing) it lifts to nothing over the arrival time and
// returns over the dissolve time, both with the stylesheet ease-out curve. Reduced motion
// makes every change immediate.
//
// Thread contract: interface thread only.
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVariantAnimation>
#include <QWidget>
#include <vector>

#include "model/player_shell.h"
#include "ui/player_style.h"

namespace tovu::ui {

class PlayerVisual;

// Painted over the aperture, under the labels; lets every pointer event through.
class PlayerVeil : public QWidget {
    Q_OBJECT
  public:
    explicit PlayerVeil(QWidget* parent = nullptr);
    void setPlayerStyle(const PlayerStyle& style);
    // Lifted: the veil fades to 0 over the arrival time; else back to the standby bloom over
    // the dissolve time.
    void setLifted(bool lifted);
    void setReducedMotion(bool reduced);
    bool lifted() const { return lifted_; }
    // The veil's opacity now and where it is heading.
    double opacity() const { return opacity_; }
    double targetOpacity() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void rebuild();
    void settle();

    PlayerStyle style_;
    bool lifted_ = false;
    bool reducedMotion_ = false;
    double opacity_ = 0;
    QVariantAnimation fade_;
    QPixmap surface_;  // corner marks
    QPixmap veil_;
    bool dirty_ = true;
};

class PlayerVisual : public QWidget {
    Q_OBJECT
  public:
    // `visual` is moved in and fills the container; without one a "◇" placeholder stands in.
    PlayerVisual(model::PlayerShell& shell, QWidget* visual, QWidget* parent = nullptr);

    void render(const model::PlayerShellView& view);
    void setPlayerStyle(const PlayerStyle& style);
    void setReducedMotion(bool reduced);
    // Narrow windows: overlays closer to the edge, lens buttons closer together.
    void setNarrow(bool narrow);
    // Keyboard focus to the corner button shown now (EXIT while projecting), so Escape and
    // Enter work at once after the visual changes place.
    void focusCornerButton();

    PlayerVeil* veil() const { return veil_; }
    QWidget* visual() const { return visual_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void place();
    void tellOverlayTop();
    void renderLenses(const std::vector<model::LensButtonView>& lenses, bool projection);

    model::PlayerShell& shell_;
    QWidget* visual_;
    PlayerVeil* veil_;
    QLabel* portal_;
    QPushButton* fullscreen_;
    QPushButton* exit_;
    QLabel* credit_;
    QWidget* lensRow_;
    std::vector<QPushButton*> lensButtons_;
    QColor field_;
    bool projection_ = false;
    int overlayLeft_;
};

}  // namespace tovu::ui
