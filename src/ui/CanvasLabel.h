#pragma once
// TCanvasLabel: a label that lays its text out as the designed windows'
// labels do: in text cells (CanvasText.h). The first line's cell starts at
// the label's top, each further line one cell height lower (16 px for
// 13 px Tahoma), each baseline the face's Windows ascent below its cell's
// top. Lines are the text's line feeds, and with word wrap on also the
// breaks between words that keep a line within the label's width; an empty
// line still takes its cell. The label's horizontal alignment places each
// line; its vertical alignment is ignored (the text starts at the top).
// Plain text only. Its size hint is the widest line's advance by its cells,
// so adjustSize() gives an auto-sized label's bounds.
//
// Threads: user-interface thread only.

#include <QLabel>

class TCanvasLabel : public QLabel {
public:
    explicit TCanvasLabel(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
