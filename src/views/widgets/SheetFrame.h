#pragma once

#include <QString>

#include <functional>

class QDialog;
class QLineEdit;
class QPushButton;

//! The frame the main window's two small sheets share: a title, a rounded field of `fieldWidth`
//! and a row of "Cancel" and "OK" (the prominent one), centred, 14 apart, 22 around. Neither
//! button reacts to Return: Return in the field is the keyboard's way to confirm.
struct SheetFrame {
    struct Actions {
        std::function<void(const QString &)> edited; //!< every change of the field's text
        std::function<void()> confirm; //!< OK, and Return in the field
        std::function<void()> dismiss; //!< Cancel, Escape, the window's close
    };

    QLineEdit *field = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *ok = nullptr;

    static SheetFrame build(QDialog *sheet, const QString &title, const QString &placeholder,
        int fieldWidth, const QString &text, Actions actions);
    //! Shows `text` in the field unless it already holds it (keeps the cursor while typing).
    void showText(const QString &text) const;
};
