#pragma once
// TAboutBox: the modal About box (Help -> About): the product name, the
// version text (VersionInfo.h), a copyright line ending in this year, the
// link to the maker's home page (HomePage.h) and the maker's logo
// (MakerLogo.h).
//
//   TAboutBox box(mainWindow);   // centred over it; null: on the screen
//   box.exec();                  // mrOk from "Ok"; mrCancel from the close box
//
// Made anew for every showing: the version and the year are filled in when
// it is made. Esc does nothing (the box has no cancel button). A click on
// "Pavrin Home Page" opens HomePageAddress through the opener, which is
// QDesktopServices::openUrl unless one is given.
//
// Threads: user-interface thread only.

#include "ui/HomePage.h"
#include "ui/ModalForm.h"

class QFrame;
class QLabel;
class QPushButton;

inline constexpr int kAboutBoxWidth = 456, kAboutBoxHeight = 246;
inline const QColor kAboutBlue(0, 128, 255);   // the name's colour, $FF8000
// The designed copyright line; its one %d is the current year.
inline constexpr const char kCopyrightLine[] = "2002-%d Pavrin. All rights reserved.";

class TAboutBox : public TModalForm {
public:
    explicit TAboutBox(const QWidget* centreOver = nullptr, UrlOpener opener = {});

    // Opens the home page (the click on Label3).
    void Label3Click();

    QFrame* Panel1 = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QLabel* Copyright = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* btOk = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Image321 = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();

    QString address_;
    UrlOpener opener_;
};
