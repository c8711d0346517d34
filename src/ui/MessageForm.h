#pragma once
// The warning box: the program's one modal question and notice window.
//
//   if (ShowMessageBox(QStringLiteral("Delete this logo?"), 1, QStringLiteral("Warning"),
//                      taCenter, -1, -1) == mrYes) ...
//
// ShowMessageBox builds a fresh TMessageForm, sizes it to the text, shows it
// modally and gives the result of what ended it:
//   set 0: OK (mrOk); Enter is OK; Esc does nothing
//   set 1: Yes (mrYes), No (mrNo); Enter is Yes; Esc does nothing
//   set 2: Yes, No, Cancel (mrCancel); Enter is Yes; Esc is Cancel
//   any set: the close box gives mrCancel; the end of the session
//            (QGuiApplication::commitDataRequest) gives mrOk
// A set above 2 shows no button; the close box still ends the box.
//
// The text's lines are separated by carriage returns; a line feed is shown as
// a line break but is no line for the sizing. The box grows to the widest
// line and by the height of "A" (CanvasText.h: 16 px) for every line beyond
// three; it never shrinks. A caption other than exactly "Warning" gives the stop look: the
// stop picture and a pink form. Left and Top place the box's frame; when
// either is -1 it is centred on the primary screen.
//
// While the box is open its modal event loop serves posted events: window
// messages (WindowMessages.h) reach their filters meanwhile.
//
// Threads: user-interface thread only.

#include "ui/Alignment.h"
#include "ui/ModalForm.h"

#include <cstdint>

#include <QString>

class QLabel;
class QPushButton;

// 0 = OK; 1 = Yes and No; 2 = Yes, No and Cancel.
using MessageButtons = std::uint8_t;

inline constexpr int kMessageFormWidth = 323, kMessageFormHeight = 118;
inline const QColor kStopColour(254, 201, 188);

class TMessageForm : public TModalForm {
public:
    TMessageForm();

    // Grows the box to the text's lines and sets the label's text.
    void SetMessageText(const QString& text);
    // Shows the set's buttons and places them.
    void SetButtons(MessageButtons buttons);
    // The session is ending: the box agrees, and ends with mrOk.
    void WMQueryEndSession();

    QLabel* Label1 = nullptr;
    QLabel* WarningImage = nullptr;
    QLabel* StopImage = nullptr;
    QPushButton* ButtonYes = nullptr;
    QPushButton* ButtonNo = nullptr;
    QPushButton* ButtonOk = nullptr;
    QPushButton* ButtonCancel = nullptr;

private:
    // The client area grows by (dw, dh); the label grows with it and the
    // buttons follow its right and bottom edges.
    void Grow(int dw, int dh);
};

// Shows the box as above; gives mrOk, mrCancel, mrYes or mrNo.
int ShowMessageBox(const QString& text, MessageButtons buttons, const QString& caption, TAlignment alignment,
                   int left, int top);
