/*
 * Test helpers that act on modal dialogs from inside their own event loop. DriveModal starts a 1
 * ms poll timer before calling open(), whose exec() then runs that timer. The poll finds the
 * active modal dialog, calls act once and starts a guard timer. PressKey, ClickCloseBox and
 * AnswerMessageBox are actions to use inside act.
 */
#include "support/ModalDriver.h"

#include "support/WaitFor.h"
#include "ui/MessageForm.h"
#include "ui/ModalResults.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

int DriveModal(const std::function<int()>& open, const std::function<void(QDialog&)>& act)
{
    QTimer poll;
    poll.setInterval(1);
    QPointer<QDialog> driven;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (driven && driven->isVisible()) driven->done(-1);
    });
    const std::uint32_t t0 = GetTickCount();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        // Keys reach the dialog's shortcuts (the mnemonics) only once it is
        // the active window, which the window system makes it a little later.
        if (!dialog->isActiveWindow() && TickDiff(GetTickCount(), t0) <= kPatienceMs) return;
        // Stopped before act, so act runs only once even if act itself runs the event loop.
        poll.stop();
        // Held in a QPointer, so the guard sees null rather than a deleted dialog.
        driven = dialog;
        act(*dialog);
        guard.start(int(kPatienceMs));
    });
    poll.start();
    return open();
}

void PressKey(QDialog& dialog, int key, Qt::KeyboardModifiers modifiers)
{
    QWidget* target = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

void ClickCloseBox(QDialog& dialog)
{
    dialog.windowHandle()->close();
}

bool AnswerMessageBox(int answer, const std::function<void()>& open, ShownBox* what)
{
    bool shown = false;
    DriveModal(
        [&] {
            open();
            return 0;
        },
        [&](QDialog& dialog) {
            auto* box = dynamic_cast<TMessageForm*>(&dialog);
            // The assertion returns from act only; the box then stays open until the guard ends it
            // with -1.
            ASSERT_NE(box, nullptr) << "not a warning box";
            shown = true;
            if (what != nullptr)
                *what = {box->windowTitle(), box->Label1->text(),
                         box->ButtonYes->isVisible() && box->ButtonNo->isVisible() && !box->ButtonOk->isVisible() &&
                             !box->ButtonCancel->isVisible()};
            (answer == mrYes ? box->ButtonYes : box->ButtonNo)->click();
        });
    return shown;
}
