#pragma once
// TGPIForm: the modal dialog that shows the 32 general-purpose inputs as
// seen from one logo, and in which the operator gives that logo an input or
// frees one. It stores nothing; its opener (TLogoForm::GPIClick) reads the
// result:
//
//   mrOk      an input was chosen: SelectedGPI holds it (1 to 32);
//   mrYes     "Clear": the logo is to have no input;
//   mrCancel  "Cancel", Esc or the close box.
//
// The panels: input k is the panel named "GPI" + k, Tag k, inputs 1 to 16
// in the upper row and 17 to 32 in the lower one. A panel's state is its
// colour: free (money green, black regular caption), used by another logo
// (255, 164, 164), or the input of the logo the dialog is for (green, white
// bold caption). A panel in use is any that is not money green.
//
// A click on a panel in use that is not SelectedGPI asks "GPI in use.
// Replace?" first; anything but Yes keeps the dialog open as it was. The
// pop-up's "Clear" frees the panel under it at once and tells OnClear; the
// dialog stays open and SelectedGPI stays.
//
// Threads: user-interface thread only.

#include "ui/ModalForm.h"

#include <cstdint>
#include <functional>

class QAction;
class QMenu;
class QPushButton;
class TPanel;

inline constexpr int kGPIFormWidth = 458, kGPIFormHeight = 119;
inline constexpr int kGPICount = 32;
inline const QColor kGPIUsedColour(255, 164, 164);   // $A4A4FF
inline const QColor kGPIOwnColour(0, 128, 0);        // clGreen

class TGPIForm : public TModalForm {
public:
    TGPIForm();

    QPushButton* btClear = nullptr;
    QPushButton* btExit = nullptr;
    QMenu* GPIPopup = nullptr;
    QAction* ClearGPI = nullptr;
    QAction* Set1 = nullptr;

    // Called after the pop-up's "Clear" has freed a panel; unset after creation.
    std::function<void(TPanel*)> OnClear;
    // -1 after creation; the opener sets the logo's input, a choice the chosen one.
    std::int32_t SelectedGPI = -1;

    // State 0 free, 1 used by another logo, 2 the logo's own; a number
    // outside 1 to 32 or another state changes nothing.
    void SetGPIState(int number, int state);
    // Panel k (1 to 32); null for another number.
    TPanel* Panel(int number) const;
    static bool InUse(const TPanel& panel);

    // A panel's click, and the pop-up's "Set".
    void GPIClick(TPanel* panel);
    // Enables the pop-up's items for the panel under it.
    void GPIPopupPopup();
    void Set1Click();
    void ClearGPIClick();
    // The panel that asked for the pop-up last.
    TPanel* PopupPanel() const { return popupPanel_; }
    // Opens the pop-up over panel at at (panel coordinates), as a right click does.
    void PopupAt(TPanel* panel, const QPoint& at);

private:
    void FormCreate();

    TPanel* popupPanel_ = nullptr;
};
