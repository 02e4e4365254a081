/*
 * Builds the received list under a heading and an open button, from the groups in the shell's
 * view. Each group shows an optional name and then one row per Edition. A row is a focusable frame
 * that fires `onOpen` on a left-button release inside it, or on Enter, Return or Space, and its ✕
 * button fires `onRemove`. The list binds both callbacks to the shell by the row's id. `render`
 * compares the new groups with the shown ones and rebuilds only when they differ or on its first
 * call.
 */
#include "ui/player_received.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/player_style.h"

namespace tovu::ui {
namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}
// Takes the view's explicit size, so the text needs no terminating null.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), text.size());
}

// The four-iterator `std::equal` treats lists of different lengths as unequal. Only id, title and
// author decide whether two rows are the same.
bool sameRows(const std::vector<model::ReceivedRowView>& a,
              const std::vector<model::ReceivedRowView>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.id == y.id && x.title == y.title && x.author == y.author;
    });
}

// Groups match when their names match and their rows match in the same order.
bool sameGroups(const std::vector<model::ReceivedGroupView>& a,
                const std::vector<model::ReceivedGroupView>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.name == y.name && sameRows(x.rows, y.rows);
    });
}

// Plain text format, so a title containing markup is shown literally, never parsed as rich text.
QLabel* plainLabel(const char* name, const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

PlayerReceivedRow::PlayerReceivedRow(const model::ReceivedRowView& row, QWidget* parent)
    : QFrame(parent), remove_(new QPushButton(qs(model::REMOVE_MARK), this)) {
    setObjectName("plRow");
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(qs(row.title));
    setAccessibleDescription(qs(row.author));

    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(4, 10, 0, 10);
    line->setSpacing(18);
    auto* title = plainLabel("plRowTitle", qs(row.title), PlayerFonts::serif(19), this);
    auto* author =
        plainLabel("plRowAuthor", qs(row.author), PlayerFonts::mono(10, 0.2, true), this);
    // A document's title and author may be long: they wrap within the row, never widen the page.
    for (QLabel* label : {title, author}) {
        // Presses on the text fall through to the row, so they still open it.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setWordWrap(true);
        // A word longer than the row is cut at the row's edge rather than widening the page.
        label->setMinimumWidth(1);
    }
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Stretch factors 3 and 2 give the title three fifths of the spare width and the author two
    // fifths.
    line->addWidget(title, 3, Qt::AlignVCenter);
    line->addWidget(author, 2, Qt::AlignVCenter);

    remove_->setObjectName("plRemove");
    remove_->setFont(PlayerFonts::mono(12));
    remove_->setCursor(Qt::PointingHandCursor);
    remove_->setToolTip(qs(model::REMOVE_TOOLTIP));
    remove_->setAccessibleName(QStringLiteral("Remove ") + qs(row.title) +
                               QStringLiteral(" from this list"));
    remove_->setAccessibleDescription(qs(model::REMOVE_TOOLTIP));
    // The button takes the press itself, so removing a row does not also open it.
    connect(remove_, &QPushButton::clicked, this, [this] {
        if (onRemove) onRemove();
    });
    line->addWidget(remove_, 0, Qt::AlignVCenter);
}

void PlayerReceivedRow::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the row cancels the open. For example, a press that is dragged off the row
    // and released there opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        onOpen) {
        event->accept();
        onOpen();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void PlayerReceivedRow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && onOpen) {
        event->accept();
        onOpen();
        return;
    }
    QFrame::keyPressEvent(event);
}

PlayerReceived::PlayerReceived(model::PlayerShell& shell, QWidget* parent)
    : QWidget(parent), shell_(shell), list_(new QVBoxLayout) {
    setObjectName("plReceived");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* head = new QHBoxLayout;
    head->setSpacing(16);
    head->addWidget(plainLabel("plReceivedHeading", qs(model::RECEIVED_HEADING),
                               PlayerFonts::mono(10, 0.36, true), this),
                    0, Qt::AlignVCenter);
    head->addStretch(1);
    auto* open = new QPushButton(qs(model::OPEN_BUTTON_TEXT), this);
    open->setObjectName("plOpenReceived");
    open->setFont(PlayerFonts::mono(10, 0.22));
    open->setCursor(Qt::PointingHandCursor);
    open->setAccessibleName(QStringLiteral("Open an Edition"));
    connect(open, &QPushButton::clicked, this, [this] { shell_.openDialog(); });
    head->addWidget(open);
    column->addLayout(head);
    column->addSpacing(14);

    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(0);
    column->addLayout(list_);
}

void PlayerReceived::render(const model::PlayerShellView& view) {
    // `built_` makes the first call build even when `view.received` is empty, so the empty text
    // appears at once.
    if (built_ && sameGroups(view.received, shown_)) return;
    shown_ = view.received;
    built_ = true;
    rebuild(shown_);
}

void PlayerReceived::rebuild(const std::vector<model::ReceivedGroupView>& groups) {
    // A row may be rebuilt from inside its own press: let it finish before it goes.
    while (QLayoutItem* item = list_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (groups.empty()) {
        auto* empty =
            plainLabel("plEmpty", qs(model::RECEIVED_EMPTY_TEXT), PlayerFonts::serif(15), this);
        empty->setWordWrap(true);
        list_->addWidget(empty);
        // Each widget is shown explicitly, since it is added after the page may already be
        // visible.
        empty->show();
        return;
    }
    bool first = true;
    for (const auto& group : groups) {
        // An unnamed group gets no heading. The 18 px gap goes only above named groups that follow
        // another group.
        if (!group.name.empty()) {
            if (!first) list_->addSpacing(18);
            auto* name =
                plainLabel("plGroupName", qs(group.name), PlayerFonts::mono(10, 0.28, true), this);
            name->setWordWrap(true);
            name->setMinimumWidth(1);
            list_->addWidget(name);
            name->show();
            list_->addSpacing(4);
        }
        first = false;
        for (const auto& row : group.rows) {
            auto* line = new PlayerReceivedRow(row, this);
            // The id is copied into the callbacks, so they do not point into `shown_`, which the
            // next render replaces.
            const std::string id = row.id;
            line->onOpen = [this, id] { shell_.openRow(id); };
            line->onRemove = [this, id] { shell_.removeRow(id); };
            list_->addWidget(line);
            line->show();
        }
    }
}

}  // namespace tovu::ui
