#pragma once

#include "core/AtomicFile.h"
#include "models/ArtifactModels.h"
#include "services/artifacts/ArtifactService.h"

#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <optional>

class AIChatService;
class ConversationStore;
class CanvasTextView;
class HTMLPreviewSurface;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class ThemeManager;

//! The canvas column: the artifacts of one conversation with their header, tabs, version
//! toolbar, the source editor or the preview, and the AI-edit bar. It owns no artifact data:
//! every change goes through the artifact service. It holds a working copy of the version on
//! show (the buffer), reloaded whenever the artifact on show, its version or its number of
//! versions change; typing stays in the buffer until "Save edit" or an AI edit stores it.
class CanvasView : public QWidget {
    Q_OBJECT
public:
    CanvasView(ArtifactService *canvas, ConversationStore *store, AIChatService *chat,
        ThemeManager *theme, QWidget *parent = nullptr);
    ~CanvasView() override;

    void setConversationID(std::optional<QUuid> conversationID);
    //! Replaces the chat's one-shot request for AI edits (tests).
    void setModelLink(ArtifactService::ModelLink link);

    QString buffer() const { return m_buffer; }
    TextRange selection() const { return m_selection; }
    //! The preview is on show: switched on, and for an HTML page, asked for by the user.
    bool showPreview() const;
    //! The preview switch. Switching it on asks for the HTML page on show: a page runs only
    //! once the user asked for that version, never because a reply or an edit brought it.
    void setShowPreview(bool show);
    //! The buffer differs from the current version on show (or there is none).
    bool isDirty() const;
    std::optional<Artifact> shownArtifact() const;

    void saveEdit();
    void copyBuffer();
    //! Starts the AI edit of the artifact on show with the field's instruction.
    void runAIEdit();
    //! Asks where to save the buffer and writes it there.
    void exportArtifact();
    //! Writes the buffer to `path` (UTF-8, atomically); on failure the file is left as it was.
    AtomicFile::Result writeExport(const QString &path) const;

    //! The export's proposed name: the title (for a page with a title of its own in `content`,
    //! that one) without separators, control characters or leading dots, cut to 40
    //! characters, and an extension of plain characters only ("txt" else).
    static QString proposedFileName(const Artifact &artifact, const QString &content);

    CanvasTextView *editor() const { return m_editor; }
    QLineEdit *instructionField() const { return m_instruction; }

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void syncBuffer();
    void rebuildTabs(const QList<Artifact> &list, const std::optional<Artifact> &shown);
    void refreshToolbar(const Artifact &shown);
    //! Fits the toolbar to the canvas's width: the language badge gives way first.
    void fitToolbar();
    void refreshBody(const Artifact &shown);
    void refreshEditBar();
    void showVersionMenu();
    bool previewShown(const Artifact &shown) const;
    //! Ends the HTML page on show: a page runs only while it is seen.
    void dropHtmlPreview();
    QColor accent() const;
    QWidget *makeHeader();
    QWidget *makeEmptyState();
    QWidget *makeToolbar();
    QWidget *makeEditBar();

    QPointer<ArtifactService> m_canvas;
    QPointer<ConversationStore> m_store;
    QPointer<AIChatService> m_chat;
    QPointer<ThemeManager> m_theme;
    std::optional<ArtifactService::ModelLink> m_modelLink;
    std::optional<QUuid> m_conversationID;

    QString m_buffer;
    std::optional<QUuid> m_loadedVersionID;
    TextRange m_selection;
    bool m_showPreview = false;
    //! The versions whose HTML the user asked to see run.
    QSet<QUuid> m_previewAsked;
    //! What the buffer follows: the artifact on show, its current index and version count.
    std::optional<std::tuple<QUuid, qint64, qsizetype>> m_watched;
    bool m_synced = false;
    //! The tabs shown: ids, titles, the one on show, the tint.
    QStringList m_tabsKey;

    QLabel *m_title = nullptr;
    QWidget *m_empty = nullptr;
    QWidget *m_content = nullptr;
    QScrollArea *m_tabsArea = nullptr;
    QHBoxLayout *m_tabsRow = nullptr;
    QToolButton *m_back = nullptr;
    QToolButton *m_versionButton = nullptr;
    QToolButton *m_forward = nullptr;
    QLabel *m_language = nullptr;
    //! The language of the artifact on show (the badge may show it cut).
    QString m_languageText;
    QPushButton *m_save = nullptr;
    QToolButton *m_previewSwitch = nullptr;
    QStackedLayout *m_body = nullptr;
    CanvasTextView *m_editor = nullptr;
    QScrollArea *m_markdownArea = nullptr;
    class MarkdownText *m_markdown = nullptr;
    HTMLPreviewSurface *m_html = nullptr;
    //! What `m_html` was given: another page gets a surface of its own.
    QString m_htmlShown;
    QLabel *m_noPreview = nullptr;
    QLineEdit *m_instruction = nullptr;
    QLabel *m_selectionCount = nullptr;
    QWidget *m_busy = nullptr;
    QPushButton *m_apply = nullptr;
};
