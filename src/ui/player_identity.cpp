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
constexpr int ARTWORK_SIZE = 64;
constexpr double HALO_DIAMETER = 260;
// The halo breathes between these opacities (of the ambient opacity) and scales.
constexpr double HALO_LOW = 0.42;
constexpr double HALO_HIGH = 0.72;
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
    author_->setWordWrap(true);
    status_->setObjectName("plStatus");
    status_->setFont(PlayerFonts::serif(15));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    note_->setWordWrap(true);
    fixed_->setWordWrap(true);
    fixed_->setText(qs(model::PLAYER_FIXED_LINE));
    beatLabel_->setText(qs(model::BEAT_LABEL));

    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->addWidget(artwork_);
    column->addSpacing(18);
    column->addWidget(eyebrow_);
    column->addSpacing(10);
    column->addWidget(title_);
    column->addSpacing(8);
    column->addWidget(author_);
    column->addSpacing(14);
    column->addWidget(description_);
    column->addSpacing(22);
    auto* rule = new QFrame(this);
    rule->setObjectName("plRule");
    rule->setFixedHeight(1);
    column->addWidget(rule);
    column->addSpacing(24);
    column->addWidget(buildTransport());
    column->addSpacing(14);
    column->addWidget(fieldWord_);
    column->addSpacing(14);
    column->addWidget(buildFaders());
    column->addSpacing(22);
    column->addWidget(buildBeat());
    column->addSpacing(26);
    column->addWidget(provenance_);
    column->addSpacing(8);
    column->addWidget(status_);
    column->addStretch(1);
    column->addSpacing(18);
    column->addWidget(fixed_);
    applyMargins();

    wordColour_.setDuration(WORD_EASE_MS);
    wordColour_.setEasingCurve(QEasingCurve::InOutSine);
    connect(&wordColour_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { fieldWord_->setColour(v.value<QColor>()); });
}

QWidget* PlayerIdentity::buildTransport() {
    auto* transport = new QWidget(this);
    auto* rows = new QVBoxLayout(transport);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    rows->addWidget(open_, 0, Qt::AlignLeft);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(play_);
    row->addWidget(restart_);
    row->addStretch(1);
    row->addWidget(clock_, 0, Qt::AlignVCenter);
    rows->addLayout(row);

    open_->setAccessibleName(QStringLiteral("Open an Edition"));
    play_->setEnabled(false);
    restart_->setEnabled(false);
    restart_->setAccessibleName(QStringLiteral("Restart"));
    clock_->setAccessibleName(QStringLiteral("Elapsed time"));
    clock_->setText(QStringLiteral("00:00"));
    connect(open_, &QPushButton::clicked, this, [this] { shell_.openDialog(); });
    connect(play_, &QPushButton::clicked, this, [this] { shell_.togglePlay(); });
    connect(restart_, &QPushButton::clicked, this, [this] { shell_.pressRestart(); });
    return transport;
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

QWidget* PlayerIdentity::buildBeat() {
    auto* box = new QWidget(this);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addWidget(beatLabel_);
    rows->addSpacing(10);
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
    rows->addSpacing(10);
    rows->addLayout(modeGrid);
    rows->addSpacing(10);
    rows->addWidget(note_);
    return box;
}

void PlayerIdentity::setMaxContentWidth(int pixels) {
    if (pixels == maxContentWidth_) return;
    maxContentWidth_ = pixels;
    applyMargins();
}

void PlayerIdentity::applyMargins() {
    int right = PAD_SIDE;
    if (maxContentWidth_ > 0) right = std::max(PAD_SIDE, width() - PAD_SIDE - maxContentWidth_);
    if (auto* l = layout()) l->setContentsMargins(PAD_SIDE, PAD_TOP, right, PAD_BOTTOM);
}

void PlayerIdentity::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyMargins();
}

void PlayerIdentity::setPlayerStyle(const PlayerStyle& style) {
    style_ = style;
    title_->setColour(style.ink);
    description_->setColour(style.trace);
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
    if (word == model::FIELD_ARRIVING) return style_.accent;
    if (word == model::FIELD_HELD) return style_.ink;
    if (word == model::FIELD_SETTLING) return style_.inkTrace64;
    return style_.trace;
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

    open_->setVisible(view.openButtonVisible);
    play_->setEnabled(view.playEnabled);
    play_->setText(qs(view.playButtonText));
    play_->setAccessibleName(view.playButtonText == model::PAUSE_TEXT ? QStringLiteral("Pause")
                                                                      : QStringLiteral("Play"));
    restart_->setEnabled(view.restartEnabled);
    clock_->setText(qs(view.clockText));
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
}

}  // namespace tovu::ui
