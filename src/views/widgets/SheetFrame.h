#pragma once

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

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

//! The frame of a sheet that edits one record (a prompt template, an agent): a title row, the
//! form scrolling up and down, and a row of "Cancel" and the prominent save button, a divider
//! between each. It is window-modal and fixed in size. Neither Return nor Escape answers it: a
//! stray key must not drop or store an edit. Cancel and the window's close reject it and call
//! `onCancel`; the save button, while enabled, calls `save()`. Closing it after a save is the
//! owner's business.
class EditorSheet : public QDialog {
    Q_OBJECT
public:
    QLabel *title() const { return m_title; }
    QPushButton *saveButton() const { return m_save; }

    void reject() override;

protected:
    EditorSheet(QSize size, const QString &saveText, const QColor &accent,
        std::function<void()> onCancel, QWidget *parent);

    //! Puts the form between the title row and the buttons; called once, by the editor's
    //! constructor.
    QScrollArea *setForm(QWidget *content);
    //! A block of the form: a small secondary caption over `body`.
    QWidget *captioned(const QString &caption, QWidget *body, int spacing = 6);
    //! Hands the edited copy over.
    virtual void save() = 0;

    void keyPressEvent(QKeyEvent *event) override;

private:
    QVBoxLayout *m_layout;
    QLabel *m_title;
    QPushButton *m_save;
    std::function<void()> m_onCancel;
};

//! Hides a sheet an owner keeps and forgets it; it is deleted later, since this may run inside
//! its own button's handler.
template <typename Sheet> void dismissSheet(QPointer<Sheet> &sheet)
{
    if (!sheet)
        return;
    Sheet *closing = sheet;
    sheet = nullptr;
    closing->hide();
    closing->deleteLater();
}

//! Opens `sheet` over its window in place of the one the owner kept in `slot`. The owner keeps
//! it guarded: it may go while the sheet is open.
template <typename Sheet> void openSheet(QPointer<Sheet> &slot, Sheet *sheet)
{
    dismissSheet(slot);
    slot = sheet;
    sheet->open();
}
