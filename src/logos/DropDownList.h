#pragma once
// TDropDownList: a drop-down list whose list closing is an event of its own
// (OnCloseUp), whether the operator chose an item or not. A choice itself is
// the combo box's activated(int), which only the operator's pick sends.
//
// An Esc while the list is open is the list's alone: it closes the list,
// and no shortcut of the window (the main window's Esc, which stops the
// running logo) sees it.
//
// Threads: user-interface thread only.

#include <QComboBox>

#include <functional>

class TDropDownList : public QComboBox {
public:
    explicit TDropDownList(QWidget* parent);

    // Runs after the list has closed.
    std::function<void()> OnCloseUp;

    void hidePopup() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
