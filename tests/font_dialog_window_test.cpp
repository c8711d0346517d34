// The font dialog's window, offscreen.

#include "clock/NewFontDialog.h"
#include "ui/FontDialogWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

TEST(FontDialogWindow, ShowsTheStoredFont)
{
    TNewFontDialog d;   // "Arial", bold, 24 pt, Baltic
    TFontDialogWindow w(d);
    EXPECT_EQ(w.FamilyBox()->currentText(), "Arial");   // as stored, though drawn in Liberation Sans
    EXPECT_EQ(w.StyleBox()->currentIndex(), 2);          // Bold
    EXPECT_EQ(w.SizeBox()->value(), 24);
    EXPECT_EQ(w.ScriptBox()->currentData().toInt(), 186);
    ASSERT_NE(w.ApplyButton(), nullptr);
    // Outline families only.
    for (int i = 1; i < w.FamilyBox()->count(); ++i)
        EXPECT_TRUE(QFontDatabase::isSmoothlyScalable(w.FamilyBox()->itemText(i))) << w.FamilyBox()->itemText(i).toStdString();
}

TEST(FontDialogWindow, ApplySetsTheFontAndCallsOnApply)
{
    TNewFontDialog d;
    d.Font.SetStyle(fsBold | fsUnderline);
    int applied = 0;
    d.OnApply = [&](const void* sender) {
        EXPECT_EQ(sender, &d);
        EXPECT_EQ(d.Font.Size(), 40);   // the font is set before the call
        ++applied;
    };
    TFontDialogWindow w(d);
    w.FamilyBox()->setCurrentText(QStringLiteral("Liberation Serif"));
    w.StyleBox()->setCurrentIndex(1);   // Italic
    w.SizeBox()->setValue(40);
    w.ScriptBox()->setCurrentIndex(w.ScriptBox()->findData(204));
    w.ApplyButton()->click();
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(d.Font.Name(), "Liberation Serif");
    EXPECT_EQ(d.Font.Style(), fsItalic | fsUnderline);   // underline is not offered and stays
    EXPECT_EQ(d.Font.Charset(), 204);
    EXPECT_FALSE(w.isVisible() && w.result() == QDialog::Accepted);
}

TEST(FontDialogWindow, OkSetsCancelKeeps)
{
    TNewFontDialog d;
    const QByteArray before = d.SaveToStream();
    {
        TFontDialogWindow w(d);
        w.SizeBox()->setValue(60);
        w.reject();
    }
    EXPECT_EQ(d.SaveToStream(), before);
    {
        TFontDialogWindow w(d);
        w.SizeBox()->setValue(60);
        w.accept();
        EXPECT_EQ(w.result(), QDialog::Accepted);
    }
    EXPECT_EQ(d.Font.Size(), 60);
}

// The clock layer's options have no Apply button; an Apply event set (as
// the editor sets it) brings one, as the platform's dialog did.
TEST(FontDialogWindow, AnApplyButtonOnlyWithTheOptionOrAnApplyEvent)
{
    {
        TNewFontDialog d;
        d.Options = fdTrueTypeOnly;   // as the clock layer sets it
        TFontDialogWindow w(d);
        EXPECT_EQ(w.ApplyButton(), nullptr);
    }
    TNewFontDialog d;
    d.Options = fdTrueTypeOnly;
    int applied = 0;
    d.OnApply = [&](const void*) { ++applied; };
    TFontDialogWindow w(d);
    ASSERT_NE(w.ApplyButton(), nullptr);
    w.ApplyButton()->click();
    EXPECT_EQ(applied, 1);
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
