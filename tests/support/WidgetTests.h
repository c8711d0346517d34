#pragma once
// The main of a test program with real widgets: a QApplication, offscreen
// unless QT_QPA_PLATFORM names a platform, the program's fonts (Tahoma),
// then every test. Its result is RUN_ALL_TESTS()'s.
//
//     int main(int argc, char** argv) { return RunWidgetTests(argc, argv); }

int RunWidgetTests(int argc, char** argv);
