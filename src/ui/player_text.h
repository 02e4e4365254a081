#pragma once
// Wrapped text with a designed line height and measure, able to float a few pixels without
// relayout: the title, the description and the field word. The text is laid out once per
// text, width or colour into a cached pixmap; a float only moves where it is drawn.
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

    void setText(const QString& text);
    QString text() const { return text_; }
    void setColour(const QColor& colour);
    // Pixels, negative is up; clamped to the float room.
    void setFloat(double dy);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    double lineBox() const;
    double padding() const;  // room for glyphs beyond the line boxes, and for the float
    int lineWidth(int width) const;
    int lineCount(int width) const;
    void rebuild();

    QFont font_;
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
