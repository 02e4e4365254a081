#include "ui/player_comforts.h"

#include <QHBoxLayout>
#include <QStyle>

#include "ui/player_style.h"

namespace tovu::ui {
namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QPushButton* headButton(const char* name, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setProperty("plRole", "comfort");
    b->setFont(PlayerFonts::mono(10, 0.24));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

void setLit(QWidget* widget, bool lit) {
    if (widget->property("lit").toBool() == lit) return;
    widget->setProperty("lit", lit);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

}  // namespace

PlayerComforts::PlayerComforts(model::PlayerShell& shell, QWidget* parent)
    : QWidget(parent),
      shell_(shell),
      sleep_(headButton("plSleep", this)),
      check_(headButton("plEarCheck", this)),
      output_(headButton("plOutput", this)) {
    setObjectName("plComforts");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(sleep_);
    row->addWidget(check_);
    row->addWidget(output_);

    sleep_->setToolTip(qs(model::SLEEP_TOOLTIP));
    sleep_->setAccessibleName(QStringLiteral("Sleep timer"));
    check_->setToolTip(qs(model::HEADPHONE_CHECK_TOOLTIP));
    check_->setAccessibleName(QStringLiteral("Headphone check"));
    check_->setAccessibleDescription(qs(model::HEADPHONE_CHECK_TOOLTIP));
    connect(sleep_, &QPushButton::clicked, this, [this] { shell_.pressSleep(); });
    connect(check_, &QPushButton::clicked, this, [this] { shell_.pressHeadphoneCheck(); });
    output_->setAccessibleName(QStringLiteral("Output device"));
    connect(output_, &QPushButton::clicked, this, [this] { showOutputMenu(); });
    showOutputText();
}

void PlayerComforts::setCompact(bool compact) {
    compact_ = compact;
    showOutputText();
}

void PlayerComforts::showOutputText() {
    const QString text = compact_ ? qs(model::OUTPUT_LABEL) : outputText_;
    if (output_->text() != text) output_->setText(text);
    const QString check =
        qs(compact_ ? model::HEADPHONE_CHECK_SHORT_TEXT : model::HEADPHONE_CHECK_TEXT);
    if (check_->text() != check) check_->setText(check);
}

// The devices are asked for at each press: headphones come and go between presses.
void PlayerComforts::showOutputMenu() {
    if (menu_) menu_->close();
    shell_.refreshOutputDevices();
    const model::PlayerShellView& view = shell_.view();
    auto* menu = new QMenu(this);
    menu->setObjectName("plOutputMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(PlayerFonts::mono(10, 0.12));
    if (view.outputDevices.empty())
        menu->addAction(QStringLiteral("no device to choose: the sound goes elsewhere"))
            ->setEnabled(false);
    for (const model::OutputDeviceView& device : view.outputDevices) {
        const bool current =
            view.outputDevice.empty() ? device.isDefault : device.name == view.outputDevice;
        QString text = (current ? QStringLiteral("● ") : QStringLiteral("  ")) + qs(device.name);
        if (device.isDefault) text += QStringLiteral(" · ") + qs(model::OUTPUT_DEFAULT_MARK);
        // The default's entry follows the system's default, whichever device that becomes.
        const std::string choice = device.isDefault ? std::string() : device.name;
        connect(menu->addAction(text), &QAction::triggered, this,
                [this, choice] { shell_.chooseOutputDevice(choice); });
    }
    menu_ = menu;
    menu->popup(output_->mapToGlobal(QPoint(0, output_->height() + 4)));
}

void PlayerComforts::render(const model::PlayerShellView& view) {
    // While it runs the button shows the time left: the choice it was set to matters less to
    // someone about to sleep than how long the field still has.
    const QString text =
        view.sleepRemaining.empty()
            ? qs(view.sleepButtonText)
            : qs(model::SLEEP_LABEL) + QStringLiteral(" · ") + qs(view.sleepRemaining);
    if (sleep_->text() != text) sleep_->setText(text);
    sleep_->setAccessibleDescription(view.sleepMinutes > 0 ? QStringLiteral("%1 minutes, %2 left")
                                                                 .arg(view.sleepMinutes)
                                                                 .arg(qs(view.sleepRemaining))
                                                           : QStringLiteral("off"));
    setLit(sleep_, view.sleepMinutes > 0);
    setLit(check_, !view.headphoneCheck.empty());
    outputText_ = qs(view.outputButtonText);
    showOutputText();
    const QString device = view.outputDevice.empty() ? qs(model::OUTPUT_DEFAULT_MARK)
                                                     : QString::fromStdString(view.outputDevice);
    output_->setAccessibleDescription(device);
    output_->setToolTip(qs(model::OUTPUT_TOOLTIP) + QStringLiteral("\n") + device);
    // Lit while its device is gone: the button the listener reaches for to pick another.
    setLit(output_, view.outputLost);
}

}  // namespace tovu::ui
