#pragma once
// The main of a test program with widgets: Qt's offscreen platform unless
// QT_QPA_PLATFORM says otherwise, one QApplication, then every test.

int RunOffscreenTests(int argc, char** argv);
