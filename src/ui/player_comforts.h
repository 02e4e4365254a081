#pragma once
// The listener's comforts in the head, beside DAY/NIGHT: the sleep timer ("SLEEP · OFF", and
// the time left while it runs; a press steps through its choices) and the headphone check
// ("L · R", lit while its tones sound). In the head they cost the page no height, and like
// daylight they belong to the room the listener is in, not to the Edition.
//
// Thread contract: interface thread only.
#include <QPushButton>
#include <QWidget>

#include "model/player_shell.h"
#include "model/sleep_timer.h"

namespace tovu::ui {

class PlayerComforts : public QWidget {
    Q_OBJECT
  public:
    explicit PlayerComforts(model::PlayerShell& shell, QWidget* parent = nullptr);

    void render(const model::PlayerShellView& view);

    QPushButton* sleepButton() const { return sleep_; }
    QPushButton* headphoneCheckButton() const { return check_; }

  private:
    model::PlayerShell& shell_;
    QPushButton* sleep_;
    QPushButton* check_;
};

}  // namespace tovu::ui
