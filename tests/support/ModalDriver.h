#pragma once
// Drives a modal dialog from inside its own event loop: open() shows the
// dialog modally (exec()) and returns its result; once a modal dialog is
// shown and active, act(dialog) runs from that loop, as the operator would
// act. Gives
// open()'s result. A dialog still open kPatienceMs after act is ended with
// -1, so a dialog that ignores what act did fails the test instead of
// hanging it (the limit only guards against a hang; nothing is timed).

#include <functional>

#include <QDialog>
#include <QString>

int DriveModal(const std::function<int()>& open, const std::function<void(QDialog&)>& act);

// Sends a key press and release to the widget with the focus in the dialog
// (the dialog itself when none has it), as the keyboard does.
void PressKey(QDialog& dialog, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// The title bar's close box: a close request through the dialog's window.
void ClickCloseBox(QDialog& dialog);

// Answers the warning box (TMessageForm) that open() shows with Yes (mrYes)
// or No (any other answer); whether a warning box was shown. Another
// dialog fails the test. The box's caption and text go to shown, when given.
struct ShownBox {
    QString caption, text;
    bool yesAndNo = false;   // its buttons are Yes and No
};
bool AnswerMessageBox(int answer, const std::function<void()>& open, ShownBox* shown = nullptr);
