#pragma once

#include <QLayout>
#include <QWidget>

//! Puts `replacement` in place of `current` in a slot's layout; the old widget is deleted once
//! control returns to the event loop (it may be the sender of what asked for the change).
inline void replaceSlotWidget(QLayout *slot, QWidget *&current, QWidget *replacement)
{
    if (current == replacement)
        return;
    if (current) {
        slot->removeWidget(current);
        current->hide();
        current->deleteLater();
    }
    current = replacement;
    if (replacement) {
        slot->addWidget(replacement);
        replacement->show();
    }
}
