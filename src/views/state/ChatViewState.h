#pragma once

#include "services/attachments/AttachmentService.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

//! The view state the parts of the main window share: the text being typed, the pending
//! attachments, the rename and new-folder state and the composer's focus. It lives as long as
//! the window's content and starts empty each time the window is created. Every setter emits
//! its signal only on a real change.
class ChatViewState : public QObject {
    Q_OBJECT
public:
    explicit ChatViewState(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    QString input() const { return m_input; }
    void setInput(const QString &v) { assign(m_input, v, &ChatViewState::inputChanged); }

    QString apiKeyInput() const { return m_apiKeyInput; }
    void setApiKeyInput(const QString &v)
    {
        assign(m_apiKeyInput, v, &ChatViewState::apiKeyInputChanged);
    }

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &v)
    {
        assign(m_searchText, v, &ChatViewState::searchTextChanged);
    }

    QList<AttachmentService::Attachment> attachments() const { return m_attachments; }
    void setAttachments(const QList<AttachmentService::Attachment> &v)
    {
        assign(m_attachments, v, &ChatViewState::attachmentsChanged);
    }

    //! Full paths of images copied into the application's images folder.
    QStringList pendingImages() const { return m_pendingImages; }
    void setPendingImages(const QStringList &v)
    {
        assign(m_pendingImages, v, &ChatViewState::pendingImagesChanged);
    }

    //! Names of picked or dropped files still being read or copied, in the order given. Their
    //! chips show them waiting, and no message goes out before they are done: each is meant for
    //! the message being written.
    QStringList importing() const { return m_importing; }
    void setImporting(const QStringList &v)
    {
        assign(m_importing, v, &ChatViewState::importingChanged);
    }

    bool showFileImporter() const { return m_showFileImporter; }
    void setShowFileImporter(bool v)
    {
        assign(m_showFileImporter, v, &ChatViewState::showFileImporterChanged);
    }

    std::optional<int> historyCursor() const { return m_historyCursor; }
    void setHistoryCursor(std::optional<int> v)
    {
        assign(m_historyCursor, v, &ChatViewState::historyCursorChanged);
    }

    //! The conversation or folder being renamed; the rename sheet is open while it is set.
    std::optional<QUuid> renameTarget() const { return m_renameTarget; }
    void setRenameTarget(std::optional<QUuid> v)
    {
        assign(m_renameTarget, v, &ChatViewState::renameTargetChanged);
    }

    QString renameText() const { return m_renameText; }
    void setRenameText(const QString &v)
    {
        assign(m_renameText, v, &ChatViewState::renameTextChanged);
    }

    std::optional<QUuid> newFolderParent() const { return m_newFolderParent; }
    void setNewFolderParent(std::optional<QUuid> v)
    {
        assign(m_newFolderParent, v, &ChatViewState::newFolderParentChanged);
    }

    bool showNewFolder() const { return m_showNewFolder; }
    void setShowNewFolder(bool v)
    {
        assign(m_showNewFolder, v, &ChatViewState::showNewFolderChanged);
    }

    QString newFolderName() const { return m_newFolderName; }
    void setNewFolderName(const QString &v)
    {
        assign(m_newFolderName, v, &ChatViewState::newFolderNameChanged);
    }

    //! Asks for the composer's keyboard focus (true) or records that it left (false).
    bool inputFocused() const { return m_inputFocused; }
    void setInputFocused(bool v) { assign(m_inputFocused, v, &ChatViewState::inputFocusedChanged); }
    //! Asks for the composer's keyboard focus again, also when `inputFocused` already holds:
    //! an earlier request may have found the field unable to take it (hidden behind the key
    //! setup, or its window inactive).
    void focusInput()
    {
        setInputFocused(true);
        Q_EMIT inputFocusRequested();
    }

Q_SIGNALS:
    void inputChanged();
    void apiKeyInputChanged();
    void searchTextChanged();
    void attachmentsChanged();
    void pendingImagesChanged();
    void importingChanged();
    void showFileImporterChanged();
    void historyCursorChanged();
    void renameTargetChanged();
    void renameTextChanged();
    void newFolderParentChanged();
    void showNewFolderChanged();
    void newFolderNameChanged();
    void inputFocusedChanged();
    //! focusInput() was called.
    void inputFocusRequested();

private:
    template <typename T> void assign(T &field, const T &value, void (ChatViewState::*signal)())
    {
        if (field == value)
            return;
        field = value;
        Q_EMIT(this->*signal)();
    }

    QString m_input;
    QString m_apiKeyInput;
    QString m_searchText;
    QList<AttachmentService::Attachment> m_attachments;
    QStringList m_pendingImages;
    QStringList m_importing;
    bool m_showFileImporter = false;
    std::optional<int> m_historyCursor;
    std::optional<QUuid> m_renameTarget;
    QString m_renameText;
    std::optional<QUuid> m_newFolderParent;
    bool m_showNewFolder = false;
    QString m_newFolderName;
    bool m_inputFocused = false;
};
