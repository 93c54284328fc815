#pragma once

#include <QApplication>
#include <QMenu>

#include <functional>
#include <memory>

// Acting on a menu or dialog while it is open, whether its opener runs a nested event loop
// (it returns only once the popup closes) or not (it returns at once).

namespace testsupport {

//! The menu popped up now, if any.
QMenu *openMenu();

//! The first visible dialog of type T (a dialog is a window of its own, also with a parent).
template <typename T> T *openDialog()
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<T *>(top); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

//! Runs `step` once `isOpen` holds, checked from the event loop every few milliseconds: inside
//! the nested loop of an opener that blocks, or after one that does not has returned. The flag
//! turns true once the step ran. After `timeout` it gives up and closes every popup and modal
//! dialog, so a blocking opener returns and the test fails instead of hanging.
std::shared_ptr<bool> whenOpen(std::function<bool()> isOpen, std::function<void()> step,
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace testsupport
