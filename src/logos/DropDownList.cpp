#include "logos/DropDownList.h"

#include <QAbstractItemView>
#include <QKeyEvent>

TDropDownList::TDropDownList(QWidget* parent) : QComboBox(parent)
{
    view()->installEventFilter(this);
}

void TDropDownList::hidePopup()
{
    QComboBox::hidePopup();
    if (OnCloseUp) OnCloseUp();
}

bool TDropDownList::eventFilter(QObject* watched, QEvent* event)
{
    // Before a key reaches the shortcuts, the widget with the keyboard may
    // claim it: the open list claims its Esc and closes.
    if (event->type() == QEvent::ShortcutOverride && watched == view() && view()->isVisible()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Cancel)) {
            key->accept();
            hidePopup();
            return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}
