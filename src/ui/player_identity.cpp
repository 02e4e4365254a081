#include "ui/player_identity.h"

#include <QAccessible>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <cmath>
#include <numbers>

#include "ui/blade_fader.h"
#include "ui/player_text.h"

namespace tovu::ui {
namespace {

constexpr int PAD_TOP = 40;
constexpr int PAD_SIDE = 30;
constexpr int PAD_BOTTOM = 34;
// Compact (short windows): the top and bottom margins, the share of every gap kept, the beat's
// inner breaths (its buttons' height is the style's).
constexpr int COMPACT_PAD = 8;
constexpr double COMPACT_GAP_SHARE = 0.35;
constexpr int BEAT_BREATH = 10;
constexpr int COMPACT_BEAT_BREATH = 2;
constexpr int COMPACT_TRANSPORT_ROW_GAP = 4;
constexpr int ARTWORK_SIZE = 64;
// A long title steps down to this size to stay within a few lines, never breaking a word.
constexpr double TITLE_MIN_PX = 24;
constexpr int TITLE_MAX_LINES = 2;
// A description longer than a few sentences folds after this many lines (a press opens it)
// rather than pushing the transport and the adjustments below the window's fold.
constexpr int DESCRIPTION_FOLD_LINES = 5;
// Between the Edition and the controls: stacked in one column, and side by side.
constexpr int CONTROLS_GAP = 14;
constexpr int SPLIT_GAP = 40;
// Transport spacing: between the buttons, before the clock, between the rows.
constexpr int TRANSPORT_GAP = 10;
constexpr int CLOCK_GAP = 16;
constexpr int TRANSPORT_ROW_GAP = 10;
constexpr double HALO_DIAMETER = 260;
// The halo breathes between these opacities (of the ambient opacity) and scales.
constexpr double HALO_LOW = 0.42;
constexpr double HALO_HIGH = HALO_OPACITY_HIGH;
constexpr double HALO_GROWTH = 0.05;
constexpr double FLOAT_PX = 3;
// The field word's colour eases so a change reads as settling, never a flicker.
constexpr int WORD_EASE_MS = 1200;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), text.size());
}

QLabel* monoLabel(const char* name, double px, double spacing, bool upper, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(PlayerFonts::mono(px, spacing, upper));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* button(const char* name, std::string_view text, double px, double spacing,
                    QWidget* parent) {
    auto* b = new QPushButton(qs(text), parent);
    b->setObjectName(name);
    b->setFont(PlayerFonts::mono(px, spacing));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// 0 at the start of a breath, 1 at its middle, as a smooth rise and fall.
double swell(double phase) {
    return 0.5 - 0.5 * std::cos(2 * std::numbers::pi * phase);
}

void announceStatus(QLabel* status) {
    if (!QAccessible::isActive()) return;
    QAccessibleEvent event(status, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

}  // namespace

// The transport and the field word under it. The buttons keep the width of their longest text
// (ENGAGE or STANDBY) and the clock the width of its longest reading for the open Edition, so
// nothing is ever clipped: the clock stands at the end of the buttons' row when it fits there,
// else at the end of the field word's row, else on a row of its own.
class PlayerTransport : public QWidget {
  public:
    PlayerTransport(QPushButton* open, QPushButton* play, QPushButton* restart, QLabel* clock,
                    PlayerText* word, QWidget* parent)
        : QWidget(parent), open_(open), play_(play), restart_(restart), clock_(clock), word_(word) {
        for (QWidget* w : std::initializer_list<QWidget*>{open, play, restart, clock, word})
            w->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // The open button appeared or went: the rows move.
    // Short windows close the rows up.
    void setRowGap(int gap) {
        rowGap_ = gap;
        updateGeometry();
    }
    void refresh() {
        updateGeometry();
        place();
    }

    void setClockText(const QString& text) {
        if (text == clock_->text()) return;
        const bool longer = longestClock(text) != longestClock(clock_->text());
        clock_->setText(text);
        if (longer) {
            updateGeometry();
            place();
        }
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(width, false); }
    QSize sizeHint() const override { return {320, heightForWidth(320)}; }
    QSize minimumSizeHint() const override {
        const int narrowest =
            std::max({buttonWidth(play_), buttonWidth(restart_), clockWidth(), wordWidth()});
        return {narrowest, heightForWidth(narrowest)};
    }

    // Where the clock stands at this width: 0 the buttons' row, 1 the word's row, 2 its own.
    int clockRow(int width) const {
        if (buttonsWidth() + CLOCK_GAP + clockWidth() <= width) return 0;
        if (wordWidth() + CLOCK_GAP + clockWidth() <= width) return 1;
        return 2;
    }
    int buttonWidth(const QPushButton* button) const {
        const bool isPlay = button == play_;
        const QFontMetrics metrics(button->font());
        const int chrome = button->sizeHint().width() - metrics.horizontalAdvance(button->text());
        int text = metrics.horizontalAdvance(button->text());
        if (isPlay)
            for (std::string_view t : {model::PLAY_TEXT, model::PAUSE_TEXT})
                text = std::max(text, metrics.horizontalAdvance(qs(t)));
        return chrome + text;
    }
    int clockWidth() const {
        const QFontMetrics metrics(clock_->font());
        const QMargins m = clock_->contentsMargins();
        return metrics.horizontalAdvance(longestClock(clock_->text())) + m.left() + m.right() + 2;
    }

  protected:
    bool event(QEvent* e) override {
        // A button's text or style changed its width: lay the rows out again.
        if (e->type() == QEvent::LayoutRequest) {
            updateGeometry();
            place();
        }
        return QWidget::event(e);
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        place();
    }
    void childEvent(QChildEvent* e) override {
        QWidget::childEvent(e);
        if (e->type() == QEvent::ChildPolished) updateGeometry();
    }

  private:
    // The widest the clock can read for this Edition: the duration on both sides of the slash
    // (the elapsed time never passes it), else the elapsed time with three-digit minutes.
    static QString longestClock(const QString& text) {
        const qsizetype slash = text.indexOf(QStringLiteral(" / "));
        QString longest = slash >= 0
                              ? text.mid(slash + 3) + QStringLiteral(" / ") + text.mid(slash + 3)
                              : QStringLiteral("000:00");
        if (slash < 0 && text.size() > longest.size()) longest = text;
        for (QChar& c : longest)
            if (c.isDigit()) c = QLatin1Char('0');
        return longest;
    }
    int buttonsWidth() const { return buttonWidth(play_) + TRANSPORT_GAP + buttonWidth(restart_); }
    int wordWidth() const {
        // The longest of the field words, so the clock does not jump as the word changes.
        int widest = 0;
        for (std::string_view w : {model::FIELD_STANDBY, model::FIELD_ARRIVING, model::FIELD_HELD,
                                   model::FIELD_SETTLING, model::FIELD_DISSOLVING})
            widest = std::max(widest, QFontMetrics(word_->font()).horizontalAdvance(qs(w)));
        return widest + 8;
    }
    int buttonsHeight() const {
        return std::max(play_->sizeHint().height(), restart_->sizeHint().height());
    }

    // Places the rows for `width` (when `apply`) and answers the height they take.
    int arrange(int width, bool apply) const {
        int y = 0;
        if (!open_->isHidden()) {
            const QSize s = open_->sizeHint();
            if (apply) open_->setGeometry(0, y, std::min(width, s.width()), s.height());
            y += s.height() + rowGap_;
        }
        const int row = clockRow(width);
        const int buttons = buttonsHeight();
        const int clockH = clock_->sizeHint().height();
        // Too narrow for the two side by side: RESTART goes under the play button whole
        // rather than being cut at the column's edge.
        const bool stacked = buttonsWidth() > width;
        if (apply) {
            play_->setGeometry(0, y, buttonWidth(play_), buttons);
            const int restartY =
                stacked ? y + buttons + rowGap_ : y + (buttons - restart_->sizeHint().height()) / 2;
            restart_->setGeometry(stacked ? 0 : buttonWidth(play_) + TRANSPORT_GAP, restartY,
                                  buttonWidth(restart_), restart_->sizeHint().height());
        }
        if (stacked) y += restart_->sizeHint().height() + rowGap_;
        const int clockX = std::max(0, width - clockWidth());
        if (row == 0 && apply)
            clock_->setGeometry(clockX, y + (buttons - clockH) / 2, clockWidth(), clockH);
        y += buttons + rowGap_;
        // The word's row keeps its height while the word is empty, so nothing jumps.
        const int wordH =
            std::max({word_->heightForWidth(width), word_->oneLineHeight(), row == 1 ? clockH : 0});
        if (apply)
            word_->setGeometry(0, y, row == 1 ? width - clockWidth() - CLOCK_GAP : width,
                               std::max(0, wordH));
        if (row == 1 && apply)
            clock_->setGeometry(clockX, y + (wordH - clockH) / 2, clockWidth(), clockH);
        y += std::max(0, wordH);
        if (row == 2) {
            y += rowGap_ / 2;
            if (apply) clock_->setGeometry(0, y, clockWidth(), clockH);
            y += clockH;
        }
        return y;
    }
    void place() { arrange(width(), true); }
    int rowGap_ = TRANSPORT_ROW_GAP;

    QPushButton* open_;
    QPushButton* play_;
    QPushButton* restart_;
    QLabel* clock_;
    PlayerText* word_;
};

PlayerIdentity::PlayerIdentity(model::PlayerShell& shell, QWidget* parent)
    : QWidget(parent),
      shell_(shell),
      artwork_(new QLabel(this)),
      eyebrow_(monoLabel("plEyebrow", 10, 0.28, true, this)),
      title_(new PlayerText(PlayerFonts::serif(48, true, QFont::Medium), 0.96, 10, FLOAT_PX, this)),
      author_(monoLabel("plAuthor", 10, 0.24, true, this)),
      description_(new PlayerText(PlayerFonts::serif(15), 1.6, 30, 0, this)),
      open_(button("plOpen", model::OPEN_BUTTON_TEXT, 10, 0.22, this)),
      play_(button("plPlay", model::PLAY_TEXT, 11, 0.28, this)),
      restart_(button("plRestart", model::RESTART_TEXT, 10, 0.22, this)),
      clock_(monoLabel("plClock", 11, 0.08, false, this)),
      fieldWord_(new PlayerText(PlayerFonts::serif(22), 1.3, 0, FLOAT_PX, this)),
      beatLabel_(monoLabel("plBeatLabel", 10, 0.28, true, this)),
      note_(monoLabel("plNote", 10, 0, false, this)),
      provenance_(monoLabel("plProvenance", 10, 0.12, false, this)),
      status_(new QLabel(this)),
      fixed_(monoLabel("plFixed", 9, 0.04, false, this)) {
    setObjectName("plIdentity");
    setAttribute(Qt::WA_TranslucentBackground);

    artwork_->setObjectName("plArtwork");
    artwork_->setFixedSize(ARTWORK_SIZE, ARTWORK_SIZE);
    artwork_->setTextFormat(Qt::PlainText);
    artwork_->setAccessibleName(QStringLiteral("Artwork"));
    artwork_->hide();
    title_->setObjectName("plTitle");
    description_->setObjectName("plDescription");
    fieldWord_->setObjectName("plFieldWord");
    // Texts from the document wrap; a word longer than the column is cut at its edge rather
    // than widening the page.
    for (QLabel* label : {eyebrow_, author_}) {
        label->setWordWrap(true);
        label->setMinimumWidth(1);
    }
    status_->setObjectName("plStatus");
    status_->setFont(PlayerFonts::serif(15));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    note_->setWordWrap(true);
    fixed_->setWordWrap(true);
    fixed_->setText(qs(model::PLAYER_FIXED_LINE));
    beatLabel_->setText(qs(model::BEAT_LABEL));

    open_->setAccessibleName(QStringLiteral("Open an Edition"));
    play_->setEnabled(false);
    restart_->setEnabled(false);
    restart_->setAccessibleName(QStringLiteral("Restart"));
    clock_->setAccessibleName(QStringLiteral("Elapsed time"));
    clock_->setText(QStringLiteral("00:00"));
    connect(open_, &QPushButton::clicked, this, [this] { shell_.openDialog(); });
    connect(play_, &QPushButton::clicked, this, [this] { shell_.togglePlay(); });
    connect(restart_, &QPushButton::clicked, this, [this] { shell_.pressRestart(); });

    title_->setShrink(TITLE_MIN_PX, TITLE_MAX_LINES);
    description_->setFold(DESCRIPTION_FOLD_LINES);
    transport_ = new PlayerTransport(open_, play_, restart_, clock_, fieldWord_, this);

    // The Edition (who, what, how it stands) leads; the listener's controls follow. Stacked
    // with room to spare, the two stand side by side so the visual starts higher up.
    lead_ = new QWidget(this);
    auto* lead = new QVBoxLayout(lead_);
    lead->setContentsMargins(0, 0, 0, 0);
    lead->setSpacing(0);
    addGapped(lead, artwork_, 0);
    addGapped(lead, eyebrow_, 12);
    addGapped(lead, title_, 8);
    addGapped(lead, author_, 6);
    addGapped(lead, description_, 12);
    // The status stands under the Edition it speaks about, a failure under the refused name.
    addGapped(lead, status_, 12);
    auto* rule = new QFrame(lead_);
    rule->setObjectName("plRule");
    rule->setFixedHeight(1);
    addGapped(lead, rule, 14);
    addGapped(lead, transport_, 14);

    controls_ = new QWidget(this);
    auto* controls = new QVBoxLayout(controls_);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(0);
    addGapped(controls, buildFaders(), 0);
    addGapped(controls, buildBeat(), 16);
    addGapped(controls, provenance_, 14);
    controls->addStretch(1);
    addGapped(controls, fixed_, 10);

    parts_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
    parts_->setSpacing(CONTROLS_GAP);
    parts_->addWidget(lead_, 0);
    parts_->addWidget(controls_, 1);
    applyMargins();

    wordColour_.setDuration(WORD_EASE_MS);
    wordColour_.setEasingCurve(QEasingCurve::InOutSine);
    connect(&wordColour_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { fieldWord_->setColour(v.value<QColor>()); });
}

void PlayerIdentity::addGapped(QVBoxLayout* column, QWidget* widget, int gap) {
    if (gap > 0) {
        auto* space = new QSpacerItem(0, gap, QSizePolicy::Minimum, QSizePolicy::Fixed);
        column->addSpacerItem(space);
        gaps_.push_back({space, widget, gap});
    }
    column->addWidget(widget);
}

void PlayerIdentity::collapseGaps() {
    bool changed = false;
    for (const Gap& gap : gaps_) {
        const int size = compact_ ? static_cast<int>(gap.size * COMPACT_GAP_SHARE) : gap.size;
        const int wanted = gap.widget->isHidden() ? 0 : size;
        if (gap.space->sizeHint().height() == wanted) continue;
        gap.space->changeSize(0, wanted, QSizePolicy::Minimum, QSizePolicy::Fixed);
        changed = true;
    }
    if (!changed) return;
    for (QWidget* part : {lead_, controls_})
        if (QLayout* l = part->layout()) l->invalidate();
    updateGeometry();
}

void PlayerIdentity::setSplit(bool split) {
    if (split == split_) return;
    split_ = split;
    parts_->setDirection(split ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    parts_->setSpacing(split ? SPLIT_GAP : CONTROLS_GAP);
    parts_->setStretch(0, split ? 1 : 0);
    parts_->setAlignment(lead_, split ? Qt::AlignTop : Qt::Alignment());
    updateGeometry();
}

QWidget* PlayerIdentity::buildFaders() {
    auto* box = new QWidget(this);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    for (auto& fader : faders_) {
        auto* f = new BladeFader(box);
        f->onSet = [this, f](double value) { shell_.setFader(f->state().key, value); };
        f->onKey = [this, f](const QString& keyName, bool shift) {
            return shell_.faderKey(f->state().key, keyName.toStdString(), shift);
        };
        rows->addWidget(f);
        fader = f;
    }
    return box;
}

void PlayerIdentity::addBeatBreath(QVBoxLayout* rows) {
    auto* space = new QSpacerItem(0, BEAT_BREATH, QSizePolicy::Minimum, QSizePolicy::Fixed);
    rows->addSpacerItem(space);
    beatBreaths_.push_back(space);
}

QWidget* PlayerIdentity::buildBeat() {
    auto* box = new QWidget(this);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addWidget(beatLabel_);
    addBeatBreath(rows);
    auto* grid = new QGridLayout;
    grid->setSpacing(4);
    for (std::size_t i = 0; i < model::BEAT_BANDS.size(); ++i) {
        auto* b = button("plBand", model::BEAT_BANDS[i].label, 10, 0.06, box);
        b->setProperty("plRole", "band");
        b->setAccessibleName(QStringLiteral("Beat ") + qs(model::BEAT_BANDS[i].label));
        connect(b, &QPushButton::clicked, this, [this, i] { shell_.pressBand(i); });
        grid->addWidget(b, static_cast<int>(i / 3), static_cast<int>(i % 3));
        bands_.push_back(b);
    }
    auto* modeGrid = new QGridLayout;
    modeGrid->setSpacing(4);
    for (std::size_t i = 0; i < model::BEAT_DELIVERIES.size(); ++i) {
        const auto& delivery = model::BEAT_DELIVERIES[i];
        auto* b = button("plMode", delivery.label, 10, 0.2, box);
        b->setProperty("plRole", "band");
        b->setToolTip(qs(delivery.tooltip));
        b->setAccessibleName(QStringLiteral("Delivery ") + qs(delivery.label));
        b->setAccessibleDescription(qs(delivery.tooltip));
        const std::string mode(delivery.mode);
        b->setProperty("mode", qs(mode));
        connect(b, &QPushButton::clicked, this, [this, mode] { shell_.pressMode(mode); });
        modeGrid->addWidget(b, 0, static_cast<int>(i));
        modes_.push_back(b);
    }
    rows->addLayout(grid);
    // A breath of space between the bands and their delivery.
    addBeatBreath(rows);
    rows->addLayout(modeGrid);
    addBeatBreath(rows);
    rows->addWidget(note_);
    return box;
}

void PlayerIdentity::setCompact(bool compact) {
    if (compact == compact_) return;
    compact_ = compact;
    for (QSpacerItem* breath : beatBreaths_)
        breath->changeSize(0, compact ? COMPACT_BEAT_BREATH : BEAT_BREATH, QSizePolicy::Minimum,
                           QSizePolicy::Fixed);
    for (const auto* buttons : {&bands_, &modes_})
        for (QPushButton* b : *buttons) setStyleState(b, "compact", compact);
    transport_->setRowGap(compact ? COMPACT_TRANSPORT_ROW_GAP : TRANSPORT_ROW_GAP);
    applyMargins();
    collapseGaps();
    if (QLayout* l = controls_->layout()) l->invalidate();
    updateGeometry();
}

void PlayerIdentity::setMaxContentWidth(int pixels) {
    if (pixels == maxContentWidth_) return;
    maxContentWidth_ = pixels;
    applyMargins();
}

void PlayerIdentity::applyMargins() {
    int right = PAD_SIDE;
    if (maxContentWidth_ > 0) right = std::max(PAD_SIDE, width() - PAD_SIDE - maxContentWidth_);
    const int top = compact_ ? COMPACT_PAD : PAD_TOP;
    const int bottom = compact_ ? COMPACT_PAD : PAD_BOTTOM;
    if (auto* l = layout()) l->setContentsMargins(PAD_SIDE, top, right, bottom);
}

void PlayerIdentity::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyMargins();
}

void PlayerIdentity::setPlayerStyle(const PlayerStyle& style) {
    style_ = style;
    title_->setColour(style.text.title);
    description_->setColour(style.text.description);
    wordColour_.stop();
    fieldWord_->setColour(wordColour(word_));
    for (auto* fader : faders_) fader->setColours(style);

    const double d = HALO_DIAMETER;
    halo_ = QPixmap(QSize(static_cast<int>(d), static_cast<int>(d)) * 2);
    halo_.setDevicePixelRatio(2);
    halo_.fill(Qt::transparent);
    QPainter p(&halo_);
    QRadialGradient glow(QPointF(d / 2, d / 2), d / 2);
    glow.setColorAt(0, style.accentA34);
    glow.setColorAt(0.45, style.accentA22);
    QColor clear = style.accent;
    clear.setAlpha(0);
    glow.setColorAt(1, clear);
    p.fillRect(QRectF(0, 0, d, d), glow);
    update();
}

void PlayerIdentity::setReducedMotion(bool reduced) {
    reducedMotion_ = reduced;
    for (auto* fader : faders_) fader->setReducedMotion(reduced);
    if (reduced) {
        wordColour_.stop();
        fieldWord_->setColour(wordColour(word_));
        breathe(0);
    }
}

QRectF PlayerIdentity::haloRect() const {
    const QRect t = title_->geometry();
    const double grown = HALO_DIAMETER * (1 + HALO_GROWTH);
    const QPointF centre(t.left() + std::min<double>(t.width(), 240) / 2, t.center().y());
    return {centre.x() - grown / 2, centre.y() - grown / 2, grown, grown};
}

void PlayerIdentity::breathe(double phase) {
    phase_ = phase;
    const double s = swell(phase);
    title_->setFloat(-FLOAT_PX * s);
    fieldWord_->setFloat(-FLOAT_PX * swell(phase + 0.25));
    update(haloRect().toAlignedRect());
}

void PlayerIdentity::paintEvent(QPaintEvent*) {
    if (halo_.isNull() || title_->text().isEmpty()) return;
    const double s = swell(phase_);
    const double opacity = style_.ambientOpacity * (HALO_LOW + (HALO_HIGH - HALO_LOW) * s);
    const double d = HALO_DIAMETER * (1 + HALO_GROWTH * s);
    const QPointF centre = haloRect().center();
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(opacity);
    p.drawPixmap(QRectF(centre.x() - d / 2, centre.y() - d / 2, d, d), halo_, halo_.rect());
}

QColor PlayerIdentity::wordColour(const std::string& word) const {
    if (word == model::FIELD_ARRIVING) return style_.text.wordArriving;
    if (word == model::FIELD_HELD) return style_.text.wordHeld;
    if (word == model::FIELD_SETTLING) return style_.text.wordSettling;
    return style_.text.wordStandby;
}

void PlayerIdentity::renderFieldWord(const std::string& word) {
    if (word == word_) return;
    const QColor from = wordColour(word_);
    word_ = word;
    fieldWord_->setText(qs(word));
    const QColor to = wordColour(word);
    wordColour_.stop();
    if (reducedMotion_ || !isVisible() || word.empty()) {
        fieldWord_->setColour(to);
        return;
    }
    wordColour_.setStartValue(from);
    wordColour_.setEndValue(to);
    wordColour_.start();
}

void PlayerIdentity::renderArtwork(const std::optional<std::string>& artwork) {
    const std::string source = artwork.value_or("");
    if (source == artworkSource_) return;
    artworkSource_ = source;
    QPixmap image;
    const auto comma = source.find(',');
    if (comma != std::string::npos) {
        const QByteArray bytes =
            QByteArray::fromBase64(QByteArray::fromStdString(source.substr(comma + 1)));
        image.loadFromData(bytes);
    }
    if (image.isNull()) {
        artwork_->clear();
        artwork_->hide();
        return;
    }
    const qreal ratio = devicePixelRatioF();
    QPixmap chip = image.scaled(QSize(ARTWORK_SIZE, ARTWORK_SIZE) * ratio,
                                Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    chip.setDevicePixelRatio(ratio);
    artwork_->setPixmap(chip);
    artwork_->show();
}

void PlayerIdentity::renderBeat(const model::PlayerShellView& view) {
    for (std::size_t i = 0; i < bands_.size() && i < view.bands.size(); ++i)
        setStyleState(bands_[i], "lit", view.bands[i].lit);
    for (auto* b : modes_) {
        const QString mode = b->property("mode").toString();
        for (const auto& m : view.modes)
            if (qs(m.mode) == mode) setStyleState(b, "lit", m.lit);
    }
    note_->setText(qs(view.beatNote));
    note_->setVisible(!view.beatNote.empty());
}

void PlayerIdentity::render(const model::PlayerShellView& view) {
    renderArtwork(view.artwork);
    eyebrow_->setText(qs(view.eyebrow));
    eyebrow_->setVisible(!view.eyebrow.empty());
    title_->setText(qs(view.title));
    author_->setText(qs(view.authorLine));
    author_->setVisible(!view.authorLine.empty());
    description_->setText(qs(view.description));
    description_->setVisible(!view.description.empty());

    if (open_->isHidden() == view.openButtonVisible) {
        open_->setVisible(view.openButtonVisible);
        transport_->refresh();
    }
    transport_->setClockText(qs(view.clockText));
    play_->setEnabled(view.playEnabled);
    play_->setText(qs(view.playButtonText));
    play_->setAccessibleName(view.playButtonText == model::PAUSE_TEXT ? QStringLiteral("Pause")
                                                                      : QStringLiteral("Play"));
    restart_->setEnabled(view.restartEnabled);
    renderFieldWord(view.fieldWord);

    for (std::size_t i = 0; i < faders_.size(); ++i) faders_[i]->setState(view.faders[i]);
    renderBeat(view);

    provenance_->setText(qs(view.provenance));
    provenance_->setVisible(!view.provenance.empty());
    const QString status = qs(view.status);
    if (status != status_->text()) {
        status_->setText(status);
        status_->setAccessibleName(status);
        announceStatus(status_);
    }
    status_->setVisible(!status.isEmpty());
    setStyleState(status_, "tone",
                  view.statusTone == model::StatusTone::Warn ? QStringLiteral("warn") : QString());
    collapseGaps();
}

}  // namespace tovu::ui
