#pragma once
// The font dialog's window: it shows the font of a TNewFontDialog (family,
// style, size in points, script) and sets it on OK. When the dialog's options
// ask for it (fdApplyButton), or its OnApply is set, an Apply button sets the font at once, leaves
// the window open and calls the dialog's OnApply; with fdTrueTypeOnly only
// scalable outline families are offered. The stored family name is shown as
// it is, also when it is drawn in a stand-in family.
//
// User-interface thread only.

#include "clock/NewFontDialog.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class QSpinBox;

class TFontDialogWindow : public QDialog {
    Q_OBJECT
public:
    explicit TFontDialogWindow(TNewFontDialog& dialog, QWidget* parent = nullptr);

    // Copies what the controls show into the dialog's font.
    void ApplyToFont();

    QComboBox* FamilyBox() const { return family_; }
    QComboBox* StyleBox() const { return style_; }
    QSpinBox* SizeBox() const { return size_; }
    QComboBox* ScriptBox() const { return script_; }
    // Null without fdApplyButton and without OnApply.
    QPushButton* ApplyButton() const { return apply_; }

    void accept() override;

private:
    void ShowSample();

    TNewFontDialog& dialog_;
    QComboBox* family_ = nullptr;
    QComboBox* style_ = nullptr;
    QSpinBox* size_ = nullptr;
    QComboBox* script_ = nullptr;
    QLabel* sample_ = nullptr;
    QPushButton* apply_ = nullptr;
};

// Shows the window modally; true when the operator chose OK (the font is
// then set).
bool ExecuteFontDialog(TNewFontDialog& dialog, QWidget* parent = nullptr);
