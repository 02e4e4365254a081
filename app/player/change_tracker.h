#pragma once
// Watches the listener's input anywhere in one window and reports each meaningful gesture (a
// press released, a key, a wheel turn): the autosave's countdown restarts on every one.
//
// Thread contract: interface thread only.
#include <QObject>
#include <functional>

class QWidget;

namespace tovu::app {

class ChangeTracker final : public QObject {
  public:
    // Installs itself on the application; `window` and its children are watched.
    ChangeTracker(QWidget& window, std::function<void()> changed);
    ~ChangeTracker() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget& window_;
    std::function<void()> changed_;
};

}  // namespace tovu::app
