#pragma once
// TTFormat: the modal dialog in which the operator writes or picks the time
// format of a logo's clock (clock/TimeFormatCodes.h): twelve ready formats
// in ComboBox, the format itself in eFormat, and a help text of the codes.
// It only edits text and stores nothing:
//
//   TTFormat dialog;                        // over the main window, if any
//   dialog.eFormat->setText(current);
//   dialog.SetFontName(clockFontName);
//   if (dialog.exec() == mrOk) take(dialog.eFormat->text());
//
// exec() gives mrOk from BitBtn1 or Enter, mrCancel from BitBtn2, Esc or the
// close box, and nothing else. The text is handed back as the operator left
// it: trimming and cutting it is the caller's.
//
// A pick of an item in ComboBox (every pick, the item already shown
// included) puts the item's text into eFormat, which lies over the combo
// box's text and leaves its drop-down arrow free; the combo box's own text
// plays no further part.
//
// The window can be resized; every control but the help text keeps its
// distance from the right edge, the help text stays where it is.
//
// Threads: user-interface thread only.

#include "ui/ModalForm.h"

#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

inline constexpr int kTimeFormatWidth = 440, kTimeFormatHeight = 201;
inline constexpr int kTimeFormatItemHeight = 16;
// The hint of ComboBox and eFormat as stored, its lines separated by
// carriage returns.
inline constexpr const char kTimeFormatHint[] =
    "hh - hour\rmm - minutes\rss - seconds\rzz - miliseconds\rff - frames";

// The ready formats of ComboBox, in order; the last keeps its trailing blank.
const QStringList& TimeFormatItems();
// The help text's lines, in order.
const QStringList& TimeFormatHelpLines();

class TTFormat : public TModalForm {
public:
    TTFormat();

    // Gives ComboBox and eFormat the face name; their size stays 13 px.
    void SetFontName(const QString& name);

    // The pick of an item in ComboBox: eFormat takes its text.
    void ComboBoxChange();

    QLabel* Label1 = nullptr;
    QComboBox* ComboBox = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QLineEdit* eFormat = nullptr;
    QPlainTextEdit* Memo1 = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormCreate();

    // The controls anchored to the top and the right, each with its distance
    // from the client area's right edge.
    std::vector<std::pair<QWidget*, int>> rightAnchored_;
};
