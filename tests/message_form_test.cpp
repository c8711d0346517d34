// The warning box, offscreen: its sizing to the text, its buttons and their
// results, its two looks, its placement, and window messages while it is
// open. Every box is shown through ShowMessageBox and looked at from inside
// its modal loop.

#include "platform/WindowMessages.h"
#include "support/ModalDriver.h"
#include "support/WidgetTests.h"
#include "ui/CanvasText.h"
#include "ui/MessageForm.h"
#include "ui/MessagePictures.h"
#include "ui/ModalResults.h"
#include "ui/ProgramFonts.h"

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QTimer>

namespace {

// The one caption that gives the green warning look; CaptionGivesTheLook shows it is matched
// exactly, so "warning" in lower case already gets the stop look.
const QString kWarning = QStringLiteral("Warning");

// Expected state of one button: `at` and `size` are compared only when `visible` is true, so
// hidden entries leave them empty.
struct ButtonPlace {
    bool visible;
    QPoint at;
    QSize size;
};

// Shows the box; look(form) runs while it is open, then the box is ended
// through its close box.
int Show(const QString& text, MessageButtons set, const QString& caption, const std::function<void(TMessageForm&)>& look,
         TAlignment alignment = taCenter, int left = -1, int top = -1)
{
    // Left and top of -1 leave the box centred on the screen. The return value is whatever
    // DriveModal yields once the box has been ended; the close box gives mrCancel in every set.
    return DriveModal([&] { return ShowMessageBox(text, set, caption, alignment, left, top); },
                      [&](QDialog& d) {
                          // A failing ASSERT inside this lambda returns only from the lambda, so
                          // `look` never runs on a dialog of another type.
                          auto* form = dynamic_cast<TMessageForm*>(&d);
                          ASSERT_NE(form, nullptr);
                          look(*form);
                          ClickCloseBox(d);
                      });
}

// The face and pixel size that DesignedForm expects on the form, so texts can be measured without
// a form open.
QFont FormFont()
{
    return PixelFont(kDesignFace, 13);
}

TEST(MessageFormTest, DesignedForm)
{
    // Set 0 shows only the OK button, as the SizesToTheText table confirms.
    Show(QStringLiteral("Hello"), 0, kWarning, [](TMessageForm& f) {
        // 323 by 118 is the base client size; SizesToTheText writes every other size as this base
        // plus a delta.
        EXPECT_EQ(f.size(), QSize(323, 118));
        EXPECT_EQ(f.minimumSize(), f.maximumSize());   // fixed size
        EXPECT_EQ(f.windowTitle(), kWarning);
        EXPECT_TRUE(f.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(f.windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(f.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_EQ(f.windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(f.palette().color(QPalette::Window), QColor(192, 220, 192));
        EXPECT_EQ(f.font().family(), QStringLiteral("Tahoma"));
        EXPECT_EQ(f.font().pixelSize(), 13);
        // QFontInfo reports the face actually resolved, so this fails when Tahoma is missing
        // instead of passing on the requested family name alone.
        EXPECT_EQ(QFontInfo(f.font()).family(), QStringLiteral("Tahoma"));   // the face is there
        EXPECT_EQ(f.WarningImage->geometry(), QRect(8, 15, 50, 50));
        EXPECT_TRUE(f.WarningImage->isVisible());
        // The design place of the stop picture; with the stop look it is moved to (8, 15), where
        // the warning picture stands.
        EXPECT_EQ(f.StopImage->geometry(), QRect(64, 15, 54, 50));
        EXPECT_FALSE(f.StopImage->isVisible());
        EXPECT_EQ(f.Label1->alignment(), Qt::AlignHCenter | Qt::AlignTop);
        EXPECT_TRUE(f.Label1->wordWrap());
        struct Caption {
            QPushButton* button;
            const char* text;
        } captions[] = {{f.ButtonYes, "&Yes"}, {f.ButtonNo, "&No"}, {f.ButtonOk, "OK"}, {f.ButtonCancel, "&Cancel"}};
        // Mnemonics come from the '&' in each caption; OK has none, which is why Alt+O leaves set
        // 0 open in ResultsOfEverySet.
        for (const Caption& c : captions) {
            EXPECT_EQ(c.button->text(), QString::fromLatin1(c.text));
            EXPECT_TRUE(c.button->icon().isNull());
        }
    });
}

// One table of texts and sets: the client size, what the label shows and
// where the buttons stand.
TEST(MessageFormTest, SizesToTheText)
{
    const QFontMetrics metrics(FormFont());
    // The per-line step: each line beyond the third adds 16 to the client height and moves the
    // buttons down by 16.
    ASSERT_EQ(CanvasTextHeight(FormFont()), 16);   // the height of "A"
    const QString wide = QStringLiteral("A line that is a good deal wider than the label is");
    // d is how far the wide line overruns the label's design width of 243. The box, the label and
    // every button shift by exactly d.
    const int d = metrics.horizontalAdvance(wide) - 243;
    ASSERT_GT(d, 0);
    // "\r" is the line break the box counts; it is shown as "\n".
    const QString wideSecond = QStringLiteral("short\r") + wide;

    const ButtonPlace hidden{false, {}, {}};
    // How the cases trace: up to three lines, the height stays 118 and one or two lines get a
    // leading "\n"; five lines give 118 + 2·16 = 150 with buttons at 81 + 32 = 113. "\n" alone is
    // not counted, so five LF-separated lines stay one line and are prefixed. CR-LF yields four
    // lines (134). A set above 2 hides all four buttons.
    struct Case {
        const char* what;
        QString text;
        MessageButtons set;
        QSize client;
        QString shown;
        ButtonPlace ok, yes, no, cancel;
    } cases[] = {
        {"one line", QStringLiteral("One line"), 0, {323, 118}, QStringLiteral("\nOne line"),
         {true, {119, 81}, {97, 25}}, hidden, hidden, hidden},
        {"two lines", QStringLiteral("One\rTwo"), 1, {323, 118}, QStringLiteral("\nOne\nTwo"),
         hidden, {true, {71, 81}, {81, 25}}, {true, {158, 81}, {81, 25}}, hidden},
        {"three lines", QStringLiteral("1\r2\r3"), 2, {323, 118}, QStringLiteral("1\n2\n3"),
         hidden, {true, {21, 81}, {81, 25}}, {true, {108, 81}, {81, 25}}, {true, {196, 81}, {105, 25}}},
        {"five lines", QStringLiteral("1\r2\r3\r4\r5"), 0, {323, 150}, QStringLiteral("1\n2\n3\n4\n5"),
         {true, {119, 113}, {97, 25}}, hidden, hidden, hidden},
        {"five lines, set 1", QStringLiteral("1\r2\r3\r4\r5"), 1, {323, 150}, QStringLiteral("1\n2\n3\n4\n5"),
         hidden, {true, {71, 113}, {81, 25}}, {true, {158, 113}, {81, 25}}, hidden},
        {"line feeds only", QStringLiteral("1\n2\n3\n4\n5"), 0, {323, 118}, QStringLiteral("\n1\n2\n3\n4\n5"),
         {true, {119, 81}, {97, 25}}, hidden, hidden, hidden},
        {"CR-LF pairs", QStringLiteral("1\r\n2\r\n3\r\n4"), 0, {323, 134}, QStringLiteral("1\n2\n3\n4"),
         {true, {119, 97}, {97, 25}}, hidden, hidden, hidden},
        {"a wide line, set 1", wide, 1, {323 + d, 118}, QStringLiteral("\n") + wide,
         hidden, {true, {21 + d + 50, 81}, {81, 25}}, {true, {108 + d + 50, 81}, {81, 25}}, hidden},
        {"a wide second line, set 2", wideSecond, 2, {323 + d, 118}, QStringLiteral("\nshort\n") + wide,
         hidden, {true, {21 + d, 81}, {81, 25}}, {true, {108 + d, 81}, {81, 25}}, {true, {196 + d, 81}, {105, 25}}},
        {"a set above 2", QStringLiteral("x"), 3, {323, 118}, QStringLiteral("\nx"), hidden, hidden, hidden, hidden},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Show(c.text, c.set, kWarning, [&](TMessageForm& f) {
            EXPECT_EQ(f.size(), c.client);
            EXPECT_EQ(f.Label1->text(), c.shown);
            // The label keeps its origin at (64, 8) and grows by the client's delta; for example,
            // five lines give 243 by 67 + 32 = 99.
            EXPECT_EQ(f.Label1->geometry(), QRect(QPoint(64, 8), QSize(243, 67) + (c.client - QSize(323, 118))));
            const std::pair<QPushButton*, ButtonPlace> buttons[] = {
                {f.ButtonOk, c.ok}, {f.ButtonYes, c.yes}, {f.ButtonNo, c.no}, {f.ButtonCancel, c.cancel}};
            for (const auto& [button, place] : buttons) {
                SCOPED_TRACE(button->text().toStdString());
                EXPECT_EQ(button->isVisible(), place.visible);
                if (place.visible) { EXPECT_EQ(button->geometry(), QRect(place.at, place.size)); }
            }
        });
    }
    // The widest line fits the widened label on one line.
    Show(wide, 0, kWarning, [&](TMessageForm& f) {
        // Word wrap at the label's width with a tall rectangle: a one-line height proves the
        // widened label takes the widest line unwrapped.
        const QRect drawn = QFontMetrics(f.font()).boundingRect(QRect(0, 0, f.Label1->width(), 1000),
                                                               Qt::AlignHCenter | Qt::TextWordWrap, wide);
        EXPECT_EQ(drawn.height(), metrics.height());
    });
}

TEST(MessageFormTest, AlignmentOfTheLines)
{
    // Each TAlignment maps only the horizontal part; the lines always stay at the top.
    const std::pair<TAlignment, Qt::Alignment> cases[] = {{taLeftJustify, Qt::AlignLeft | Qt::AlignTop},
                                                          {taRightJustify, Qt::AlignRight | Qt::AlignTop},
                                                          {taCenter, Qt::AlignHCenter | Qt::AlignTop}};
    for (const auto& [alignment, qt] : cases)
        Show(QStringLiteral("x"), 0, kWarning, [&](TMessageForm& f) { EXPECT_EQ(f.Label1->alignment(), qt); },
             alignment);
}

// What ends the box, and with which result, in each set.
enum class Act { Enter, Escape, CloseBox, SessionEnd, Click, AltKey };
// One act on one set and the result it must give.
struct ResultCase {
    MessageButtons set;
    Act act;
    const char* what;   // the button to click, or the mnemonic letter
    int result;         // 0: the box stays open after the act
};

void Perform(TMessageForm& f, const ResultCase& c)
{
    switch (c.act) {
    case Act::Enter: PressKey(f, Qt::Key_Return); break;
    case Act::Escape: PressKey(f, Qt::Key_Escape); break;
    case Act::CloseBox: ClickCloseBox(f); break;
    case Act::SessionEnd: {
        // The application's QSessionManager child is found, and commitDataRequest is emitted on it
        // as a session end would; the box answers mrOk in every set.
        auto* manager = qApp->findChild<QSessionManager*>();
        ASSERT_NE(manager, nullptr);
        emit qApp->commitDataRequest(*manager);
        break;
    }
    case Act::Click:
        // Buttons are matched on their full caption, '&' included, so the table's `what` must
        // carry the ampersand.
        for (QPushButton* b : {f.ButtonOk, f.ButtonYes, f.ButtonNo, f.ButtonCancel})
            if (b->text() == QString::fromLatin1(c.what)) b->click();
        break;
    // Qt's letter key codes run consecutively from Key_A, so the letter's distance from 'A' gives
    // its key.
    case Act::AltKey: PressKey(f, Qt::Key_A + (c.what[0] - 'A'), Qt::AltModifier); break;
    }
}

TEST(MessageFormTest, ResultsOfEverySet)
{
    // Read by column: Enter gives the default button's result, except in set 3, which has no
    // buttons. Escape ends only set 2, as Cancel. The close box always gives mrCancel, and a
    // session end always gives mrOk. An Alt letter works only for a shown button with that
    // mnemonic, so C does nothing in set 1.
    const ResultCase cases[] = {
        {0, Act::Enter, "", mrOk},          {0, Act::Escape, "", 0},
        {0, Act::CloseBox, "", mrCancel},   {0, Act::SessionEnd, "", mrOk},
        {0, Act::Click, "OK", mrOk},        {0, Act::AltKey, "O", 0},
        {1, Act::Enter, "", mrYes},         {1, Act::Escape, "", 0},
        {1, Act::CloseBox, "", mrCancel},   {1, Act::SessionEnd, "", mrOk},
        {1, Act::Click, "&Yes", mrYes},     {1, Act::Click, "&No", mrNo},
        {1, Act::AltKey, "Y", mrYes},       {1, Act::AltKey, "N", mrNo},
        {1, Act::AltKey, "C", 0},
        {2, Act::Enter, "", mrYes},         {2, Act::Escape, "", mrCancel},
        {2, Act::CloseBox, "", mrCancel},   {2, Act::SessionEnd, "", mrOk},
        {2, Act::Click, "&Yes", mrYes},     {2, Act::Click, "&No", mrNo},
        {2, Act::Click, "&Cancel", mrCancel},
        {2, Act::AltKey, "Y", mrYes},       {2, Act::AltKey, "N", mrNo},
        {2, Act::AltKey, "C", mrCancel},
        {3, Act::Enter, "", 0},             {3, Act::Escape, "", 0},
        {3, Act::CloseBox, "", mrCancel},   {3, Act::SessionEnd, "", mrOk},
    };
    for (const ResultCase& c : cases) {
        // Names the case in any failure, since the table is run in one loop.
        SCOPED_TRACE(::testing::Message() << "set " << int(c.set) << " act " << int(c.act) << " " << c.what);
        bool stayed = false;
        const int result = DriveModal(
            [&] { return ShowMessageBox(QStringLiteral("Sure?"), c.set, kWarning, taCenter, -1, -1); },
            [&](QDialog& d) {
                auto& f = dynamic_cast<TMessageForm&>(d);
                Perform(f, c);
                // Acts expected to end the box do so themselves; only the cases that must leave it
                // open need the check below.
                if (c.result != 0) return;
                // Nothing may end the box: it is still open once the act's
                // events (a mnemonic's delayed click among them) are served.
                QTimer::singleShot(300, &d, [&stayed, &d] {
                    stayed = d.isVisible();
                    ClickCloseBox(d);
                });
            });
        // Every case ends somehow, by its act or by the close box from the timer, so 0 never comes
        // back.
        EXPECT_NE(result, 0);
        if (c.result == 0) {
            EXPECT_TRUE(stayed);
            EXPECT_EQ(result, mrCancel);   // from the close box after it
        } else {
            EXPECT_EQ(result, c.result);
        }
    }
}

// The first shown button takes focus and is the default, which is why Enter gives OK or Yes.
TEST(MessageFormTest, FocusAndDefaultButton)
{
    const struct {
        MessageButtons set;
        const char* first;
    } cases[] = {{0, "OK"}, {1, "&Yes"}, {2, "&Yes"}};
    for (const auto& c : cases)
        Show(QStringLiteral("Sure?"), c.set, kWarning, [&](TMessageForm& f) {
            // qobject_cast gives null when the focus is on something that is not a push button.
            auto* focus = qobject_cast<QPushButton*>(f.focusWidget());
            ASSERT_NE(focus, nullptr) << int(c.set);
            EXPECT_EQ(focus->text(), QString::fromLatin1(c.first));
            EXPECT_TRUE(focus->isDefault());
            // Tab order: OK, Yes, No, Cancel.
            EXPECT_EQ(f.ButtonOk->nextInFocusChain(), f.ButtonYes);
            EXPECT_EQ(f.ButtonYes->nextInFocusChain(), f.ButtonNo);
            EXPECT_EQ(f.ButtonNo->nextInFocusChain(), f.ButtonCancel);
        });
}

// Drops alpha so that grabbed pixels compare on RGB alone; qRgb sets alpha to 0xFF, which is why
// expected values are masked too.
QRgb Sample(const QImage& image, QPoint at)
{
    return image.pixel(at) & 0xFFFFFFu;
}

TEST(MessageFormTest, CaptionGivesTheLook)
{
    const TBitmap32 information = MakeInformationPicture();
    const TBitmap32 stop = MakeStopPicture();
    ASSERT_EQ(information.Width(), 50);
    ASSERT_EQ(information.Height(), 50);
    ASSERT_EQ(stop.Width(), 54);
    ASSERT_EQ(stop.Height(), 50);
    // Each picture's background is read at its bottom-left corner: the information one uses the
    // warning form's green, the stop one the stop form's colour.
    ASSERT_EQ(information.PixelAt(0, 49), MakePixel(192, 220, 192));
    ASSERT_EQ(stop.PixelAt(0, 49), MakePixel(254, 201, 188));
    // Points inside the subjects: the i's stem, the square's red.
    const QPoint stem(25, 28), red(8, 25);
    ASSERT_EQ(PixelB(information.PixelAt(stem.x(), stem.y())), 200);
    ASSERT_EQ(PixelR(stop.PixelAt(red.x(), red.y())), 220);
    // Shown transparent: the background colour is left out, the subject kept.
    for (const auto& [picture, inside] : {std::pair{&information, stem}, std::pair{&stop, red}}) {
        const QImage shown = TransparentPicture(*picture);
        EXPECT_EQ(qAlpha(shown.pixel(0, 49)), 0);
        EXPECT_EQ(qAlpha(shown.pixel(picture->Width() - 1, 0)), 0);
        EXPECT_EQ(shown.pixel(inside), picture->PixelAt(inside.x(), inside.y()));
    }

    struct Case {
        const char* caption;
        bool stopLook;
    } cases[] = {{"Warning", false}, {"warning", true}, {"Error", true}, {"", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        Show(QStringLiteral("Sure?"), 1, QString::fromLatin1(c.caption), [&](TMessageForm& f) {
            EXPECT_EQ(f.windowTitle(), QString::fromLatin1(c.caption));
            // grab renders the box offscreen; RGB32 fixes the pixel format that Sample reads.
            const QImage shown = f.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRgb form = c.stopLook ? qRgb(254, 201, 188) : qRgb(192, 220, 192);
            // Two far corners show that the stop look recolours the whole form, not just the
            // picture.
            EXPECT_EQ(Sample(shown, {3, 3}), form & 0xFFFFFFu);
            EXPECT_EQ(Sample(shown, {315, 110}), form & 0xFFFFFFu);
            // The picture at (8, 15), and its background left out: the
            // form's colour shows at its bottom-left corner.
            EXPECT_EQ(Sample(shown, QPoint(8, 15 + 49)), form & 0xFFFFFFu);
            EXPECT_EQ(f.StopImage->isVisible(), c.stopLook);
            EXPECT_EQ(f.WarningImage->isVisible(), !c.stopLook);
            if (c.stopLook) {
                EXPECT_EQ(f.StopImage->geometry(), QRect(8, 15, 54, 50));
                // The red square's point moves with the picture: (8, 15) + (8, 25) = (16, 40).
                EXPECT_EQ(Sample(shown, QPoint(8, 15) + red), qRgb(220, 20, 20) & 0xFFFFFFu);
            } else {
                EXPECT_EQ(Sample(shown, QPoint(8, 15) + stem), information.PixelAt(stem.x(), stem.y()) & 0xFFFFFFu);
            }
        });
    }
}

TEST(MessageFormTest, LeftAndTopPlaceTheBoxOnlyTogether)
{
    // Centring is checked against the primary screen's full geometry.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const struct {
        int left, top;
        bool placed;
    } cases[] = {{-1, -1, false}, {-1, 50, false}, {50, -1, false}, {100, 50, true}, {0, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.left << "," << c.top);
        // The seven-line text makes a taller box, so the centring check covers a size that differs
        // from the design size.
        for (const QString& text : {QStringLiteral("x"), QStringLiteral("1\r2\r3\r4\r5\r6\r7")})
            Show(text, 0, kWarning, [&](TMessageForm& f) {
                const QRect frame = f.frameGeometry();
                if (c.placed) {
                    EXPECT_EQ(frame.topLeft(), QPoint(c.left, c.top));
                } else {
                    // Centred at its final size.
                    EXPECT_EQ(frame.left(), screen.left() + (screen.width() - frame.width()) / 2);
                    EXPECT_EQ(frame.top(), screen.top() + (screen.height() - frame.height()) / 2);
                }
            }, taCenter, c.left, c.top);
    }
}

// A window message broadcast while the box is open reaches its filter
// before the box closes (on the session bus of scripts/with-session).
TEST(MessageFormTest, WindowMessagesArriveWhileOpen)
{
    // Skipped, not failed, when no session bus is present.
    if (!WindowMessagesAvailable()) GTEST_SKIP() << "no D-Bus session bus";
    const unsigned number = RegisterWindowMessage(QStringLiteral("MessageFormTestMessage"));
    // A fixed high byte joined to the low 24 bits of the process id, so that the filter can tell
    // this run's broadcast from others on a shared bus.
    const std::uint32_t token = 0x5A000000u | std::uint32_t(::getpid() & 0xFFFFFF);
    WindowMessageFilter filter;
    std::optional<bool> openWhenReceived;
    QDialog* box = nullptr;
    filter.OnMessage = [&](const WindowMessage& m) {
        // Anything not carrying this message number, this token and this process's id is ignored
        // and does not touch the box.
        if (m.message != number || m.wParam != token || m.senderPid != std::uint32_t(::getpid())) return;
        // Records whether the box was still open when the message arrived; clicking OK then ends
        // it with mrOk, which the test checks afterwards.
        openWhenReceived = box && box->isVisible();
        if (box) dynamic_cast<TMessageForm&>(*box).ButtonOk->click();
    };
    const int result = DriveModal([&] { return ShowMessageBox(QStringLiteral("Waiting"), 0, kWarning, taCenter, -1, -1); },
                                  [&](QDialog& d) {
                                      box = &d;
                                      // Broadcast from inside the modal loop, so delivery must
                                      // happen while the box blocks; the filter ignores the last
                                      // argument, 7.
                                      ASSERT_TRUE(BroadcastMessage(number, token, 7).has_value());
                                  });
    ASSERT_TRUE(openWhenReceived.has_value());
    EXPECT_TRUE(*openWhenReceived);
    EXPECT_EQ(result, mrOk);
}

}  // namespace

// Starts the widget test runner that all the tests above need for their offscreen windows.
int main(int argc, char** argv)
{
    return RunWidgetTests(argc, argv);
}
