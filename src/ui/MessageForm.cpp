#include "ui/MessageForm.h"

#include "ui/CanvasLabel.h"
#include "ui/CanvasText.h"
#include "ui/LineBreaks.h"
#include "ui/MessagePictures.h"
#include "ui/ModalResults.h"

#include <algorithm>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSessionManager>

namespace {

constexpr QRect kLabelRect(64, 8, 243, 67);
constexpr int kButtonsTop = 81, kButtonHeight = 25;
constexpr int kYesNoShift = 50;   // set 1 stands right of set 2's Yes and No
inline const QString kWarningCaption = QStringLiteral("Warning");

QLabel* PictureLabel(QWidget* parent, const TBitmap32& picture, QPoint at)
{
    auto* label = new QLabel(parent);
    label->setPixmap(QPixmap::fromImage(TransparentPicture(picture)));
    label->setGeometry(at.x(), at.y(), picture.Width(), picture.Height());
    return label;
}

}  // namespace

TMessageForm::TMessageForm() : TModalForm({kMessageFormWidth, kMessageFormHeight}, kMoneyGreen)
{
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowTitle(kWarningCaption);

    Label1 = new TCanvasLabel(QStringLiteral("Message Text"), this);
    Label1->setGeometry(kLabelRect);
    Label1->setAlignment(ToQtAlignment(taCenter));
    Label1->setWordWrap(true);

    WarningImage = PictureLabel(this, MakeInformationPicture(), {8, 15});
    StopImage = PictureLabel(this, MakeStopPicture(), {64, 15});
    StopImage->hide();

    ButtonOk = AddButton(QStringLiteral("OK"), {119, kButtonsTop, 97, kButtonHeight}, mrOk);
    ButtonYes = AddButton(QStringLiteral("&Yes"), {21, kButtonsTop, 81, kButtonHeight}, mrYes);
    ButtonNo = AddButton(QStringLiteral("&No"), {108, kButtonsTop, 81, kButtonHeight}, mrNo);
    ButtonCancel = AddButton(QStringLiteral("&Cancel"), {196, kButtonsTop, 105, kButtonHeight}, mrCancel);
    SetCancelButton(ButtonCancel);
    // Tab order OK, Yes, No, Cancel: the focus starts on the first visible
    // one when the box becomes active.
    setTabOrder(ButtonOk, ButtonYes);
    setTabOrder(ButtonYes, ButtonNo);
    setTabOrder(ButtonNo, ButtonCancel);
    for (QPushButton* b : {ButtonOk, ButtonYes, ButtonNo, ButtonCancel})
        b->hide();

    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
        if (isVisible()) WMQueryEndSession();
    });
}

void TMessageForm::Grow(int dw, int dh)
{
    SetClientSize(size() + QSize(dw, dh));
    Label1->resize(Label1->size() + QSize(dw, dh));
    for (QPushButton* b : {ButtonOk, ButtonYes, ButtonNo, ButtonCancel})
        b->move(b->pos() + QPoint(dw, dh));
}

void TMessageForm::SetMessageText(const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\r'));
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    if (widest > Label1->width()) Grow(widest - Label1->width(), 0);
    if (lines.size() > 3) Grow(0, int(lines.size() - 3) * CanvasTextHeight(font()));
    Label1->setText(WithLineFeeds(lines.size() >= 3 ? text : QStringLiteral("\r") + text));
}

void TMessageForm::SetButtons(MessageButtons buttons)
{
    ButtonOk->setVisible(buttons == 0);
    ButtonYes->setVisible(buttons == 1 || buttons == 2);
    ButtonNo->setVisible(ButtonYes->isVisibleTo(this));
    ButtonCancel->setVisible(buttons == 2);
    if (buttons == 1) {
        ButtonYes->move(ButtonYes->pos() + QPoint(kYesNoShift, 0));
        ButtonNo->move(ButtonNo->pos() + QPoint(kYesNoShift, 0));
    }
    if (buttons == 0) ButtonOk->setDefault(true);
    if (buttons == 1 || buttons == 2) ButtonYes->setDefault(true);
}

void TMessageForm::WMQueryEndSession()
{
    // The form agrees to the end of the session (nothing cancels it), then
    // ends with OK.
    done(mrOk);
}

int ShowMessageBox(const QString& text, MessageButtons buttons, const QString& caption, TAlignment alignment,
                   int left, int top)
{
    TMessageForm form;
    const bool designed = left != -1 && top != -1;
    if (designed) form.move(left, top);
    form.setWindowTitle(caption);
    form.SetMessageText(text);
    form.Label1->setAlignment(ToQtAlignment(alignment));
    form.SetButtons(buttons);
    if (caption != kWarningCaption) {
        form.StopImage->move(form.WarningImage->x(), form.StopImage->y());
        form.StopImage->show();
        form.WarningImage->hide();
        form.SetColour(kStopColour);
    }
    // Centred at its final size.
    if (!designed) form.CentreOnPrimaryScreen();
    return form.exec();
}
