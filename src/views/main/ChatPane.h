#pragma once

#include "core/CancelToken.h"
#include "views/state/AppServices.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro6/qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AttachmentChips;
class ChatViewState;
class IssueLine;
class ProviderKeySetup;
class QFileDialog;
class QStackedWidget;
class QTimer;
class QVBoxLayout;
class ThemedBackground;

//! The centre column of the main window: the toolbar, a divider, then either the conversation
//! (message list, memory banner, attachment chips, composer) or, while the current provider
//! lacks a key, the provider key setup. The themed backdrop lies behind all of it. It also owns
//! the file importer that turns picked files into pending images or documents. Under the
//! toolbar, above both, it tells what concerns the user wherever they are: data files that
//! cannot be saved, and for a moment a key just saved on the key setup.
//!
//! The toolbar, the message area, the memory banner and the composer are handed in through
//! their slots; an empty slot takes no room.
class ChatPane : public QWidget {
    Q_OBJECT
public:
    ChatPane(ChatViewState *state, const AppServices &services, QWidget *parent = nullptr);

    void setToolbar(QWidget *toolbar);
    void setMessageArea(QWidget *messages);
    void setMemoryBanner(QWidget *banner);
    void setComposer(QWidget *composer);

    QWidget *toolbar() const { return m_toolbar; }
    QWidget *messageArea() const { return m_messages; }
    QWidget *composer() const { return m_composer; }
    AttachmentChips *chips() const { return m_chips; }
    ProviderKeySetup *keySetup() const { return m_keySetup; }
    //! Says that data files cannot be saved; hidden while they can.
    IssueLine *saveFailureLine() const { return m_saveFailure; }
    //! Says for a few seconds that the key setup saved a key (or, until tapped, why a key it
    //! took lasts for this session only).
    IssueLine *keySavedLine() const { return m_keySaved; }
    //! Whether the key setup stands in place of the conversation.
    bool showsKeySetup() const;
    //! The open file importer; null while none is shown.
    QFileDialog *fileImporter() const { return m_importer; }
    //! Where the importer opens: the folder of the files last picked in it, while that folder
    //! exists, else the home folder.
    QString importerFolder() const;
    //! The importer's filters: everything accepted, then the images, then the documents.
    static QStringList importerFilters();
    //! Whether files can be attached now, as with the composer's attach button: the
    //! conversation is shown and no reply is streaming.
    bool acceptsFiles() const;

    //! Adds picked or dropped files in order: images (by extension, in any letter case) are
    //! copied into the images folder and become pending images, other files become documents
    //! with their text. A file of a known type the importer does not offer, or one that cannot
    //! be copied or read, or has no text, is dropped without a message. Until a file is done its
    //! name is in the view state's `importing`.
    QCoro::Task<> importFiles(QStringList paths);
    //! Takes the file at `index` of the view state's `importing` off: its read goes on unseen
    //! and what it gives is dropped (a file on a share that stalls holds nothing back).
    void cancelImport(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void followKeyStatus();
    void keySaved(const QString &providerName, const QString &problem);
    void followNotices();
    void openImporter();
    quint64 startReading(const QString &name);
    void endReading(quint64 id);
    //! The reading's token; one already cancelled once it was taken off.
    CancelToken readingToken(quint64 id) const;
    void showReading();
    static void place(QVBoxLayout *slot, QWidget *&current, QWidget *replacement);

    QPointer<ChatViewState> m_state;
    AppServices m_services;
    ThemedBackground *m_background = nullptr;
    QVBoxLayout *m_toolbarSlot;
    QVBoxLayout *m_messageSlot;
    QVBoxLayout *m_bannerSlot;
    QVBoxLayout *m_composerSlot;
    QWidget *m_toolbar = nullptr;
    QWidget *m_messages = nullptr;
    QWidget *m_banner = nullptr;
    QWidget *m_composer = nullptr;
    QStackedWidget *m_stack;
    QWidget *m_conversationPage;
    AttachmentChips *m_chips;
    ProviderKeySetup *m_keySetup;
    QWidget *m_notices;
    IssueLine *m_saveFailure;
    IssueLine *m_keySaved;
    QTimer *m_keySavedTimer;
    QPointer<QFileDialog> m_importer;
    //! The files being read, in the order of the view state's `importing`.
    struct Reading {
        quint64 id;
        QString name;
        CancelToken cancel;
    };
    QList<Reading> m_reading;
    quint64 m_lastReading = 0;
    QString m_lastImportFolder; // this session's only: never saved
};
