#pragma once

#include "models/AIProviderCatalog.h"
#include "models/ChatModels.h"
#include "views/widgets/Accent.h"
#include "views/widgets/MessageDisplaySettings.h"
#include "views/widgets/PaintLayer.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

class HeightTransition;
class MarkdownText;
class PictureStrip;
class PlainTextView;
class QAbstractButton;
class ToolCallRow;
class TypingDots;

//! One message of the conversation pane. Its face follows the role: "tool" is a ToolCallRow,
//! "user" a bubble at the trailing side under the pictures and the document names sent with
//! it, anything else an assistant card headed by the provider's logo. The same row draws the
//! reply still streaming in (`isStreaming`), which is never cut and shows typing dots.
//!
//! Texts longer than 1,600 characters are cut (with "…") unless the user expanded the row; a
//! streaming text longer than 12,000 characters, or any text with Markdown off, is drawn as
//! plain text. Characters are user-perceived characters. The display settings are read from
//! the user defaults and followed live.
//!
//! The row leaves room for pieces other views attach: the action bar (shown while the pointer is
//! over a user or stored assistant row), and under the assistant header the images, then after
//! the text the sources line and the info bar, each shown only under its own condition.
class MessageRow : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool hovering READ hovering NOTIFY hoveringChanged)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
public:
    static constexpr qsizetype kCollapseLimit = 1600;
    static constexpr qsizetype kPlainStreamingLimit = 12000;
    static constexpr int kLogoSize = 28;

    enum class Face { tool, user, assistant };
    //! "tool" and "user" exactly; every other role is an assistant.
    static Face faceFor(const QString &role);

    MessageRow(const ClaudeChatMessage &message, const AIProviderSpec &provider,
        const QUuid &conversationID, bool isStreaming, const Accent &accent,
        QWidget *parent = nullptr);
    ~MessageRow() override;

    const ClaudeChatMessage &message() const { return m_message; }
    //! The same row's message changed (liked, content), or the live row's next text; the face
    //! follows a changed role.
    void setMessage(const ClaudeChatMessage &message);
    const AIProviderSpec &provider() const { return m_provider; }
    //! The theme's accent changed.
    void setAccent(const Accent &accent);
    void setProvider(const AIProviderSpec &provider);
    QUuid conversationID() const { return m_conversationID; }
    void setConversationID(const QUuid &id) { m_conversationID = id; }
    bool isStreaming() const { return m_isStreaming; }
    Face face() const { return m_face; }

    const MessageDisplaySettings &displaySettings() const { return m_settings; }
    void setDisplaySettings(const MessageDisplaySettings &settings);

    bool hovering() const { return m_hovering; }
    bool expanded() const { return m_expanded; }
    //! Shows a cut text whole (or cut again) at once.
    void setExpanded(bool expanded);
    //! The collapse button's action: flips `expanded` with a short transition.
    void toggleExpanded();

    //! The text as shown: cut to 1,600 characters and "…" when collapsing applies.
    QString displayContent() const { return m_displayContent; }
    bool isCut() const { return m_cut; }
    bool showsPlainText() const;
    bool showsCollapseButton() const;

    // Pieces attached by other views; the row owns them. Each is shown under its own condition
    // and lent the width of the card (or, for the action bar, its own size).
    void setActionBar(QWidget *bar);
    QWidget *actionBar() const { return m_actionBar; }
    void setImagesView(QWidget *view);
    QWidget *imagesView() const { return m_images; }
    void setSourcesView(QWidget *view);
    QWidget *sourcesView() const { return m_sources; }
    void setInfoBarView(QWidget *view);
    QWidget *infoBarView() const { return m_infoBar; }

    // What is drawn, for tests and for views that attach to the row.
    ToolCallRow *toolRow() const { return m_tool; }
    MarkdownText *markdownView() const { return m_markdown; }
    PlainTextView *plainView() const { return m_plain; }
    //! A user's own pictures, above the bubble; null when the message has none.
    PictureStrip *picturesView() const { return m_pictures; }
    QAbstractButton *collapseButton() const { return m_collapse; }
    //! The dots standing in for an empty streaming text, and those following a streaming text.
    TypingDots *placeholderDots() const { return m_placeholderDots; }
    TypingDots *trailingDots() const { return m_trailingDots; }
    //! The header's time of a stored assistant message, as shown; empty when not shown.
    QString timeText() const;
    //! The rectangle of the bubble (user) or card (assistant); empty for a tool row.
    QRect contentFrame() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

Q_SIGNALS:
    void hoveringChanged(bool hovering);
    void expandedChanged(bool expanded);
    //! The message was replaced (attached pieces may show something else now).
    void messageChanged();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Layout {
        int height = 0;
        QRect frame; // bubble or card
        QRect pictures; // user: the pictures sent with the message
        QRect chips; // user: the attachment chips line
        QRect header; // assistant: the header line
        QRect text;
        QRect placeholderDots;
        QRect collapse;
        QRect trailingDots;
        QRect actionBar;
        QRect images;
        QRect sources;
        QRect infoBar;
    };
    //! What a change repaints of the row itself: all of it, or what its card gained or lost at
    //! the bottom (the pieces inside repaint themselves).
    enum class Repaint { all, grownPart };

    Layout layoutFor(int width) const;
    int textHeight(int width) const;
    void refreshContent();
    void refreshText();
    void refreshPictures();
    void refreshFace(Repaint repaint = Repaint::all);
    void relayout(Repaint repaint = Repaint::all);
    void placeChildren();
    void setHovering(bool hovering);
    void adopt(QWidget *&slot, QWidget *view);
    bool actionBarShown() const;
    bool imagesShown() const;
    bool sourcesShown() const;
    bool infoBarShown() const;
    QColor textColor() const;
    QColor accent() const;
    QColor accentSecondary() const;
    //! The band of a reply's card (clear of its header and corners) drawn directly instead of
    //! kept in the layer; empty for none.
    QRect plainBand(const Layout &layout) const;
    static QRectF trimmedTo(const QRectF &shape, const QRect &exposed, qreal radius);
    void paintUser(QPainter &painter, const Layout &layout, const QRect &exposed);
    void paintAssistant(QPainter &painter, const Layout &layout, const QRect &exposed);

    ClaudeChatMessage m_message;
    AIProviderSpec m_provider;
    QUuid m_conversationID;
    bool m_isStreaming = false;
    Accent m_accent;
    MessageDisplaySettings m_settings;
    Face m_face = Face::assistant;

    QRect m_paintedFrame; // the card or bubble as last painted
    PaintLayer m_layer {this};
    bool m_hovering = false;
    bool m_expanded = false;
    QString m_displayContent;
    bool m_cut = false;
    bool m_longContent = false; // more than 1,600 characters
    bool m_overPlainLimit = false;
    // The streaming text found over the plain-text limit: texts extending it stay over.
    QString m_overLimitText;

    ToolCallRow *m_tool = nullptr;
    MarkdownText *m_markdown = nullptr;
    PlainTextView *m_plain = nullptr;
    QAbstractButton *m_collapse = nullptr;
    TypingDots *m_placeholderDots = nullptr;
    TypingDots *m_trailingDots = nullptr;
    QWidget *m_actionBar = nullptr;
    QWidget *m_images = nullptr;
    QWidget *m_sources = nullptr;
    QWidget *m_infoBar = nullptr;
    PictureStrip *m_pictures = nullptr;
    HeightTransition *m_transition = nullptr;
};
