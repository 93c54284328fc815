#pragma once

#include "core/CancelToken.h"
#include "core/Clock.h"
#include "models/AIProviderCatalog.h"
#include "models/ChatModels.h"
#include "views/widgets/MessageDisplaySettings.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class ChatViewState;
class IssueLine;
class MessageRow;
class QTimer;
class ThemeManager;
class WelcomeView;

//! The scrolling column of the chat pane: one row per message of the conversation shown, the
//! reply streaming in, a dictation-problem line, an error line and a 1-pixel anchor at the end;
//! the welcome view instead of the messages when there are none.
//!
//! Rows are widgets built only near the visible area: a row far from it is dropped and built
//! again when it comes back (keeping its expanded state), and rows never built count with an
//! estimated height. So a conversation of a thousand messages opens as fast as a short one.
//! The streamed text is applied at most once per frame, however fast it arrives, and less often
//! when applying and drawing it would take more than a small part of the GUI thread (a slow
//! machine gets fewer, larger steps rather than a window slow to answer).
//!
//! The list scrolls (without animation) to bring the anchor to the bottom edge whenever the
//! streamed text changes or the number of messages changes, a missing conversation counting as
//! a number of its own, and when an error or dictation line appears. The first streamed text and
//! message count it is given do not scroll.
class MessageListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kMaxColumnWidth = 880;
    static constexpr int kSideInset = 22;
    static constexpr int kVerticalInset = 18;
    static constexpr int kRowSpacing = 18;
    //! The shortest time between two applications of the streamed text.
    static constexpr std::chrono::milliseconds kFrameInterval {33};
    //! The longest: however costly an application is, the text moves on at least this often.
    static constexpr std::chrono::milliseconds kSlowestFrameInterval {200};
    //! The part of the GUI thread's time a streaming reply may take, all its work counted
    //! (applying the text, laying out, painting, the pieces arriving): under 40 ms a second.
    static constexpr double kStreamingShare = 0.035;

    //! How long to wait before the next application of the streamed text, when one cycle (from
    //! one application to the next) took `cycleCost` of the GUI thread: long enough to keep
    //! within kStreamingShare, between kFrameInterval and kSlowestFrameInterval.
    static std::chrono::milliseconds streamInterval(std::chrono::microseconds cycleCost);

    //! What paces the streamed text: the clock and the waits between applications, and the GUI
    //! thread's processor time, by which a cycle's cost is measured (none: the thread's own).
    //! Tests hand in ones they move by hand.
    struct StreamPacing {
        const Clock *clock = &Clock::system();
        Sleeper *sleeper = &Sleeper::system();
        std::function<std::chrono::microseconds()> threadTime;
    };
    //! Both must outlive the list.
    void setStreamPacing(StreamPacing pacing) { m_pacing = std::move(pacing); }

    //! `state` is the window's view state, whose input text and focus the welcome view sets.
    MessageListView(ThemeManager *theme, ChatViewState *state, QWidget *parent = nullptr);
    ~MessageListView() override;

    // What the list shows.
    //! The selected conversation, or none.
    void setConversation(const std::optional<ChatConversation> &conversation);
    //! The conversation's provider, which every message row shows but a generated picture's
    //! (that names the maker of the picture).
    void setProvider(const AIProviderSpec &provider);
    void setStreaming(bool streaming);
    //! The text of the reply streaming in; applied on the next frame.
    void setStreamingText(const QString &text);
    //! The same for a text that `read` gives when it is applied: a text that grows between
    //! frames then grows in place, where one shared with the list would be copied at each piece.
    void setStreamingText(std::function<QString()> read);
    //! Whether a text given by `read` waits to be applied: a further piece need not give it again.
    bool streamingTextWaits() const { return bool(m_readStreamingText); }
    //! The error line's text; empty for none.
    void setLastError(const QString &error);
    //! The dictation line's text; empty for none.
    void setDictationIssue(const QString &issue);

    //! Applies a pending streamed text now instead of on the next frame.
    void flushStreamingText();
    //! Brings the anchor's bottom edge to the bottom of the visible area.
    void scrollToBottom();

    // What is built, for the views that attach to rows and for tests.
    //! The number of rows of the column (messages, welcome, live reply, lines and the anchor).
    qsizetype rowCount() const { return qsizetype(m_entries.size()); }
    //! The widgets currently built, in column order.
    QList<QWidget *> builtRows() const;
    //! The built row of a stored message; nullptr when it is not built.
    MessageRow *messageRow(const QUuid &id) const;
    MessageRow *liveRow() const;
    WelcomeView *welcomeView() const;
    IssueLine *dictationLine() const;
    IssueLine *errorLine() const;
    //! How often a new streamed text was applied.
    int streamingUpdates() const { return m_streamingUpdates; }
    //! The height of the whole column, measured and estimated rows together.
    int contentHeight() const { return m_contentHeight; }
    //! Whether the anchor's bottom edge is at the bottom of the visible area.
    bool isAtBottom() const;

Q_SIGNALS:
    //! A message row (stored or live) was built; views that attach pieces to rows listen here.
    void rowCreated(MessageRow *row);
    //! The user tapped the dictation line.
    void dictationIssueDismissed();

protected:
    bool viewportEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    //! The theme's accent changed: every row shown follows.
    void followAccent();
    enum class Kind { message, welcome, live, dictation, error, anchor };
    struct Entry {
        Kind kind = Kind::message;
        ClaudeChatMessage message; // stored messages only
        QWidget *widget = nullptr;
        int height = -1; // measured, or estimated while never built; -1 before either
        bool measured = false;
        bool expanded = false; // a cut message shown whole
        bool toolExpanded = false; // a tool row's details shown
    };

    // The row at the top of the visible area and how far the view is scrolled into it, so that
    // rows above it can change height without moving what the user looks at.
    struct Anchor {
        Kind kind = Kind::anchor;
        QUuid id;
        int offset = 0;
    };

    void scheduleStreamingText();
    static QCoro::Task<> applyStreamingTextAfter(QPointer<MessageListView> list, Sleeper *sleeper,
        std::chrono::milliseconds delay, CancelToken wait);
    void readStreamingText();
    void rebuildEntries();
    QWidget *widgetOf(Kind kind) const;
    std::optional<Anchor> captureAnchor() const;
    std::optional<int> anchoredScrollY(const Anchor &anchor) const;
    QWidget *createWidget(Entry &entry);
    void dropWidget(Entry &entry);
    int estimate(const Entry &entry) const;
    int measure(Entry &entry) const;
    void computeTops();
    void updateLayout();
    void placeWidgets();
    ClaudeChatMessage liveMessage() const;
    AIProviderSpec providerOf(const ClaudeChatMessage &message) const;
    QUuid liveConversationID() const;
    int columnWidth() const;
    int columnX() const;
    int scrollY() const;
    void setScrollY(int y);
    void followDisplaySettings();

    QPointer<ThemeManager> m_theme;
    QPointer<ChatViewState> m_state;
    AIProviderSpec m_provider;
    MessageDisplaySettings m_settings;

    std::optional<QUuid> m_conversationID;
    QList<ClaudeChatMessage> m_messages;
    bool m_streaming = false;
    QString m_streamingText;
    std::function<QString()> m_readStreamingText; // the text to read when it is applied
    QString m_shownStreamingText;
    QString m_lastError;
    QString m_dictationIssue;
    QUuid m_randomConversationID = QUuid::createUuid();

    // What the scroll observers last saw; nothing until the first value.
    std::optional<std::optional<qsizetype>> m_observedCount;
    bool m_streamingTextObserved = false;

    std::vector<Entry> m_entries;
    QHash<QUuid, qsizetype> m_indexById; // stored messages' entries
    std::vector<int> m_tops;
    std::optional<Anchor> m_pendingAnchor;
    int m_contentHeight = 0;
    int m_measuredWidth = -1;
    bool m_scrollToBottomPending = false;
    bool m_inLayout = false;

    StreamPacing m_pacing;
    // The wait for the next application, while one runs; cancelled when it is no longer needed.
    std::optional<CancelToken> m_streamWait;
    std::optional<QDateTime> m_lastStreamUpdate;
    // The GUI thread's time at the last application, and what a cycle costs (smoothed).
    std::chrono::microseconds m_threadTimeAtUpdate {-1};
    std::chrono::microseconds m_cycleCost {0};
    bool m_streamPending = false;
    int m_streamingUpdates = 0;
};
