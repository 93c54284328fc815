#pragma once

#include "platform/KeyResult.h"

#include <QWidget>

#include <qcoro6/qcoro/qcorotask.h>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

//! One API key's row: what names it, a secure field, Save, a trash button and a status dot.
//! The field holds only what the user types; a stored key is never shown back. Return in the
//! field ends editing and stores nothing. While a save waits for the store (a keyring may ask
//! its user for a password first) the row says so under it; a saved key empties the field and
//! the row says "Saved.", a refused one stays in the field with the reason under it.
class KeyEntryRow : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        //! Stores the text as typed ("" removes) and says how that went.
        std::function<QCoro::Task<KeyResult>(const QString &typed)> save;
        std::function<bool()> hasKey;
    };

    KeyEntryRow(
        QWidget *leading, const QString &placeholder, Actions actions, QWidget *parent = nullptr);

    //! A save that is over at once, for a row whose service is gone.
    static QCoro::Task<KeyResult> answered(KeyResult result);

    QLineEdit *field() const { return m_field; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *removeButton() const { return m_remove; }
    //! Green while a key is stored, faded orange otherwise.
    QColor statusColor() const;
    //! Reads the key status again (after a save elsewhere, a store switch).
    void showStatus();
    //! Rows whose key can only be replaced have no trash button.
    void setRemovable(bool removable);
    //! What the row says under it (waiting, saved, or why a save failed); hidden when nothing.
    QLabel *caption() const { return m_caption; }
    bool isSaving() const { return m_saving; }

private:
    class Dot;
    QCoro::Task<> save(QString typed, bool removing);
    void showCaption(const QString &text, bool failure);
    void followField();

    Actions m_actions;
    QLabel *m_caption = nullptr;
    bool m_saving = false;
    QLineEdit *m_field = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_remove = nullptr;
    Dot *m_dot = nullptr;
};
