#pragma once

#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;

//! One API key's row: what names it, a secure field, Save, a trash button and a status dot.
//! The field holds only what the user types; a stored key is never shown back. Return in the
//! field ends editing and stores nothing.
class KeyEntryRow : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QString &typed)> save; //!< stores the text as typed ("" removes)
        std::function<bool()> hasKey;
    };

    KeyEntryRow(
        QWidget *leading, const QString &placeholder, Actions actions, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *removeButton() const { return m_remove; }
    //! Green while a key is stored, faded orange otherwise.
    QColor statusColor() const;
    //! Reads the key status again (after a save elsewhere, a store switch).
    void showStatus();
    //! Rows whose key can only be replaced have no trash button.
    void setRemovable(bool removable);

private:
    class Dot;
    Actions m_actions;
    QLineEdit *m_field = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_remove = nullptr;
    Dot *m_dot = nullptr;
};
