#pragma once
// The file dialogs' filter lists, written as the designed forms write them
// ("Description|*.a;*.b|Other|*.c"), turned into the name filters of a
// QFileDialog: each description keeps its own text (the dialog is told to
// hide the patterns, HideNameFilterDetails) and its patterns match their
// extension in any letter case ("*.tga" also finds LOGO.TGA).
//
// User-interface thread only (like the dialogs that use them).

#include <QString>
#include <QStringList>

// "All files|*.a;*.b" -> {"All files (*.[aA] *.[bB])"}; a trailing
// description without patterns is dropped.
QStringList DialogNameFilters(const QString& designed);
// "*.tga" -> "*.[tT][gG][aA]"; letters only are doubled.
QString CaselessPattern(const QString& pattern);
