/*
 * Builds the About box's widgets by hand on a green etched panel inside a modal form, then fills
 * in the live version text and the current year before centring the box. MakeLabel creates each
 * label as a canvas label and sizes it to its text, so its bounds come from its font and its
 * contents. The home-page label gets its clicks through the form's own event filter: a left
 * release inside it calls Label3Click, which passes the stored address and opener to OpenHomePage.
 * The Ok button returns mrOk through AddButton.
 */
#include "ui/AboutBox.h"

#include "ui/CanvasLabel.h"
#include "ui/MakerLogo.h"
#include "ui/ModalResults.h"
#include "ui/ProgramFonts.h"
#include "ui/VersionInfo.h"

#include <QDate>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>

namespace {

// Sets the font before adjustSize, because the size hint is measured in the label's font;
// reversing the order would size the label for the parent's font.
QLabel* MakeLabel(QWidget* parent, const QString& text, QPoint at, const QFont& font)
{
    auto* label = new TCanvasLabel(text, parent);
    label->setFont(font);
    label->move(at);
    label->adjustSize();
    return label;
}

// Changes only the text role on a copy of the widget's palette and sets it back, so every other
// role keeps its current colour.
void SetTextColour(QWidget* widget, const QColor& colour)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    widget->setPalette(p);
}

}  // namespace

// address_ is read once here, so the tooltip and the click always use the same address for the
// life of the box.
TAboutBox::TAboutBox(const QWidget* centreOver, UrlOpener opener)
    : TModalForm({kAboutBoxWidth, kAboutBoxHeight}, kSkyBlue), address_(ReadHomePageAddress()),
      opener_(std::move(opener))
{
    setWindowTitle(QStringLiteral("About"));

    // An etched frame: the outer bevel lowered, the inner one raised.
    Panel1 = new QFrame(this);
    // The Box frame style with a Sunken shadow and a mid line width of 0 gives the etched look.
    // Without setAutoFillBackground, the green Window colour set below would not be painted.
    Panel1->setGeometry(8, 8, 441, 180);
    Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setMidLineWidth(0);
    Panel1->setAutoFillBackground(true);
    {
        QPalette p = Panel1->palette();
        p.setColor(QPalette::Window, kMoneyGreen);
        Panel1->setPalette(p);
    }

    ProductName = MakeLabel(Panel1, QStringLiteral("Pavrin"), {215, 10}, PixelFont(kDesignFace, 19, true));
    SetTextColour(ProductName, kAboutBlue);

    // Fixed geometry instead of auto size keeps the centred text inside a 145-pixel block filled
    // with the button-face colour.
    Label1 = new TCanvasLabel(QStringLiteral("LOGO"), Panel1);
    Label1->setGeometry(176, 38, 145, 32);
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label1->setFont(PixelFont(kDesignFace, 27, true));
    Label1->setAutoFillBackground(true);
    {
        QPalette p = Label1->palette();
        p.setColor(QPalette::Window, p.color(QPalette::Button));   // clBtnFace
        p.setColor(QPalette::WindowText, kAboutBlue);
        Label1->setPalette(p);
    }

    // The text here is a placeholder: FormCreate replaces it with the real version text and
    // resizes the label.
    Version = MakeLabel(Panel1, QStringLiteral("Version 1.0"), {24, 72}, font());
    Label2 = MakeLabel(Panel1, QStringLiteral("\u00A9"), {8, 104}, PixelFont(kDesignFace, 20));
    // The label starts out showing the raw format string. FormCreate substitutes the year, which
    // is why the label is resized again there.
    Copyright = MakeLabel(Panel1, QString::fromLatin1(kCopyrightLine), {31, 109},
                          PixelFont(kDesignFace, kDialogFontPixels, false, true));

    QFont link = font();
    link.setUnderline(true);
    Label3 = MakeLabel(Panel1, QStringLiteral("Pavrin Home Page"), {8, 157}, link);
    SetTextColour(Label3, Qt::blue);
    Label3->setCursor(Qt::PointingHandCursor);
    Label3->setToolTip(address_);
    // A QLabel has no click signal, so the form filters this label's mouse events; see
    // eventFilter.
    Label3->installEventFilter(this);

    TBitmap32 logo = MakeMakerLogo();
    Image321 = new QLabel(Panel1);
    // copy() gives the pixmap its own pixels, detached from logo, which goes out of scope when the
    // constructor ends.
    Image321->setPixmap(QPixmap::fromImage(logo.Image().copy()));
    Image321->setGeometry(256, 128, logo.Width(), logo.Height());

    btOk = AddButton(QStringLiteral("Ok"), {201, 210, 75, 28}, mrOk);
    // Making Ok the default button lets Enter answer the box.
    btOk->setDefault(true);

    // FormCreate runs before CentreOver so that the label texts are final when the box is placed.
    FormCreate();
    CentreOver(centreOver);
}

void TAboutBox::FormCreate()
{
    Version->setText(GetVersionText());
    Version->adjustSize();
    // The one %d in kCopyrightLine receives the current year.
    Copyright->setText(QString::asprintf(kCopyrightLine, QDate::currentDate().year()));
    Copyright->adjustSize();
}

void TAboutBox::Label3Click()
{
    OpenHomePage(address_, opener_);
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event)
{
    // The filter acts on the release rather than the press, and only inside the label's rect, so a
    // press dragged off the label opens nothing.
    if (watched == Label3 && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && Label3->rect().contains(mouse->position().toPoint())) {
            Label3Click();
            // Returning true consumes the release, so the label does not process it further.
            return true;
        }
    }
    // Every other event, and every other watched object, goes to the base form's filter.
    return TModalForm::eventFilter(watched, event);
}
