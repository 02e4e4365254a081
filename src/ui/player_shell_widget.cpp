#include "ui/player_shell_widget.h"

#include <QBoxLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "ui/player_comforts.h"
#include "ui/player_identity.h"
#include "ui/player_received.h"
#include "ui/player_text.h"
#include "ui/player_visual.h"

namespace tovu::ui {
namespace {

constexpr int PAD_TOP = 30;
constexpr int PAD_BOTTOM = 48;
constexpr int PAD_SIDE_MIN = 18;
constexpr int PAD_SIDE_MAX = 64;
constexpr double PAD_SIDE_SHARE = 0.04;
constexpr int PAD_SIDE_NARROW = 12;
constexpr int HEAD_GAP = 22;
// Side by side in a window shorter than this, the page tightens (the window's minimum height
// is 660): the head's margins and the identity column, so the beat stays on the first screen.
constexpr int COMPACT_BELOW = 760;
constexpr int COMPACT_PAD_TOP = 14;
constexpr int COMPACT_HEAD_GAP = 10;
constexpr int RECEIVED_GAP = 44;
constexpr int STAGE_MIN_HEIGHT = 580;
constexpr int IDENTITY_MIN_WIDTH = 270;
constexpr double IDENTITY_SHARE = 0.32;
// Stacked, the identity column keeps a reading measure instead of the full width; from this
// width on it splits into the Edition and the controls side by side, so the visual starts
// within the first screen.
constexpr int STACKED_MEASURE = 560;
constexpr int SPLIT_FROM = 700;
constexpr double SEAM_INSET = 28;
// The projected visual: at most 1600 × 900 inside an inner spacing that grows with the window.
constexpr QSize PROJECTION_MAX{1600, 900};

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), text.size());
}

int clampInt(double value, int low, int high) {
    return std::clamp(static_cast<int>(std::lround(value)), low, high);
}

}  // namespace

// The bordered two-column grid: identity and observation side by side, or stacked. Laid out
// by hand: the identity column's share is a fraction of the stage, and its height for that
// width decides the stage's height.
class PlayerStage : public QWidget {
  public:
    PlayerStage(QWidget* identity, QWidget* observation, QWidget* parent)
        : QWidget(parent), identity_(identity), observation_(observation) {
        setObjectName("plStage");
        identity_->setParent(this);
        observation_->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setColours(const QColor& ground, const QColor& hair) {
        ground_ = ground;
        hair_ = hair;
        update();
    }

    // Stacked: the observation column is `visualHeight` high under the identity column.
    void arrange(bool stacked, int visualHeight) {
        if (stacked == stacked_ && visualHeight == visualHeight_) return;
        stacked_ = stacked;
        visualHeight_ = visualHeight;
        updateGeometry();
        place();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const int inner = std::max(0, width - 2 * BORDER);
        if (stacked_) return identityHeight(inner) + visualHeight_ + 2 * BORDER;
        return std::max(STAGE_MIN_HEIGHT, identityHeight(identityWidth(inner)) + 2 * BORDER);
    }
    QSize sizeHint() const override {
        return {PlayerShellWidget::CONTENT_MAX, heightForWidth(PlayerShellWidget::CONTENT_MAX)};
    }
    QSize minimumSizeHint() const override { return {IDENTITY_MIN_WIDTH, STAGE_MIN_HEIGHT}; }

  protected:
    bool event(QEvent* event) override {
        // A column's content changed height: the stage's own height follows.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            place();
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        place();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ground_);
        p.setPen(QPen(hair_, 1));
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        paintSeam(p);
    }

  private:
    static constexpr int BORDER = 1;

    static int identityWidth(int inner) {
        return std::min(inner,
                        std::max(IDENTITY_MIN_WIDTH, clampInt(inner * IDENTITY_SHARE, 0, inner)));
    }
    int identityHeight(int width) const {
        const int h = identity_->heightForWidth(width);
        return h >= 0 ? h : identity_->sizeHint().height();
    }

    void place() {
        const QRect inner = rect().adjusted(BORDER, BORDER, -BORDER, -BORDER);
        if (stacked_) {
            const int h = std::min(inner.height(), identityHeight(inner.width()));
            identity_->setGeometry(inner.x(), inner.y(), inner.width(), h);
            observation_->setGeometry(inner.x(), inner.y() + h, inner.width(),
                                      std::max(0, inner.height() - h));
        } else {
            const int w = identityWidth(inner.width());
            identity_->setGeometry(inner.x(), inner.y(), w, inner.height());
            observation_->setGeometry(inner.x() + w, inner.y(), std::max(0, inner.width() - w),
                                      inner.height());
        }
        update();
    }

    // A hairline between the columns that fades as it falls (or runs, when stacked).
    void paintSeam(QPainter& p) {
        const QRect id = identity_->geometry();
        QColor clear = hair_;
        clear.setAlpha(0);
        QPointF from, to;
        if (stacked_) {
            const double y = id.bottom() + 0.5;
            from = {id.left() + SEAM_INSET, y};
            to = {id.right() - SEAM_INSET, y};
        } else {
            const double x = id.right() + 0.5;
            from = {x, id.top() + SEAM_INSET};
            to = {x, id.bottom() - SEAM_INSET};
        }
        QLinearGradient fade(from, to);
        fade.setColorAt(0, hair_);
        fade.setColorAt(1, clear);
        p.setPen(QPen(QBrush(fade), 1));
        p.drawLine(from, to);
    }

    QWidget* identity_;
    QWidget* observation_;
    QColor ground_;
    QColor hair_;
    bool stacked_ = false;
    int visualHeight_ = 0;
};

// Full-window ground on the field colour while the visual is projected.
class PlayerProjection : public QWidget {
  public:
    using QWidget::QWidget;
    QColor field;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), field);
    }
};

PlayerShellWidget::PlayerShellWidget(model::PlayerShell& shell, QWidget* visual, QWidget* scopeHost,
                                     QWidget* parent)
    : QWidget(parent),
      shell_(shell),
      scroll_(new QScrollArea(this)),
      column_(new QWidget),
      head_(nullptr),
      mark_(nullptr),
      daylight_(nullptr),
      tag_(nullptr),
      stage_(nullptr),
      identity_(new PlayerIdentity(shell)),
      observation_(new QWidget),
      visual_(new PlayerVisual(shell, visual, observation_)),
      scopeHost_(scopeHost),
      received_(new PlayerReceived(shell)),
      projection_(new PlayerProjection(this)) {
    setObjectName("playerShell");
    setFocusPolicy(Qt::NoFocus);

    auto* observationBox = new QVBoxLayout(observation_);
    observation_->setObjectName("plObservation");
    observationBox->setContentsMargins(0, 0, 0, 0);
    observationBox->setSpacing(0);
    observationBox->addWidget(visual_, 1);
    if (scopeHost_) {
        // The scope strip travels with the visual but the Player does not display it.
        scopeHost_->setParent(observation_);
        observationBox->addWidget(scopeHost_);
        scopeHost_->hide();
    }
    stage_ = new PlayerStage(identity_, observation_, column_);

    auto* body = new QWidget;
    body->setObjectName("plScrollBody");
    auto* centred = new QHBoxLayout(body);
    centred->addStretch(1);
    centred->addWidget(column_, 100);
    centred->addStretch(1);
    column_->setMaximumWidth(CONTENT_MAX);
    auto* rows = new QVBoxLayout(column_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addWidget(buildHead());
    headGap_ = new QSpacerItem(0, HEAD_GAP, QSizePolicy::Minimum, QSizePolicy::Fixed);
    rows->addSpacerItem(headGap_);
    rows->addWidget(stage_);
    rows->addSpacing(RECEIVED_GAP);
    rows->addWidget(received_);
    // A window taller than the page leaves its spare height below the list.
    rows->addStretch(1);

    scroll_->setObjectName("plScroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(body);
    body->installEventFilter(this);
    scroll_->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);

    projection_->setObjectName("plProjection");
    projection_->hide();

    breath_.setInterval(BREATH_TICK_MS);
    connect(&breath_, &QTimer::timeout, this, &PlayerShellWidget::breatheTick);
    breathClock_.start();

    shell_.onViewChanged = [this] { render(); };
    render();
    relayout();
}

PlayerShellWidget::~PlayerShellWidget() {
    shell_.onViewChanged = nullptr;
}

QWidget* PlayerShellWidget::buildHead() {
    head_ = new QWidget(column_);
    head_->setObjectName("plHead");
    auto* row = new QHBoxLayout(head_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    mark_ = new QLabel(qs(model::PLAYER_MARK), head_);
    mark_->setObjectName("plMark");
    mark_->setFont(PlayerFonts::mono(10, 0.36, true));
    mark_->setTextFormat(Qt::PlainText);
    daylight_ = new QPushButton(head_);
    daylight_->setObjectName("plDaylight");
    daylight_->setFont(PlayerFonts::mono(10, 0.24));
    daylight_->setCheckable(true);
    daylight_->setCursor(Qt::PointingHandCursor);
    daylight_->setAccessibleName(QStringLiteral("Daylight"));
    connect(daylight_, &QPushButton::clicked, this, [this] { shell_.toggleDaylight(); });
    tag_ = new QLabel(qs(model::PLAYER_SURFACE_TAG), head_);
    tag_->setObjectName("plTag");
    tag_->setFont(PlayerFonts::mono(10, 0.32, true));
    tag_->setTextFormat(Qt::PlainText);
    comforts_ = new PlayerComforts(shell_, head_);
    row->addWidget(mark_, 0, Qt::AlignVCenter);
    // However short the head, the mark never runs into the comforts.
    row->addSpacing(16);
    row->addStretch(1);
    row->addWidget(comforts_, 0, Qt::AlignVCenter);
    row->addSpacing(10);
    row->addWidget(daylight_, 0, Qt::AlignVCenter);
    row->addSpacing(22);
    row->addWidget(tag_, 0, Qt::AlignVCenter);
    return head_;
}

void PlayerShellWidget::render() {
    const auto& view = shell_.view();
    applyStyle(view);
    if (view.reduceMotion != reducedMotion_) {
        reducedMotion_ = view.reduceMotion;
        identity_->setReducedMotion(reducedMotion_);
        visual_->setReducedMotion(reducedMotion_);
        updateBreathing();
    }
    renderHead(view);
    identity_->render(view);
    visual_->render(view);
    received_->render(view);
    renderProjection(view.projection);
    if (view.pageFocusRequest != focusSeen_) {
        focusSeen_ = view.pageFocusRequest;
        focusSettling_.start();
        // The new title or list may change the page's height: measure after the layout ran.
        QTimer::singleShot(0, this, [this] { bringIntoView(); });
    }
}

bool PlayerShellWidget::eventFilter(QObject* watched, QEvent* event) {
    // The page keeps finding its height for a moment after an open (fonts, wrapped texts):
    // the asked-for place stays in view while it does.
    if (watched == scroll_->widget() && event->type() == QEvent::Resize &&
        focusSettling_.isValid() && focusSettling_.elapsed() < FOCUS_SETTLE_MS && !focusPending_)
        QTimer::singleShot(0, this, [this] { bringIntoView(); });
    return QWidget::eventFilter(watched, event);
}

void PlayerShellWidget::bringIntoView() {
    // Before the window is shown nothing has its size yet: the show does it.
    if (!isVisible()) {
        focusPending_ = true;
        return;
    }
    if (focusPending_) focusSettling_.start();
    focusPending_ = false;
    QWidget* body = scroll_->widget();
    if (QLayout* layout = received_->layout()) layout->activate();
    if (QLayout* layout = body->layout()) layout->activate();
    if (QLayout* layout = column_->layout()) layout->activate();
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int now = bar->value();
    const int visible = scroll_->viewport()->height();
    switch (shell_.view().pageFocus) {
        case model::PageFocus::Title: {
            // The stage's top edge: the title with everything of the Edition under it.
            const int top = stage_->mapTo(body, QPoint(0, 0)).y();
            const int titleBottom =
                identity_->title()->mapTo(body, QPoint(0, identity_->title()->height())).y();
            if (top < now || titleBottom > now + visible) bar->setValue(top);
            break;
        }
        case model::PageFocus::Received: {
            const int top = received_->mapTo(body, QPoint(0, 0)).y();
            // Enough of the list to read its first rows.
            const int wanted = top + std::min(received_->height(), visible / 2);
            if (top < now || wanted > now + visible) bar->setValue(top - RECEIVED_GAP / 2);
            break;
        }
        case model::PageFocus::None:
            break;
    }
}

void PlayerShellWidget::applyStyle(const model::PlayerShellView& view) {
    if (styled_ && view.climate.css == styledCss_ && view.daylight == styledDaylight_) return;
    styled_ = true;
    styledCss_ = view.climate.css;
    styledDaylight_ = view.daylight;
    style_ = playerStyleFromContext(view.climate, view.daylight);
    setStyleSheet(playerStyleSheet(style_));
    // The labels' padding and faces come from the sheet: the head is measured again.
    headFitKey_.clear();
    // Whatever the desktop's style still draws for selection or focus takes the accent.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Highlight, style_.accent);
    palette.setColor(QPalette::HighlightedText, style_.text.playFocus);
    setPalette(palette);
    stage_->setColours(style_.stage, style_.hair);
    identity_->setPlayerStyle(style_);
    visual_->setPlayerStyle(style_);
    static_cast<PlayerProjection*>(projection_)->field = style_.field;
    ground_ = QPixmap();
    updateBreathing();
    update();
}

void PlayerShellWidget::renderHead(const model::PlayerShellView& view) {
    comforts_->render(view);
    daylight_->setText(qs(view.daylightButtonText));
    daylight_->setChecked(view.daylight);
    // The head's labels are monospaced: only their lengths change its width.
    const QString fitKey = QStringLiteral("%1|%2|%3|%4")
                               .arg(qs(view.outputButtonText))
                               .arg(view.sleepRemaining.size())
                               .arg(qs(view.sleepButtonText))
                               .arg(qs(view.daylightButtonText));
    if (fitKey == headFitKey_) return;
    headFitKey_ = fitKey;
    fitHead();
}

void PlayerShellWidget::fitHead() {
    comforts_->setCompact(false);
    head_->layout()->invalidate();
    if (headRoom_ > 0 && head_->sizeHint().width() > headRoom_) comforts_->setCompact(true);
}

void PlayerShellWidget::renderProjection(bool projection) {
    if (projection == projecting_) return;
    projecting_ = projection;
    if (projection) {
        visual_->setParent(projection_);
        projection_->setGeometry(rect());
        projection_->show();
        projection_->raise();
        visual_->show();
        scroll_->hide();
        placeProjection();
        visual_->focusCornerButton();
    } else {
        visual_->setParent(observation_);
        static_cast<QVBoxLayout*>(observation_->layout())->insertWidget(0, visual_, 1);
        visual_->show();
        projection_->hide();
        scroll_->show();
        visual_->focusCornerButton();
    }
}

void PlayerShellWidget::placeProjection() {
    const double padY = std::clamp(height() * 0.08, 52.0, 80.0);
    const double padX = std::clamp(width() * 0.08, 64.0, 136.0);
    const QSize room(std::max(0, width() - 2 * static_cast<int>(padX)),
                     std::max(0, height() - 2 * static_cast<int>(padY)));
    const QSize size = room.boundedTo(PROJECTION_MAX);
    visual_->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                         size.height());
}

void PlayerShellWidget::relayout() {
    const int w = width();
    stacked_ = w < STACK_BELOW;
    narrow_ = w <= NARROW_AT_MOST;
    const int side =
        narrow_ ? PAD_SIDE_NARROW : clampInt(w * PAD_SIDE_SHARE, PAD_SIDE_MIN, PAD_SIDE_MAX);
    const bool compact = !stacked_ && height() < COMPACT_BELOW;
    scroll_->widget()->layout()->setContentsMargins(side, compact ? COMPACT_PAD_TOP : PAD_TOP, side,
                                                    PAD_BOTTOM);
    headGap_->changeSize(0, compact ? COMPACT_HEAD_GAP : HEAD_GAP, QSizePolicy::Minimum,
                         QSizePolicy::Fixed);
    if (QLayout* l = column_->layout()) l->invalidate();
    identity_->setCompact(compact);
    tag_->setVisible(!narrow_);
    visual_->setNarrow(narrow_);
    const int inner = std::min(CONTENT_MAX, std::max(0, w - 2 * side));
    // The page's scroll bar takes its width from the same row.
    headRoom_ = std::min(
        CONTENT_MAX, std::max(0, w - 2 * side - scroll_->verticalScrollBar()->sizeHint().width()));
    fitHead();
    const int visualHeight =
        narrow_ ? clampInt(w * 0.88, 200, 2000) : clampInt(inner * 0.62, 360, 620);
    const bool split = stacked_ && inner >= SPLIT_FROM;
    identity_->setSplit(split);
    identity_->setMaxContentWidth(stacked_ && !split ? STACKED_MEASURE : 0);
    stage_->arrange(stacked_, visualHeight);
}

void PlayerShellWidget::rebuildGround() {
    const qreal ratio = devicePixelRatioF();
    ground_ = QPixmap((QSizeF(size()) * ratio).toSize());
    ground_.setDevicePixelRatio(ratio);
    ground_.fill(style_.ground());
    QPainter p(&ground_);
    const QRectF r(QPointF(0, 0), QSizeF(size()));
    // The accent glow near the top centre, fixed while the page scrolls.
    QRadialGradient glow(QPointF(r.center().x(), r.top() + 40), std::max(420.0, r.width() * 0.42));
    QColor clear = style_.accent;
    clear.setAlpha(0);
    glow.setColorAt(0, style_.accentA22);
    glow.setColorAt(1, clear);
    p.setOpacity(style_.ambientOpacity);
    p.fillRect(r, glow);
    // Scan-line grain: 2 px clear, 1 px faint white, repeating.
    p.setOpacity(style_.grainOpacity);
    QColor line = Qt::white;
    line.setAlphaF(0.014f);
    for (double y = 2; y < r.height(); y += 3) p.fillRect(QRectF(0, y, r.width(), 1), line);
}

void PlayerShellWidget::paintEvent(QPaintEvent* event) {
    if (ground_.isNull() || ground_.deviceIndependentSize() != QSizeF(size())) rebuildGround();
    QPainter p(this);
    p.setClipRegion(event->region());
    p.drawPixmap(0, 0, ground_);
}

void PlayerShellWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The stage learns whether it stacks before the page is measured for the new width.
    relayout();
    scroll_->setGeometry(rect());
    projection_->setGeometry(rect());
    if (projecting_) placeProjection();
}

void PlayerShellWidget::updateBreathing() {
    const bool run = isVisible() && !reducedMotion_;
    if (run && !breath_.isActive()) breath_.start();
    if (!run && breath_.isActive()) breath_.stop();
    if (!run) identity_->breathe(0);
}

void PlayerShellWidget::breatheTick() {
    const double period = std::max(0.5, style_.breath);
    const double phase = std::fmod(breathClock_.elapsed() / 1000.0 / period, 1.0);
    identity_->breathe(phase);
}

void PlayerShellWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (focusPending_) QTimer::singleShot(0, this, [this] { bringIntoView(); });
    updateBreathing();
}

void PlayerShellWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateBreathing();
}

void PlayerShellWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && shell_.view().projection) {
        shell_.setFullscreen(false);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace tovu::ui
