#pragma once
// Wrapped text with a designed line height and measure, able to float a few pixels without
// relayout: the title, the description and the field word. The text is laid out once per
// text, width or colour into a cached pixmap; a float only moves where it is drawn.
//
// Lines break between words. A word wider than a whole line is the only thing ever broken
// inside, and a text that may shrink (the title) first steps its size down so that every word
// fits and the text takes few lines.
//
// Thread contract: interface thread only.
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace tovu::ui {

class PlayerText : public QWidget {
    Q_OBJECT
  public:
    // lineHeight: a multiple of the font's pixel size; measure: the widest line in character
    // widths ("0"), 0 for the whole width; floatRoom: pixels kept free above and below so a
    // float is never clipped.
    PlayerText(const QFont& font, double lineHeight, int measure, double floatRoom,
               QWidget* parent = nullptr);

    // Lets the text shrink, in steps, down to `minPixels` until it fits in `maxLines` lines with
    // no word broken; below the designed size a line may use the whole width.
    void setShrink(double minPixels, int maxLines);
    // Folds a text that takes more than `lines` lines to its first `lines`, the last ending in
    // an ellipsis; a press (or Enter/Space with the focus) unfolds it whole and folds it
    // again. 0: never folded.
    void setFold(int lines);
    bool folded() const;
    // The pixel size the text is drawn at for this width.
    int pixelSizeFor(int width) const;
    // Whether some word had to be broken inside to fit this width.
    bool breaksWordsAt(int width) const;

    void setText(const QString& text);
    QString text() const { return text_; }
    void setColour(const QColor& colour);
    QColor colour() const { return colour_; }
    // Pixels, negative is up; clamped to the float room.
    void setFloat(double dy);

    // The height of one line at the designed size, text or none.
    int oneLineHeight() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    struct Fit {
        QFont font;
        int lineWidth = 1;
        int lines = 0;
        bool anywhere = false;  // a word wider than the line is broken inside
    };
    // The size, line width and wrap this width gets (cached for the last width asked).
    const Fit& fit(int width) const;
    Fit measure(const QFont& font, int lineWidth, bool anywhere) const;
    double lineBox(const QFont& font) const;
    double padding(const QFont& font) const;  // room beyond the line boxes and for the float
    int designedLineWidth(int width) const;
    void rebuild();
    // The lines shown for this fit: all, or the fold when the text is longer and not opened.
    int shownLines(const Fit& fit) const;
    void toggleFold();
    void updateFoldAffordance();

    QFont font_;
    double minPixels_ = 0;
    int maxLines_ = 0;
    int fold_ = 0;
    bool unfolded_ = false;
    mutable int fitWidth_ = -1;
    mutable Fit fit_;
    double lineHeight_;
    int measure_;
    double floatRoom_;
    QString text_;
    QColor colour_{Qt::white};
    double float_ = 0;
    QPixmap cache_;
    bool dirty_ = true;
};

}  // namespace tovu::ui
