#pragma once
// The listener's comforts in the head, beside DAY/NIGHT: the sleep timer ("SLEEP · OFF", and
// the time left while it runs; a press steps through its choices), the headphone check
// ("L · R", lit while its tones sound) and the output device ("OUTPUT · DEFAULT"; a press lists
// the devices, the system default first and marked, the current one dotted). In the head they
// cost the page no height, and like daylight they belong to the room the listener is in, not
// to the Edition.
//
// Thread contract: interface thread only.
#include <QMenu>
#include <QPointer>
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
    // In a head too short for every label, OUTPUT drops the device's name (its tooltip and
    // spoken description keep it) and the headphone check its "CHECK".
    void setCompact(bool compact);

    QPushButton* sleepButton() const { return sleep_; }
    QPushButton* headphoneCheckButton() const { return check_; }
    QPushButton* outputButton() const { return output_; }
    // The list a press on OUTPUT opened (null before the first press, or once it closed).
    QMenu* outputMenu() const { return menu_; }

  private:
    void showOutputMenu();
    void showOutputText();

    model::PlayerShell& shell_;
    QPushButton* sleep_;
    QPushButton* check_;
    QPushButton* output_;
    QPointer<QMenu> menu_;
    QString outputText_;
    bool compact_ = false;
};

}  // namespace tovu::ui
