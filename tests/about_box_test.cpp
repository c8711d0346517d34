// The About box, offscreen: its controls at their places, the version and
// the year, the home-page link and its setting, and its results.

#include "link/NtRegistry.h"
#include "support/ModalDriver.h"
#include "support/TempRegistry.h"
#include "support/WidgetTests.h"
#include "ui/AboutBox.h"
#include "ui/HomePage.h"
#include "ui/ModalResults.h"
#include "ui/ProgramFonts.h"
#include "ui/VersionInfo.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace {

class AboutBoxTest : public ::testing::Test {
protected:
    void SetAddress(const QString& address)
    {
        TNtRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kLogoSettingsKey, true));
        WriteWideValue(kLogoSettingsKey, QStringLiteral("HomePageAddress"), address);
    }

    TempRegistry registry_;
};

TEST_F(AboutBoxTest, DesignedBox)
{
    TAboutBox box;
    EXPECT_EQ(box.windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(box.size(), QSize(456, 246));
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    EXPECT_TRUE(box.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(box.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(box.palette().color(QPalette::Window), QColor(166, 202, 240));
    EXPECT_EQ(box.font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(box.font().pixelSize(), 13);

    EXPECT_EQ(box.Panel1->geometry(), QRect(8, 8, 441, 180));
    EXPECT_EQ(box.Panel1->palette().color(QPalette::Window), QColor(192, 220, 192));
    EXPECT_EQ(box.Label1->geometry(), QRect(176, 38, 145, 32));
    EXPECT_EQ(box.Image321->geometry(), QRect(256, 128, 180, 50));
    EXPECT_EQ(box.btOk->geometry(), QRect(201, 210, 75, 28));
    EXPECT_EQ(box.btOk->parentWidget(), &box);

    const QColor blue(0, 128, 255);
    struct Case {
        QLabel* label;
        QPoint at;
        const char* text;   // null: checked elsewhere
        int pixels;
        bool bold, italic, underline;
        QColor colour;   // invalid: the window text's
    } cases[] = {
        {box.ProductName, {215, 10}, "Pavrin", 19, true, false, false, blue},
        {box.Label1, {176, 38}, "LOGO", 27, true, false, false, blue},
        {box.Version, {24, 72}, nullptr, 13, false, false, false, {}},
        {box.Label2, {8, 104}, "\xC2\xA9", 20, false, false, false, {}},
        {box.Copyright, {31, 109}, nullptr, 13, false, true, false, {}},
        {box.Label3, {8, 157}, "Pavrin Home Page", 13, false, false, true, QColor(0, 0, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label->text().toStdString());
        EXPECT_EQ(c.label->parentWidget(), box.Panel1);
        EXPECT_EQ(c.label->pos(), c.at);
        if (c.text) { EXPECT_EQ(c.label->text(), QString::fromUtf8(c.text)); }
        EXPECT_EQ(c.label->font().family(), QStringLiteral("Tahoma"));
        EXPECT_EQ(c.label->font().pixelSize(), c.pixels);
        EXPECT_EQ(c.label->font().bold(), c.bold);
        EXPECT_EQ(c.label->font().italic(), c.italic);
        EXPECT_EQ(c.label->font().underline(), c.underline);
        if (c.colour.isValid()) { EXPECT_EQ(c.label->palette().color(QPalette::WindowText), c.colour); }
        // Sized to its text (the fixed-size name excepted).
        if (c.label != box.Label1) { EXPECT_EQ(c.label->size(), c.label->sizeHint()); }
    }
    EXPECT_EQ(box.Label1->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_TRUE(box.Label1->autoFillBackground());
    EXPECT_EQ(box.Label1->palette().color(QPalette::Window), box.palette().color(QPalette::Button));
    EXPECT_EQ(box.Label3->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(box.Image321->pixmap().size(), QSize(180, 50));
}

TEST_F(AboutBoxTest, VersionAndYear)
{
    TAboutBox box;
    EXPECT_EQ(box.Version->text(), GetVersionText());
    EXPECT_EQ(box.Version->text(), QStringLiteral("Version 6.1.4"));
    const QString year = QString::number(QDate::currentDate().year());
    EXPECT_TRUE(box.Copyright->text().endsWith(year) || box.Copyright->text().contains(QStringLiteral("-") + year + QStringLiteral(" ")))
        << box.Copyright->text().toStdString();
    EXPECT_EQ(box.Copyright->text(), QString::fromLatin1(kCopyrightLine).replace(QStringLiteral("%d"), year));
    EXPECT_FALSE(box.Copyright->text().contains(QLatin1Char('%')));
    EXPECT_EQ(QString::fromLatin1(kCopyrightLine).count(QStringLiteral("%d")), 1);
}

TEST_F(AboutBoxTest, ShownColours)
{
    TAboutBox box;
    box.show();
    const QImage shown = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.pixel(3, 3), qRgb(166, 202, 240));
    EXPECT_EQ(shown.pixel(20, 180), qRgb(192, 220, 192));   // inside the panel
    EXPECT_EQ(shown.pixel(8 + 177, 8 + 66), box.palette().color(QPalette::Button).rgb());   // the name's box
}

TEST_F(AboutBoxTest, AddressIsASettingWithADefault)
{
    {
        TAboutBox box;
        EXPECT_EQ(box.Label3->toolTip(), QString::fromLatin1(kDefaultHomePageAddress));
    }
    EXPECT_TRUE(QString::fromLatin1(kDefaultHomePageAddress).contains(QStringLiteral(".example/")));
    SetAddress(QStringLiteral("https://logo.pavrin.example/home"));
    TAboutBox box;
    EXPECT_EQ(box.Label3->toolTip(), QStringLiteral("https://logo.pavrin.example/home"));
    SetAddress(QString());
    EXPECT_EQ(TAboutBox().Label3->toolTip(), QString::fromLatin1(kDefaultHomePageAddress));
}

// A click on the link hands a web address to the opener, and nothing else.
TEST_F(AboutBoxTest, ClickOpensOnlyWebAddresses)
{
    const struct {
        const char* address;
        bool opened;
    } cases[] = {
        {"https://logo.pavrin.example/home", true},
        {"http://logo.pavrin.example/", true},
        {"HTTPS://LOGO.PAVRIN.EXAMPLE/", true},
        {"file:///usr/bin/xterm", false},
        {"/usr/bin/xterm", false},
        {"xterm", false},
        {"ftp://logo.pavrin.example/", false},
        {"javascript:alert(1)", false},
        {"https://", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        SetAddress(QString::fromLatin1(c.address));
        std::vector<QUrl> opened;
        TAboutBox box(nullptr, [&](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        box.show();
        QTest::mouseClick(box.Label3, Qt::LeftButton, {}, box.Label3->rect().center());
        ASSERT_EQ(opened.size(), c.opened ? 1u : 0u);
        if (c.opened) { EXPECT_EQ(opened[0], QUrl(QString::fromLatin1(c.address))); }
        // A click elsewhere opens nothing.
        QTest::mouseClick(box.Version, Qt::LeftButton);
        EXPECT_EQ(opened.size(), c.opened ? 1u : 0u);
    }
}

// An opener that fails is no success.
TEST_F(AboutBoxTest, AnOpenerThatFailsIsReported)
{
    for (const bool works : {true, false}) {
        int calls = 0;
        EXPECT_EQ(OpenHomePage(QStringLiteral("https://logo.pavrin.example/"), [&](const QUrl&) {
                      ++calls;
                      return works;
                  }),
                  works);
        EXPECT_EQ(calls, 1);
    }
}

// Without an opener of its own the box opens through QDesktopServices.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls.push_back(url); }
};

TEST_F(AboutBoxTest, DefaultOpenerIsTheDesktopServices)
{
    UrlCatcher web, files;
    for (const char* scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &web, "Open");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &files, "Open");
    QDesktopServices::setUrlHandler(QString(), &files, "Open");
    for (const char* address : {"https://logo.pavrin.example/home", "file:///usr/bin/xterm", "/usr/bin/xterm"}) {
        SetAddress(QString::fromLatin1(address));
        TAboutBox().Label3Click();
    }
    for (const char* scheme : {"http", "https", "file", ""})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    ASSERT_EQ(web.urls.size(), 1u);
    EXPECT_EQ(web.urls[0], QUrl(QStringLiteral("https://logo.pavrin.example/home")));
    EXPECT_TRUE(files.urls.empty());
}

TEST_F(AboutBoxTest, ResultsFocusAndPlace)
{
    struct Case {
        const char* what;
        std::function<void(TAboutBox&)> act;
        int result;
    } cases[] = {
        {"Ok", [](TAboutBox& b) { b.btOk->click(); }, mrOk},
        {"Enter", [](TAboutBox& b) { PressKey(b, Qt::Key_Return); }, mrOk},
        {"close box", [](TAboutBox& b) { ClickCloseBox(b); }, mrCancel},
        {"Esc, then the close box", [](TAboutBox& b) {
             PressKey(b, Qt::Key_Escape);
             QTimer::singleShot(100, &b, [&b] {
                 if (b.isVisible()) ClickCloseBox(b);
             });
         }, mrCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool escKeptIt = false;
        const int result = DriveModal([] { return TAboutBox().exec(); }, [&](QDialog& d) {
            auto& box = dynamic_cast<TAboutBox&>(d);
            EXPECT_EQ(box.focusWidget(), box.btOk);
            EXPECT_TRUE(box.btOk->isDefault());
            c.act(box);
            escKeptIt = box.isVisible();
        });
        EXPECT_EQ(result, c.result);
        if (c.result == mrCancel && std::string(c.what).starts_with("Esc")) { EXPECT_TRUE(escKeptIt); }
    }

    // Centred over the main window, or on the screen without one.
    QWidget main;
    main.setGeometry(40, 30, 700, 500);
    main.show();
    TAboutBox over(&main);
    const QRect m = main.frameGeometry(), f = over.frameGeometry();
    EXPECT_EQ(f.left(), m.left() + (m.width() - f.width()) / 2);
    EXPECT_EQ(f.top(), m.top() + (m.height() - f.height()) / 2);
    TAboutBox alone;
    const QRect s = QGuiApplication::primaryScreen()->geometry(), a = alone.frameGeometry();
    EXPECT_EQ(a.left(), s.left() + (s.width() - a.width()) / 2);
    EXPECT_EQ(a.top(), s.top() + (s.height() - a.height()) / 2);
}

}  // namespace

int main(int argc, char** argv)
{
    return RunWidgetTests(argc, argv);
}

#include "about_box_test.moc"
