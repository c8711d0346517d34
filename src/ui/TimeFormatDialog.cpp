/*
 * Builds the time-format dialog by hand. A proxy style places the non-editable combo box's arrow,
 * and a fixed-height delegate sizes its list rows. A frameless line edit lies over the box's text
 * part, beside OK and Cancel buttons and a help memo. Picking an item copies its text into
 * eFormat, and each resize moves the anchored controls so each keeps its distance from the right
 * edge.
 */
#include "ui/TimeFormatDialog.h"

#include "ui/ButtonGlyphs.h"
#include "ui/LineBreaks.h"
#include "ui/LogoForm.h"
#include "ui/ModalResults.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyledItemDelegate>

namespace {

// The combo box's list draws its items at one fixed height.
class FixedItemHeight : public QStyledItemDelegate {
public:
    FixedItemHeight(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Keeps the default width and replaces only the height, so every list row is
        // kTimeFormatItemHeight tall whatever the font.
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

private:
    int height_;
};

// The combo box's drop-down button at its designed width, 17 px inside a
// 2-px border, whatever the style's own: eFormat covers the text part of
// the box up to the button and leaves the button free.
class DesignedDropDownButton : public QProxyStyle {
public:
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override
    {
        if (control != CC_ComboBox || sub != SC_ComboBoxArrow)
            return QProxyStyle::subControlRect(control, option, sub, widget);
        constexpr int kBorder = 2, kButtonWidth = 17;
        const QRect box = option->rect;
        // For the 141 x 24 box at (260, 48), the arrow spans x 382 to 398 and y 50 to 69 in the
        // dialog, leaving a 2-px border on the right. visualRect mirrors it for right-to-left
        // layouts.
        return visualRect(option->direction, box,
                          QRect(box.right() - kBorder - kButtonWidth + 1, box.top() + kBorder, kButtonWidth,
                                box.height() - 2 * kBorder));
    }
};

}  // namespace

const QStringList& TimeFormatItems()
{
    static const QStringList items = {
        QStringLiteral("HH:MM:SS"),         QStringLiteral("hh:mm:ss"),         QStringLiteral("HH:MM"),
        QStringLiteral("hh:mm"),            QStringLiteral("HH:MM:SS.Z"),       QStringLiteral("hh:mm:ss.z"),
        QStringLiteral("hh:mm:ss.zz"),      QStringLiteral("hh:mm:ss.ff"),      QStringLiteral("Mmm:ss"),
        QStringLiteral("DDD day hh:mm:ss"), QStringLiteral("12 hour @h:mm:ss"), QStringLiteral("Hhh:mm "),
    };
    return items;
}

const QStringList& TimeFormatHelpLines()
{
    static const QStringList lines = {
        QStringLiteral("hh,mm,ss,zz... = leading zero"),
        QStringLiteral("HH,MM,SS,ZZ... = no leading zero"),
        QStringLiteral("HH,HHH,@H - hour"),
        QStringLiteral("HH = 24 hour"),
        QStringLiteral("@H = 12 hour"),
        QStringLiteral("HHH - hour from 0 to 999"),
        QStringLiteral("MM,MMM - minute"),
        QStringLiteral("MMM - minutes from 0 to 999"),
        QStringLiteral("SS - second"),
        QStringLiteral("Z,ZZ,ZZZ - milisecond"),
        QStringLiteral("FF - frame"),
    };
    return lines;
}

TTFormat::TTFormat() : TModalForm({kTimeFormatWidth, kTimeFormatHeight}, kMoneyGreen)
{
    setWindowTitle(QString());
    // A sizeable border: the designed size is only where it starts.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(kTimeFormatWidth, kTimeFormatHeight);

    // Made in the designed order, which is also the order of their stacking
    // (eFormat lies over ComboBox) and of the focus chain.
    Label1 = new QLabel(QStringLiteral("Time Format"), this);
    Label1->setTextFormat(Qt::PlainText);
    Label1->setGeometry(283, 28, 74, 16);

    ComboBox = new QComboBox(this);
    ComboBox->setEditable(false);
    ComboBox->setGeometry(260, 48, 141, 24);
    // Owned by the box; the box falls back to the application's style once
    // it is gone.
    auto* buttonStyle = new DesignedDropDownButton;
    buttonStyle->setParent(ComboBox);
    ComboBox->setStyle(buttonStyle);
    ComboBox->setItemDelegate(new FixedItemHeight(kTimeFormatItemHeight, ComboBox));
    ComboBox->addItems(TimeFormatItems());
    // Every pick, the item already shown included.
    connect(ComboBox, &QComboBox::activated, this, [this] { ComboBoxChange(); });

    BitBtn1 = AddButton(QString(), {247, 116, 75, 25}, mrOk);
    BitBtn1->setIcon(TickGlyph());
    BitBtn1->setIconSize({kGlyphSize, kGlyphSize});
    BitBtn1->setDefault(true);

    BitBtn2 = AddButton(QString(), {347, 116, 75, 25}, mrCancel);
    BitBtn2->setIcon(CrossGlyph());
    BitBtn2->setIconSize({kGlyphSize, kGlyphSize});
    SetCancelButton(BitBtn2);

    // The text starts as the literal "eFormat", so a caller that sets none gets that string back
    // on mrOk.
    eFormat = new QLineEdit(QStringLiteral("eFormat"), this);
    eFormat->setFrame(false);
    // Sits one pixel right of and two below the combo box's corner and ends at x 381, just before
    // the arrow's first column at 382.
    eFormat->setGeometry(261, 50, 121, 19);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(12, 11, 229, 182);
    Memo1->setFrameShape(QFrame::NoFrame);
    // With both scroll bars off, help text beyond the 229 x 182 area is cut off rather than
    // scrolled.
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    {
        QPalette p = Memo1->palette();
        p.setColor(QPalette::Base, kMoneyGreen);
        Memo1->setPalette(p);
    }
    Memo1->setPlainText(TimeFormatHelpLines().join(QLatin1Char('\n')));

    // Memo1 is left out, so the help text keeps its place. Label1 at x 283 stores 440 - 283 = 157,
    // so on a 540-px-wide window it moves to 383.
    QWidget* const anchored[] = {Label1, ComboBox, BitBtn1, BitBtn2, eFormat};
    for (QWidget* control : anchored)
        rightAnchored_.emplace_back(control, kTimeFormatWidth - control->x());

    // Tooltips are set once every control exists; then the dialog is centred over whatever
    // ExistingLogoForm returns.
    FormCreate();
    CentreOver(ExistingLogoForm());
}

void TTFormat::FormCreate()
{
    // The stored hint separates its lines with carriage returns; it passes through WithLineFeeds
    // before both controls take it as their tooltip.
    const QString hint = WithLineFeeds(QString::fromLatin1(kTimeFormatHint));
    ComboBox->setToolTip(hint);
    eFormat->setToolTip(hint);
}

void TTFormat::ComboBoxChange()
{
    // activated fires after the pick, so currentText is the picked item, even when it was already
    // shown.
    eFormat->setText(ComboBox->currentText());
}

void TTFormat::SetFontName(const QString& name)
{
    QWidget* const controls[] = {ComboBox, eFormat};
    for (QWidget* control : controls) {
        // Only the family changes; size, weight and style are kept from each control's current
        // font.
        QFont font = control->font();
        font.setFamily(name);
        control->setFont(font);
    }
}

void TTFormat::resizeEvent(QResizeEvent* event)
{
    // Takes the new width from the event and keeps each control's y; the distances were measured
    // against the designed width of 440.
    for (const auto& [control, fromRight] : rightAnchored_)
        control->move(event->size().width() - fromRight, control->y());
    TModalForm::resizeEvent(event);
}
