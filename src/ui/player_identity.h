#pragma once
// The identity column: who made the open Edition and how to play it. Top to bottom: the
// artwork chip, eyebrow, title, author line, description, a rule, the transport (open, play,
// restart, clock), the field word, the LEVEL / VEIL / ROOM faders, the beat section, the
// provenance line, the status line and the fixed line. Behind the title a halo breathes with
// the climate's breath period; the title and the field word float with it.
//
// Thread contract: interface thread only.
#include <QBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVariantAnimation>
#include <QWidget>
#include <array>
#include <string>
#include <vector>

#include "model/player_shell.h"
#include "ui/player_style.h"

namespace tovu::ui {

class BladeFader;
class PlayerText;
class PlayerTransport;

class PlayerIdentity : public QWidget {
    Q_OBJECT
  public:
    explicit PlayerIdentity(model::PlayerShell& shell, QWidget* parent = nullptr);

    void render(const model::PlayerShellView& view);
    void setPlayerStyle(const PlayerStyle& style);
    void setReducedMotion(bool reduced);
    // The breathing loop's phase, 0 … 1 over one breath period: halo, title and word float.
    void breathe(double phase);
    // Narrows the column's content to a readable measure when the column is wide (stacked).
    void setMaxContentWidth(int pixels);
    // The Edition and the controls side by side (stacked windows with room) or one above the
    // other.
    void setSplit(bool split);
    bool split() const { return split_; }

    PlayerText* title() const { return title_; }
    PlayerText* fieldWord() const { return fieldWord_; }
    QPushButton* playButton() const { return play_; }
    QPushButton* restartButton() const { return restart_; }
    QLabel* clock() const { return clock_; }
    QLabel* status() const { return status_; }
    QWidget* controls() const { return controls_; }
    const std::array<BladeFader*, 3>& faders() const { return faders_; }
    const std::vector<QPushButton*>& bandButtons() const { return bands_; }
    const std::vector<QPushButton*>& modeButtons() const { return modes_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Gap {
        QSpacerItem* space;
        QWidget* widget;
        int size;
    };
    // Adds `widget` under a gap of `gap` pixels that closes while the widget is hidden.
    void addGapped(QVBoxLayout* column, QWidget* widget, int gap);
    void collapseGaps();
    QWidget* buildFaders();
    QWidget* buildBeat();
    void renderArtwork(const std::optional<std::string>& artwork);
    void renderFieldWord(const std::string& word);
    void renderBeat(const model::PlayerShellView& view);
    QColor wordColour(const std::string& word) const;
    QRectF haloRect() const;
    void applyMargins();

    model::PlayerShell& shell_;
    QLabel* artwork_;
    QLabel* eyebrow_;
    PlayerText* title_;
    QLabel* author_;
    PlayerText* description_;
    QPushButton* open_;
    QPushButton* play_;
    QPushButton* restart_;
    QLabel* clock_;
    PlayerText* fieldWord_;
    std::array<BladeFader*, 3> faders_{};
    QLabel* beatLabel_;
    std::vector<QPushButton*> bands_;
    std::vector<QPushButton*> modes_;
    QLabel* note_;
    QLabel* provenance_;
    QLabel* status_;
    QLabel* fixed_;
    PlayerTransport* transport_ = nullptr;
    QWidget* lead_ = nullptr;
    QWidget* controls_ = nullptr;
    QBoxLayout* parts_ = nullptr;
    std::vector<Gap> gaps_;
    bool split_ = false;

    PlayerStyle style_;
    bool reducedMotion_ = false;
    double phase_ = 0;
    int maxContentWidth_ = 0;
    std::string artworkSource_;
    std::string word_;
    QVariantAnimation wordColour_;
    QPixmap halo_;
};

}  // namespace tovu::ui
