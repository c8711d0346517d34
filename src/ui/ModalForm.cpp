/*
 * Implements the base of the designed dialogs. The constructor sets modality, font, colour and a
 * fixed size. AddButton makes each button's click call done() with its result. The two centring
 * methods place the window's frame by integer halving. reject, the Esc handling and exec together
 * make every way out end with a result from ModalResults.h.
 */
#include "ui/ModalForm.h"

#include "ui/ModalResults.h"
#include "ui/ProgramFonts.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>

TModalForm::TModalForm(QSize clientSize, const QColor& colour)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    // Application-modal: while the box is open, no other window of the program takes input.
    setWindowModality(Qt::ApplicationModal);
    setFont(PixelFont(kDesignFace, kDialogFontPixels));
    setAutoFillBackground(true);
    SetColour(colour);
    SetClientSize(clientSize);
}

void TModalForm::SetClientSize(QSize size)
{
    // For a top-level widget this is the client area; a fixed size also stops the user from
    // resizing the window.
    setFixedSize(size);
}

void TModalForm::SetColour(const QColor& colour)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, colour);
    setPalette(p);
}

QPushButton* TModalForm::AddButton(const QString& caption, const QRect& geometry, int modalResult)
{
    auto* button = new QPushButton(caption, this);
    button->setGeometry(geometry);
    // done() ends exec() with this result rather than QDialog's Accepted or Rejected.
    connect(button, &QPushButton::clicked, this, [this, modalResult] { done(modalResult); });
    return button;
}

namespace {
QPoint CentredIn(const QRect& area, QSize size)
{
    // Example: an area at left 0, width 1920, and a window 401 wide give x = (1920 - 401) / 2 =
    // 759. A window larger than the area gets a negative offset and overhangs the area on both
    // sides.
    return {area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2};
}
}  // namespace

// The window is made first, so that its frame counts.
void TModalForm::CentreOnPrimaryScreen()
{
    create();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(CentredIn(screen->geometry(), frameGeometry().size()));
}

void TModalForm::CentreOver(const QWidget* window)
{
    if (window == nullptr) {
        CentreOnPrimaryScreen();
        return;
    }
    create();
    // The frame geometry of the other window is used, so its title bar counts in the centring too.
    move(CentredIn(window->frameGeometry(), frameGeometry().size()));
}

void TModalForm::reject()
{
    // The close box and QDialog's own rejections come here, so none of them leaves Rejected as the
    // result.
    done(mrCancel);
}

void TModalForm::keyPressEvent(QKeyEvent* event)
{
    // Esc is accepted even when there is no usable cancel button. That stops QDialog's own Esc
    // handling, which would reject the box.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (cancel_ && cancel_->isVisible() && cancel_->isEnabled()) cancel_->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

int TModalForm::exec()
{
    const int result = QDialog::exec();
    // Rejected (0) appears only when the loop ended without done(); it is mapped to mrCancel.
    return result == QDialog::Rejected ? mrCancel : result;
}
