#pragma once
// TPanel: a small panel with a caption centred in it, in a colour of its
// own (not its parent's background), framed by two lowered bevels. Its
// state is what it shows: the colour, the caption, the caption's font and
// colour. A left click (press and release over it) calls OnClick.
//
// Threads: user-interface thread only.

#include <QColor>
#include <QFrame>
#include <QString>

#include <functional>

class TPanel : public QFrame {
public:
    explicit TPanel(QWidget* parent);

    const QString& Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    QColor Color() const;
    void SetColor(const QColor& colour);
    QColor FontColor() const;
    void SetFontColor(const QColor& colour);

    int Tag = 0;
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString caption_;
};
