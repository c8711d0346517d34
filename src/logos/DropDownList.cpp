#include "logos/DropDownList.h"

void TDropDownList::hidePopup()
{
    QComboBox::hidePopup();
    if (OnCloseUp) OnCloseUp();
}
