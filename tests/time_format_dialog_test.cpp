// The time-format dialog, offscreen: its controls at their places, its items,
// help and hints, what a pick does to the edit field, its results, its
// anchors on a resize, the caller's font name and its placement.

#include "platform/WindowMessages.h"
#include "support/ModalDriver.h"
#include "support/WaitFor.h"
#include "support/WidgetTests.h"
#include "ui/LogoForm.h"
#include "ui/ModalResults.h"
#include "ui/TimeFormatDialog.h"

#include <gtest/gtest.h>

#include <functional>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTextBlock>
#include <QToolTip>

namespace {

// The dialog's window colour, which the memo also uses as its base.
const QColor kFormColour(192, 220, 192);

// QComboBox's own style option, as it paints itself.
struct ComboOption : QComboBox {
    using QComboBox::initStyleOption;
};

QStyleOptionComboBox StyleOption(const QComboBox& combo)
{
    QStyleOptionComboBox option;
    // Through a using-declaration, the address names QComboBox's own protected member, so the
    // pointer applies to a plain QComboBox.
    const auto init = &ComboOption::initStyleOption;
    (combo.*init)(&option);
    return option;
}

// Processes events until done() holds.
bool Settle(const std::function<bool()>& done)
{
    // Pumps the event loop before each check, so queued shows, hides and popup changes take effect
    // before done() is tested.
    return WaitFor([&] {
        QApplication::processEvents();
        return done();
    });
}

// Static helpers that drive the dialog the way an operator does, through popups, clicks, keys and
// hover events.
class TimeFormatDialogTest : public ::testing::Test {
protected:
    // The operator's pick: open the list, click the item.
    static void Pick(TTFormat& dialog, const QString& item)
    {
        QComboBox& combo = *dialog.ComboBox;
        // Exact, case-sensitive matching keeps "HH:MM" and "hh:mm" apart, and "Hhh:mm " is found
        // only with its trailing blank.
        const int row = combo.findText(item, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        ASSERT_GE(row, 0) << item.toStdString();
        combo.showPopup();
        QAbstractItemView& view = *combo.view();
        ASSERT_TRUE(Settle([&] { return view.isVisible(); }));
        const QRect place = view.visualRect(combo.model()->index(row, 0));
        QTest::mouseMove(view.viewport(), place.center());
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, place.center());
        // Waits for the popup to close, so the next step never finds it still open.
        ASSERT_TRUE(Settle([&] { return !view.isVisible(); }));
    }

    // Types into eFormat, as the operator does after clicking into it.
    static void Type(TTFormat& dialog, const QString& keys)
    {
        // The click gives eFormat the focus, and End moves the cursor past the existing text, so
        // the keys append: "hh:mm" plus ":ss" gives "hh:mm:ss".
        QTest::mouseClick(dialog.eFormat, Qt::LeftButton, {}, dialog.eFormat->rect().center());
        QTest::keyClick(dialog.eFormat, Qt::Key_End);
        QTest::keyClicks(dialog.eFormat, keys);
    }

    // The tooltip the widget shows when the mouse rests on it.
    static QString ShownTip(QWidget& widget, int* lines)
    {
        const QPoint at = widget.rect().center();
        // A ToolTip help event at the centre, carrying both local and global positions, as Qt
        // sends when the mouse rests there.
        QHelpEvent help(QEvent::ToolTip, at, widget.mapToGlobal(at));
        QApplication::sendEvent(&widget, &help);
        QString text;
        // Qt shows its tips as a top-level label named "qtooltip_label", so the list of top-level
        // widgets is searched for one.
        for (QWidget* w : QApplication::topLevelWidgets())
            // Only the tip shown now: one hidden for an earlier control may
            // still wait for its deletion, with the same text.
            if (auto* tip = qobject_cast<QLabel*>(w);
                tip && tip->isVisible() && tip->objectName() == QStringLiteral("qtooltip_label")) {
                text = tip->text();
                // Plain text, as many lines high as it has lines.
                EXPECT_FALSE(Qt::mightBeRichText(text));
                const QFontMetrics metrics(tip->font());
                *lines = metrics.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft, text).height() /
                         metrics.lineSpacing();
                // The tip must be tall enough that no line is cut off.
                EXPECT_GE(tip->sizeHint().height(), *lines * metrics.lineSpacing());
            }
        // Hides the tip so the next control's tip is read on its own.
        QToolTip::hideText();
        return text;
    }
};

// Checks the designed form: 440x201 and sizeable, a close box but no minimize or maximize,
// application modal, green and Tahoma 13 px.
TEST_F(TimeFormatDialogTest, DesignedForm)
{
    TTFormat d;
    EXPECT_TRUE(d.windowTitle().isEmpty());
    EXPECT_EQ(d.size(), QSize(440, 201));
    // Different minimum and maximum sizes mean the operator can resize the dialog.
    EXPECT_NE(d.minimumSize(), d.maximumSize());   // sizeable
    EXPECT_TRUE(d.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(d.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(d.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(d.palette().color(QPalette::Window), kFormColour);
    EXPECT_EQ(d.font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(d.font().pixelSize(), 13);

    // The six controls, in the designed order, at their places.
    const struct {
        QWidget* control;
        QRect geometry;
    } controls[] = {
        {d.Label1, {283, 28, 74, 16}}, {d.ComboBox, {260, 48, 141, 24}}, {d.BitBtn1, {247, 116, 75, 25}},
        {d.BitBtn2, {347, 116, 75, 25}}, {d.eFormat, {261, 50, 121, 19}}, {d.Memo1, {12, 11, 229, 182}},
    };
    // Direct children come in creation order, so comparing them with controls[] fixes both the
    // designed order and each place. eFormat at (261,50,121,19) lies within the combo box at
    // (260,48,141,24).
    const QList<QWidget*> children = d.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(children.size(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(children[i], controls[i].control);
        EXPECT_EQ(controls[i].control->geometry(), controls[i].geometry);
        EXPECT_EQ(controls[i].control->font().pixelSize(), 13);
    }
    // The focus goes round in that order, the label left out.
    QWidget* focus = d.ComboBox;
    QWidget* const chain[] = {d.BitBtn1, d.BitBtn2, d.eFormat, d.Memo1};
    // Starting from ComboBox, each step of the focus chain must reach the next control listed.
    for (QWidget* next : chain) {
        focus = focus->nextInFocusChain();
        EXPECT_EQ(focus, next);
    }

    EXPECT_EQ(d.Label1->text(), QStringLiteral("Time Format"));
    EXPECT_FALSE(d.ComboBox->isEditable());
    // Each list row is 16 px high.
    for (int row = 0; row < d.ComboBox->count(); ++row)
        EXPECT_EQ(d.ComboBox->view()->sizeHintForRow(row), 16) << row;
    EXPECT_FALSE(d.eFormat->hasFrame());
    EXPECT_EQ(d.eFormat->text(), QStringLiteral("eFormat"));
    EXPECT_EQ(d.Memo1->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(d.Memo1->palette().color(QPalette::Base), kFormColour);

    // Captionless bitmap buttons: a tick and a cross, each with its own
    // disabled image.
    EXPECT_TRUE(d.BitBtn1->isDefault());
    EXPECT_FALSE(d.BitBtn2->isDefault());
    // The normal images are kept so the two buttons' glyphs can be compared after the loop.
    QImage normal[2];
    int i = 0;
    for (QPushButton* button : {d.BitBtn1, d.BitBtn2}) {
        EXPECT_TRUE(button->text().isEmpty());
        ASSERT_FALSE(button->icon().isNull());
        normal[i] = button->icon().pixmap(16, QIcon::Normal).toImage();
        const QImage disabled = button->icon().pixmap(16, QIcon::Disabled).toImage();
        EXPECT_EQ(normal[i].size(), QSize(16, 16));
        EXPECT_NE(normal[i], disabled);
        // Transparent corners: the form shows round the glyph.
        EXPECT_EQ(qAlpha(normal[i].pixel(0, 0)), 0);
        ++i;
    }
    // The tick and the cross must differ.
    EXPECT_NE(normal[0], normal[1]);
}

TEST_F(TimeFormatDialogTest, ItemsHelpAndHints)
{
    TTFormat d;
    const QStringList items = {
        "HH:MM:SS",    "hh:mm:ss",         "HH:MM",         "hh:mm",  "HH:MM:SS.Z",       "hh:mm:ss.z",
        "hh:mm:ss.zz", "hh:mm:ss.ff",      "Mmm:ss",        "DDD day hh:mm:ss", "12 hour @h:mm:ss", "Hhh:mm ",
    };
    ASSERT_EQ(d.ComboBox->count(), 12);
    for (int row = 0; row < 12; ++row)
        EXPECT_EQ(d.ComboBox->itemText(row), items[row]) << row;
    // Row 11's trailing blank belongs to the item; a pick carries it into eFormat.
    EXPECT_TRUE(d.ComboBox->itemText(11).endsWith(QLatin1Char(' ')));

    const QStringList help = {
        "hh,mm,ss,zz... = leading zero", "HH,MM,SS,ZZ... = no leading zero", "HH,HHH,@H - hour",
        "HH = 24 hour",                  "@H = 12 hour",                     "HHH - hour from 0 to 999",
        "MM,MMM - minute",               "MMM - minutes from 0 to 999",      "SS - second",
        "Z,ZZ,ZZZ - milisecond",         "FF - frame",
    };
    // The help shows as eleven blocks, one per line.
    ASSERT_EQ(d.Memo1->document()->blockCount(), 11);
    for (int line = 0; line < 11; ++line)
        EXPECT_EQ(d.Memo1->document()->findBlockByNumber(line).text(), help[line]) << line;

    // The stored hint keeps its carriage returns; both hints show it as five
    // lines.
    EXPECT_STREQ(kTimeFormatHint, "hh - hour\rmm - minutes\rss - seconds\rzz - miliseconds\rff - frames");
    // The stored carriage returns appear as newlines in both tooltips.
    const QString shown = QStringLiteral("hh - hour\nmm - minutes\nss - seconds\nzz - miliseconds\nff - frames");
    d.show();
    // The hints are read from shown controls, as the operator meets them.
    ASSERT_TRUE(Settle([&] { return d.isVisible(); }));
    QWidget* const hinted[] = {d.ComboBox, d.eFormat};
    for (QWidget* control : hinted) {
        SCOPED_TRACE(control->metaObject()->className());
        EXPECT_EQ(control->toolTip(), shown);
        int lines = 0;
        EXPECT_EQ(ShownTip(*control, &lines), shown);
        // The hint spans exactly five lines.
        EXPECT_EQ(lines, 5);
    }
}

// Each step picks an item or types into eFormat; eFormat holds the text
// after it.
TEST_F(TimeFormatDialogTest, PickingFillsTheEditField)
{
    enum class Step { Pick, Type };
    const struct {
        Step step;
        const char* text;
        const char* after;
    } steps[] = {
        {Step::Pick, "Mmm:ss", "Mmm:ss"},             // replaces the design text
        {Step::Type, ".zz", "Mmm:ss.zz"},             // typing edits it
        {Step::Pick, "Mmm:ss", "Mmm:ss"},             // the same item again replaces the edit
        {Step::Pick, "Hhh:mm ", "Hhh:mm "},           // the trailing blank stays
        {Step::Type, "x", "Hhh:mm x"},
        {Step::Pick, "hh:mm:ss.ff", "hh:mm:ss.ff"},
        {Step::Pick, "hh:mm:ss.ff", "hh:mm:ss.ff"},
    };
    TTFormat d;
    // A start text that no item has, so the first pick visibly replaces it.
    d.eFormat->setText(QStringLiteral("^!HH:MM"));
    d.show();
    ASSERT_TRUE(Settle([&] { return d.isVisible(); }));
    for (const auto& s : steps) {
        SCOPED_TRACE(s.text);
        if (s.step == Step::Pick) {
            Pick(d, QString::fromLatin1(s.text));
        } else {
            Type(d, QString::fromLatin1(s.text));
        }
        EXPECT_EQ(d.eFormat->text(), QString::fromLatin1(s.after));
    }
    // The combo box's own text plays no further part.
    EXPECT_EQ(d.ComboBox->currentText(), QStringLiteral("hh:mm:ss.ff"));
    Type(d, QStringLiteral("!"));
    EXPECT_EQ(d.ComboBox->currentText(), QStringLiteral("hh:mm:ss.ff"));
}

// The ways out of the dialog, as the editor calls it: the caller's text
// becomes eFormat's only on mrOk.
TEST_F(TimeFormatDialogTest, Results)
{
    // The editor's format before the dialog opens.
    const QString callers = QStringLiteral("hh:mm");
    const struct {
        const char* what;
        std::function<void(TTFormat&)> act;
        int result;
        const char* text;   // the caller's text afterwards
    } cases[] = {
        {"OK, as it was", [](TTFormat& d) { d.BitBtn1->click(); }, mrOk, "hh:mm"},
        {"OK after an edit",
         [](TTFormat& d) {
             Type(d, QStringLiteral(":ss"));
             QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
         },
         mrOk, "hh:mm:ss"},
        {"Enter in eFormat, a text the list lacks",
         [](TTFormat& d) {
             Type(d, QStringLiteral("^!"));
             // Return in eFormat closes the dialog with mrOk even for a text that no item has.
             PressKey(d, Qt::Key_Return);
         },
         mrOk, "hh:mm^!"},
        {"Enter after a pick",
         [](TTFormat& d) {
             Pick(d, QStringLiteral("Hhh:mm "));
             // The keypad's Enter must accept as well as Return.
             PressKey(d, Qt::Key_Enter);
         },
         mrOk, "Hhh:mm "},
        {"Cancel after an edit",
         [](TTFormat& d) {
             Type(d, QStringLiteral(":ss"));
             QTest::mouseClick(d.BitBtn2, Qt::LeftButton);
         },
         mrCancel, "hh:mm"},
        {"Esc in eFormat",
         [](TTFormat& d) {
             Type(d, QStringLiteral("x"));
             PressKey(d, Qt::Key_Escape);
         },
         mrCancel, "hh:mm"},
        {"Esc after a pick",
         [](TTFormat& d) {
             Pick(d, QStringLiteral("HH:MM"));
             PressKey(d, Qt::Key_Escape);
         },
         mrCancel, "hh:mm"},
        {"the close box", [](TTFormat& d) { ClickCloseBox(d); }, mrCancel, "hh:mm"},
    };
    // For each case, the first lambda runs the dialog as the editor does, and the second gets the
    // shown dialog to act on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString format = callers;
        const int result = DriveModal(
            [&] {
                TTFormat d;
                d.eFormat->setText(format);
                const int r = d.exec();
                // Only mrOk copies eFormat back; any other result leaves the caller's "hh:mm".
                if (r == mrOk) format = d.eFormat->text();
                return r;
            },
            [&](QDialog& d) { c.act(dynamic_cast<TTFormat&>(d)); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(format, QString::fromLatin1(c.text));
    }
}

TEST_F(TimeFormatDialogTest, EditFieldOverTheComboBoxText)
{
    TTFormat d;
    d.show();
    ASSERT_TRUE(Settle([&] { return d.isVisible(); }));
    const QComboBox& combo = *d.ComboBox;
    const QStyleOptionComboBox option = StyleOption(combo);
    // The edit field's rect in combo box coordinates, moved by combo.pos() into the dialog's,
    // where eFormat's geometry lies because both are direct children.
    const QRect field =
        combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &combo)
            .translated(combo.pos());
    const QRect arrow = combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, &combo)
                            .translated(combo.pos());
    ASSERT_TRUE(field.isValid() && arrow.isValid());
    const QRect edit = d.eFormat->geometry();
    // The whole width of the text area, and the line of text in it.
    const QRect line = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignLeft | Qt::AlignVCenter,
                                           {field.width(), QFontMetrics(combo.font()).height()}, field);
    EXPECT_LE(edit.left(), field.left());
    EXPECT_GE(edit.right(), field.right());
    EXPECT_TRUE(edit.contains(line));
    // The arrow must stay clear so the list can still be opened.
    EXPECT_FALSE(edit.intersects(arrow));
    // eFormat lies on top, and the arrow is the combo box's.
    EXPECT_EQ(d.childAt(field.center()), d.eFormat);
    EXPECT_EQ(d.childAt(arrow.center()), d.ComboBox);
}

TEST_F(TimeFormatDialogTest, ControlsFollowTheRightEdge)
{
    TTFormat d;
    d.show();
    ASSERT_TRUE(Settle([&] { return d.isVisible(); }));
    QWidget* const anchored[] = {d.Label1, d.ComboBox, d.BitBtn1, d.BitBtn2, d.eFormat};
    QRect before[5];
    for (int i = 0; i < 5; ++i)
        before[i] = anchored[i]->geometry();
    const QRect memo = d.Memo1->geometry();

    // At each width the five controls shift right by width - 440: at 600 Label1 moves from x 283
    // to 443. The return to 440 checks that they come back.
    for (const int width : {600, 470, 440}) {
        SCOPED_TRACE(width);
        d.resize(width, 201);
        ASSERT_TRUE(Settle([&] { return d.width() == width; }));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(anchored[i]->geometry(), before[i].translated(width - 440, 0)) << i;
        EXPECT_EQ(d.Memo1->geometry(), memo);
    }
    // Taller, nothing moves.
    d.resize(600, 300);
    ASSERT_TRUE(Settle([&] { return d.height() == 300; }));
    // At 600x300 the shift is still 160; the extra height moves nothing.
    EXPECT_EQ(d.eFormat->geometry(), before[4].translated(160, 0));
    EXPECT_EQ(d.Memo1->geometry(), memo);
}

TEST_F(TimeFormatDialogTest, CallersFontName)
{
    TTFormat d;
    // Only the family changes; the pixel size stays 13.
    d.SetFontName(QStringLiteral("DejaVu Sans Mono"));
    QWidget* const named[] = {d.ComboBox, d.eFormat};
    for (QWidget* control : named) {
        SCOPED_TRACE(control->metaObject()->className());
        EXPECT_EQ(control->font().family(), QStringLiteral("DejaVu Sans Mono"));
        EXPECT_EQ(control->font().pixelSize(), 13);
    }
    // The rest keep the form's font.
    QWidget* const others[] = {d.Label1, d.BitBtn1, d.Memo1};
    // The label, buttons and memo keep Tahoma.
    for (QWidget* control : others)
        EXPECT_EQ(control->font().family(), QStringLiteral("Tahoma"));
}

TEST_F(TimeFormatDialogTest, CentredOverTheMainWindowElseTheScreen)
{
    // Integer division splits the spare room: for a 700-wide area at left 40 and a 451-wide frame,
    // (700 - 451) / 2 is 124, so the left edge must be 164.
    const auto centred = [](const QRect& area, const QRect& frame) {
        return frame.left() == area.left() + (area.width() - frame.width()) / 2 &&
               frame.top() == area.top() + (area.height() - frame.height()) / 2;
    };
    {
        ASSERT_TRUE(WindowMessagesAvailable()) << "needs a session bus (scripts/with-session)";
        TLogoForm main;
        main.setGeometry(40, 30, 700, 500);
        ASSERT_TRUE(Settle([&] { return main.geometry().topLeft() == QPoint(40, 30); }));
        // The main window must be the one ExistingLogoForm finds.
        EXPECT_EQ(ExistingLogoForm(), &main);
        TTFormat over;
        EXPECT_TRUE(centred(main.frameGeometry(), over.frameGeometry()));
        // Rules out a main window whose centre coincides with the screen's, which would let the
        // first check pass for the wrong reason.
        EXPECT_FALSE(centred(QGuiApplication::primaryScreen()->geometry(), over.frameGeometry()));
    }
    // Once main is destroyed at the end of the block, no logo form exists and the dialog falls
    // back to the screen.
    EXPECT_EQ(ExistingLogoForm(), nullptr);
    TTFormat alone;
    EXPECT_TRUE(centred(QGuiApplication::primaryScreen()->geometry(), alone.frameGeometry()));
}

}  // namespace

// Runs the tests through RunWidgetTests.
int main(int argc, char** argv)
{
    return RunWidgetTests(argc, argv);
}
