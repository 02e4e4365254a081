#pragma once
// The RECEIVED list under the stage: the Editions opened on this machine, in the library's
// groups. A row opens its Edition; its ✕ forgets the row (never the file) without opening it.
//
// Thread contract: interface thread only.
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <vector>

#include "model/player_shell.h"

namespace tovu::ui {

// One received Edition: title and author; a press (or Enter / Space) opens it.
class PlayerReceivedRow : public QFrame {
    Q_OBJECT
  public:
    PlayerReceivedRow(const model::ReceivedRowView& row, QWidget* parent = nullptr);

    std::function<void()> onOpen;
    std::function<void()> onRemove;
    QPushButton* removeButton() const { return remove_; }

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QPushButton* remove_;
};

class PlayerReceived : public QWidget {
    Q_OBJECT
  public:
    explicit PlayerReceived(model::PlayerShell& shell, QWidget* parent = nullptr);

    void render(const model::PlayerShellView& view);

  private:
    void rebuild(const std::vector<model::ReceivedGroupView>& groups);

    model::PlayerShell& shell_;
    QVBoxLayout* list_;
    // What the list shows now, to rebuild only when the library changed.
    std::vector<model::ReceivedGroupView> shown_;
    bool built_ = false;
};

}  // namespace tovu::ui
