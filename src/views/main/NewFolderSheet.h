#pragma once

#include <QDialog>
#include <QPointer>

class ConversationStore;
class ChatViewState;
class QLineEdit;
class QPushButton;

//! Asks for the name of a new folder inside `newFolderParent` (none: the top level). The field
//! is the view state's `newFolderName`; OK (or Return) creates the folder when the name, trimmed
//! of spaces and tabs, is not empty. Closing it any other way only sets `showNewFolder` to false.
class NewFolderSheet : public QDialog {
    Q_OBJECT
public:
    NewFolderSheet(ConversationStore *store, ChatViewState *state, QWidget *parent = nullptr);

    //! Creates the folder the view state describes, appended after every folder, saves and
    //! closes the sheet; does nothing when the trimmed name is empty.
    static void confirm(ConversationStore &store, ChatViewState &state);

    QLineEdit *field() const { return m_field; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    void updateOk();

    QPointer<ConversationStore> m_store;
    QPointer<ChatViewState> m_state;
    QLineEdit *m_field = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
};
