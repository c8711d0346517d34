#pragma once
// TModalForm: the base of the program's designed dialogs. A fixed-size
// dialog window with a title bar that has only the close box, at its
// designed client size, in its designed colour and the dialogs' font
// (13 px Tahoma); its controls are placed by their designed geometry, with
// no layouts.
//
// Modal results (ModalResults.h): a button made by AddButton ends the box
// with its result; the close box, and any other rejection, ends it with
// mrCancel; Esc clicks the cancel button when one is set and visible and
// otherwise does nothing. exec() therefore returns only results the dialog
// was given, never QDialog::Rejected.
//
// Placement: CentreOnPrimaryScreen and CentreOver put the window's frame in
// the middle of the primary screen or of another window (the screen when
// that is null), at the size it has when they are called (integer halving).
//
// Threads: user-interface thread only.

#include <QColor>
#include <QDialog>
#include <QRect>
#include <QSize>

class QPushButton;

inline const QColor kMoneyGreen(192, 220, 192);   // clMoneyGreen
inline const QColor kSkyBlue(166, 202, 240);      // clSkyBlue
inline constexpr int kDialogFontPixels = 13;

class TModalForm : public QDialog {
public:
    // QDialog::exec, but a loop that ends without done() (the application
    // quitting under the box, say) gives mrCancel, never Rejected.
    int exec() override;
    TModalForm(QSize clientSize, const QColor& colour);

    // The client area takes this size and keeps it.
    void SetClientSize(QSize size);
    void SetColour(const QColor& colour);

    // A button with its caption (mnemonics as "&Yes") at its place, which
    // ends the box with modalResult when clicked.
    QPushButton* AddButton(const QString& caption, const QRect& geometry, int modalResult);
    // The button that Esc clicks, when it is visible; null: Esc does nothing.
    void SetCancelButton(QPushButton* button) { cancel_ = button; }

    void CentreOnPrimaryScreen();
    void CentreOver(const QWidget* window);

    // Any rejection (the close box among them) ends the box with mrCancel.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPushButton* cancel_ = nullptr;
};
