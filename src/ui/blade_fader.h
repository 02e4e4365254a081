#pragma once
// A blade fader: one of the listener's three leans (LEVEL, VEIL, ROOM). A horizontal track
// with a hairline base, a fill up to the value, a blade at the value and ticks at every
// quarter; the label and the value text on the left, the atmosphere word on the right.
//
// The widget decides nothing: it shows the controller's fader view and forwards the pointer
// (as a value in the key's units) and the keys (as their names) back. The fill glides to a new
// position over half a second unless motion is reduced.
//
// Thread contract: interface thread only.
#include <QColor>
#include <QFont>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

#include "model/player_shell.h"

namespace tovu::ui {

struct PlayerStyle;

class BladeFader : public QWidget {
    Q_OBJECT
  public:
    static constexpr int GLIDE_MS = 500;
    static constexpr int HEIGHT = 44;

    explicit BladeFader(QWidget* parent = nullptr);

    void setState(const model::FaderStateView& state);
    void setColours(const PlayerStyle& style);
    // Reduced motion: positions jump.
    void setReducedMotion(bool reduced);

    const model::FaderStateView& state() const { return state_; }
    // Where the fill is drawn now (gliding towards state().position).
    double shownPosition() const { return shown_; }
    // The track in widget coordinates: the part a press maps onto min … max.
    QRectF trackRect() const;

    // A press or drag on the track: the value at the pointer, in the key's units.
    std::function<void(double value)> onSet;
    // A key on the focused fader by its name ("ArrowLeft", "Home", …); true when consumed.
    std::function<bool(const QString& keyName, bool shift)> onKey;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void setAt(double x);
    void glideTo(double position);
    void announce();

    model::FaderStateView state_;
    double shown_ = 0;
    bool reducedMotion_ = false;
    bool dragging_ = false;
    bool painted_ = false;
    QFont labelFont_, valueFont_, wordFont_;
    QVariantAnimation glide_;

    struct Colours {
        QColor label, value, word, base, ticks, fill, bladeFace, bladeEdge, focus;
    } colours_;
};

// The name a fader key arrives under ("ArrowLeft" …), or empty for keys a fader leaves alone.
QString faderKeyName(int qtKey);

}  // namespace tovu::ui
