/*
 * Shows a conversation as a scrolling column in which only rows near the visible area need
 * widgets. New messages, streaming and issue lines go through rebuildEntries, which makes one
 * entry per row and carries old widgets over, and then updateLayout, which measures, scrolls,
 * builds and places. A row without a widget counts with an estimated or last measured height, so
 * the scroll range covers the whole list. The position is kept by remembering a row and its
 * offset, unless a jump to the bottom is pending. Streaming text takes a throttled path of its own
 * to the live row, paced by its processor cost.
 */
#include "views/chat/MessageListView.h"

#include "core/UserDefaults.h"
#include "views/KeptOverBackdrop.h"
#include "views/ThemeAccent.h"
#include "views/state/ChatViewState.h"
#include "views/widgets/IssueLine.h"
#include "views/widgets/MessageRow.h"
#include "views/widgets/PictureStrip.h"
#include "views/widgets/ReplyExtras.h"
#include "views/widgets/SteadyScrollBar.h"
#include "views/widgets/ToolCallRow.h"
#include "views/widgets/WelcomeView.h"

#include <QEvent>
#include <QHash>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <ctime>

using namespace Qt::StringLiterals;

namespace {

// Rows are built this many visible heights above and below the visible area, and dropped
// beyond the larger reach (so that scrolling back and forth does not rebuild them at once).
constexpr int kBuildReach = 1;
// With a visible height of 600, a row is built once it comes within 600 pixels of the area and
// dropped when it is more than 1800 pixels away; in between it stays as it is.
constexpr int kDropReach = 3;

// How many passes a layout takes at most: each builds the rows that came near the visible
// area after the previous pass replaced estimates with measured heights.
constexpr int kLayoutPasses = 6;

// The calling thread's processor time.
std::chrono::microseconds threadTime()
{
    timespec now {};
    // Time spent waiting in the event loop is not counted, so the difference between two readings
    // is work alone.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec)
        + std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::nanoseconds(now.tv_nsec));
}

} // namespace

MessageListView::MessageListView(ThemeManager *theme, ChatViewState *state, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_theme(theme)
    , m_state(state)
    , m_provider(AIProviderCatalog::cloud().first())
    , m_settings(MessageDisplaySettings::read())
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical, this));
    // The style draws a scroll bar at some cost, and it lies over the backdrop, which steps.
    new KeptOverBackdrop(verticalScrollBar());
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);

    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString &key) {
        if (MessageDisplaySettings::isDisplayKey(key))
            followDisplaySettings();
    });
    if (m_theme)
        connect(m_theme, &ThemeManager::accentChanged, this, &MessageListView::followAccent);
    // Even an empty list gets its end anchor here; updateLayout relies on it when it calls
    // m_tops.back() without a check.
    rebuildEntries();
}

// Only widgets that exist need the new accent; one built later reads it from the theme in
// createWidget.
void MessageListView::followAccent()
{
    const Accent accent = themeAccent(m_theme);
    for (const Entry &entry : m_entries) {
        if (auto *row = qobject_cast<MessageRow *>(entry.widget))
            row->setAccent(accent);
        else if (auto *welcome = qobject_cast<WelcomeView *>(entry.widget))
            welcome->setAccent(accent);
    }
}

MessageListView::~MessageListView()
{
    // The coroutine may still be sleeping. Cancelling ends its wait early, and its weak pointer
    // stops it from touching a list that is gone.
    if (m_streamWait)
        m_streamWait->cancel();
}

// --- What the list shows ---------------------------------------------------------------------

void MessageListView::setConversation(const std::optional<ChatConversation> &conversation)
{
    // Another field of the same conversation changed (its title, its provider): the rows stay.
    if (conversation && m_conversationID == conversation->id
        && m_messages.isSharedWith(conversation->messages))
        return;
    // The test above compares the lists' storage, not their content, so it costs the same for any
    // length. Equal messages in other storage get past it and are compared one by one in
    // rebuildEntries.
    const std::optional<qsizetype> count
        = conversation ? std::optional<qsizetype>(conversation->messages.size()) : std::nullopt;
    // A changed number of messages scrolls to the end, for instance 4 becoming 5; an edited
    // message with the count unchanged keeps the position. The first count observed is only a
    // starting point.
    if (m_observedCount && *m_observedCount != count)
        m_scrollToBottomPending = true;
    m_observedCount = count;

    m_conversationID = conversation ? std::optional<QUuid>(conversation->id) : std::nullopt;
    m_messages = conversation ? conversation->messages : QList<ClaudeChatMessage>();
    // The live row is carried through the rebuild below without being made anew, so it has to be
    // told of the conversation here.
    if (auto *live = liveRow())
        live->setConversationID(liveConversationID());
    rebuildEntries();
    updateLayout();
}

void MessageListView::setProvider(const AIProviderSpec &provider)
{
    m_provider = provider;
    // Asked for each row, because a row with generated images shows the maker of the images
    // instead of the list's provider.
    for (const Entry &entry : m_entries)
        if (auto *row = qobject_cast<MessageRow *>(entry.widget))
            row->setProvider(providerOf(row->message()));
}

AIProviderSpec MessageListView::providerOf(const ClaudeChatMessage &message) const
{
    if (message.role == u"assistant" && !message.imagePaths.isEmpty()) {
        if (std::optional<AIProviderSpec> maker = AIProviderCatalog::imageMaker(message.model))
            return *maker;
    }
    return m_provider;
}

void MessageListView::setStreaming(bool streaming)
{
    if (streaming == m_streaming)
        return;
    m_streaming = streaming;
    rebuildEntries();
    updateLayout();
}

void MessageListView::setStreamingText(const QString &text)
{
    if (!m_streamingTextObserved) {
        // The first value is where the list starts: it is shown but does not scroll.
        m_streamingTextObserved = true;
        m_streamingText = m_shownStreamingText = text;
        if (auto *live = liveRow())
            live->setMessage(liveMessage());
        return;
    }
    // A reader left by the other overload would otherwise replace this newer text at the next
    // flush.
    m_readStreamingText = {};
    if (text == m_streamingText)
        return;
    m_streamingText = text;
    scheduleStreamingText();
}

void MessageListView::setStreamingText(std::function<QString()> read)
{
    if (!m_streamingTextObserved) {
        // The first text is shown at once, so it is read here; the other overload then marks it as
        // observed.
        setStreamingText(read());
        return;
    }
    // Only the latest reader is kept, and it runs when the text is needed. Readers replaced before
    // that are never called.
    m_readStreamingText = std::move(read);
    scheduleStreamingText();
}

void MessageListView::readStreamingText()
{
    // The member is emptied before the call, so a reader runs at most once and later calls keep
    // the text it gave.
    if (m_readStreamingText)
        m_streamingText = std::exchange(m_readStreamingText, {})();
}

void MessageListView::scheduleStreamingText()
{
    // One wait serves all pieces that arrive while it runs; the flush takes whatever is newest by
    // then.
    m_streamPending = true;
    if (m_streamWait)
        return;
    const qint64 interval = streamInterval(m_cycleCost).count();
    // A clock set back reads as no time passed, never as a long wait.
    const qint64 since = m_lastStreamUpdate
        ? std::clamp<qint64>(m_lastStreamUpdate->msecsTo(m_pacing.clock->now()), 0, interval)
        : interval;
    // With an interval of 50 ms and 20 ms gone, the wait is 30 ms. With 80 ms gone, the clamp
    // gives 50 and only the minimum of 1 ms is left. Before the first update the whole interval
    // counts as gone, so that text also comes after 1 ms.
    m_streamWait.emplace();
    // Never at once: a burst within one turn of the event loop is applied once.
    const std::chrono::milliseconds delay {std::max<qint64>(interval - since, 1)};
    applyStreamingTextAfter(this, m_pacing.sleeper, delay, *m_streamWait);
}

// The list can be destroyed during the sleep, so it is held weakly and checked afterwards. A wait
// that reports false applies nothing.
QCoro::Task<> MessageListView::applyStreamingTextAfter(QPointer<MessageListView> list,
    Sleeper *sleeper, std::chrono::milliseconds delay, CancelToken wait)
{
    QCoro::Task<bool> pause = sleeper->sleep(delay, wait);
    const bool waited = co_await pause;
    if (waited && list)
        list->flushStreamingText();
}

std::chrono::milliseconds MessageListView::streamInterval(std::chrono::microseconds cycleCost)
{
    using namespace std::chrono;
    // Spaces the updates so that their work takes up the share kStreamingShare of the time: with a
    // share of one half, 40 ms of work would ask for 80 ms. The limits then keep cheap text from
    // being applied more often than once a frame, and costly text from standing still for long. A
    // cost of zero, as before the first measurement, gives the frame interval.
    const auto wanted
        = ceil<milliseconds>(duration<double, std::micro>(cycleCost) / kStreamingShare);
    return std::clamp(wanted, kFrameInterval, kSlowestFrameInterval);
}

void MessageListView::flushStreamingText()
{
    // Nothing has arrived since the last flush, or an earlier call already took it.
    if (!m_streamPending)
        return;
    m_streamPending = false;
    // Emptying the member lets the next piece start a new wait. Cancelling ends a wait that is
    // still sleeping when the flush did not come from it.
    if (m_streamWait)
        std::exchange(m_streamWait, std::nullopt)->cancel();
    // What the GUI thread did since the last application is what one costs: applying, laying
    // out and painting it, and the pieces that arrived meanwhile. After a pause in the stream
    // that time holds other work, so it does not count.
    const std::chrono::microseconds now
        = m_pacing.threadTime ? m_pacing.threadTime() : threadTime();
    const QDateTime at = m_pacing.clock->now();
    if (m_threadTimeAtUpdate.count() >= 0 && m_lastStreamUpdate
        && m_lastStreamUpdate->msecsTo(at) <= 2 * kSlowestFrameInterval.count()) {
        const auto cost = now - m_threadTimeAtUpdate;
        // A running average in which the new cost weighs a quarter: 8000 microseconds so far and
        // 4000 now give 7000. The first cost is taken as it is.
        m_cycleCost = m_cycleCost.count() == 0 ? cost : (3 * m_cycleCost + cost) / 4;
    }
    // Both readings are from before the text is applied, so the work of applying it falls into the
    // next cycle's difference.
    m_threadTimeAtUpdate = now;
    m_lastStreamUpdate = at;
    readStreamingText();
    m_shownStreamingText = m_streamingText;
    ++m_streamingUpdates;
    // The live row may not be built yet (the list scrolled up): it takes the text when it is.
    if (auto *live = liveRow())
        live->setMessage(liveMessage());
    // Each applied text asks for the bottom, so the view follows the reply as it grows.
    m_scrollToBottomPending = true;
    updateLayout();
}

void MessageListView::setLastError(const QString &error)
{
    if (error == m_lastError)
        return;
    m_lastError = error;
    // A new error is drawn below what the user sees after Send: bring it into view.
    if (!error.isEmpty())
        m_scrollToBottomPending = true;
    rebuildEntries();
    updateLayout();
}

void MessageListView::setDictationIssue(const QString &issue)
{
    if (issue == m_dictationIssue)
        return;
    m_dictationIssue = issue;
    if (!issue.isEmpty())
        m_scrollToBottomPending = true;
    rebuildEntries();
    updateLayout();
}

void MessageListView::scrollToBottom()
{
    m_scrollToBottomPending = true;
    updateLayout();
}

void MessageListView::followDisplaySettings()
{
    // A display key can change without altering the settings read from it; rows and heights then
    // stay as they are.
    const MessageDisplaySettings settings = MessageDisplaySettings::read();
    if (settings == m_settings)
        return;
    m_settings = settings;
    for (const Entry &entry : m_entries)
        if (auto *row = qobject_cast<MessageRow *>(entry.widget))
            row->setDisplaySettings(settings);
    m_measuredWidth = -1; // every estimate depends on the settings
    updateLayout();
}

ClaudeChatMessage MessageListView::liveMessage() const
{
    ClaudeChatMessage message;
    message.role = u"assistant"_s;
    message.content = m_shownStreamingText;
    return message;
}

QUuid MessageListView::liveConversationID() const
{
    return m_conversationID.value_or(m_randomConversationID);
}

// --- Rows --------------------------------------------------------------------------------------

void MessageListView::rebuildEntries()
{
    // Remember which row is at the top of the visible area, to keep it there.
    m_pendingAnchor = captureAnchor();

    // The anchor had to be captured before the entries move: from here until computeTops, m_tops
    // still describes the old list.
    std::vector<Entry> old = std::move(m_entries);
    m_entries.clear();
    QHash<QUuid, size_t> oldMessages;
    // One slot per kind, indexed by its enum value. This is enough because kinds other than
    // messages occur at most once in the list.
    std::array<std::optional<size_t>, 6> oldSpecial;
    for (size_t i = 0; i < old.size(); ++i) {
        if (old[i].kind == Kind::message)
            oldMessages.insert(old[i].message.id, i);
        else
            oldSpecial[size_t(old[i].kind)] = i;
    }
    // Moves an old entry over with its widget, height and expanded state, or makes a fresh one.
    // Marking the old entry as taken matters when two messages carry the same id: the second gets
    // a fresh entry instead of sharing the widget. Clearing its widget pointer keeps the clean-up
    // of old entries from deleting a widget still in use.
    const auto reuse = [&](std::optional<size_t> index, Kind kind) {
        if (index && old[*index].kind == kind) {
            Entry entry = std::move(old[*index]);
            old[*index].widget = nullptr;
            old[*index].kind = Kind::anchor; // taken
            return entry;
        }
        Entry entry;
        entry.kind = kind;
        return entry;
    };

    m_indexById.clear();
    if (m_conversationID && !m_messages.isEmpty()) {
        // The extra room is for the live row, the two issue lines and the anchor.
        m_entries.reserve(size_t(m_messages.size()) + 4);
        for (const ClaudeChatMessage &message : std::as_const(m_messages)) {
            const auto known = oldMessages.constFind(message.id);
            std::optional<size_t> index;
            if (known != oldMessages.constEnd() && old[*known].kind == Kind::message)
                index = *known;
            Entry entry = reuse(index, Kind::message);
            // An unchanged message keeps its height along with its widget. A changed one is given
            // to the existing row, which the next layout measures; without a row the height goes
            // back to -1, so that the loop at the end estimates it again.
            if (!(entry.message == message)) {
                entry.message = message;
                entry.measured = false;
                if (auto *row = qobject_cast<MessageRow *>(entry.widget))
                    row->setMessage(message);
                else
                    entry.height = -1;
            }
            if (auto *row = qobject_cast<MessageRow *>(entry.widget))
                row->setConversationID(*m_conversationID);
            // The index is the place the entry is about to take, so it has to be stored before the
            // push. It stays valid until the next rebuild, as later entries are only appended.
            // With a repeated id the last place wins.
            m_indexById.insert(message.id, qsizetype(m_entries.size()));
            m_entries.push_back(std::move(entry));
        }
    } else if (!m_streaming) {
        // An empty conversation shows the welcome view only while nothing streams; during a first
        // reply the live row stands alone.
        m_entries.push_back(reuse(oldSpecial[size_t(Kind::welcome)], Kind::welcome));
    }
    if (m_streaming)
        m_entries.push_back(reuse(oldSpecial[size_t(Kind::live)], Kind::live));
    if (!m_dictationIssue.isEmpty()) {
        Entry entry = reuse(oldSpecial[size_t(Kind::dictation)], Kind::dictation);
        if (auto *line = qobject_cast<IssueLine *>(entry.widget))
            line->setText(m_dictationIssue);
        m_entries.push_back(std::move(entry));
    }
    if (!m_lastError.isEmpty()) {
        Entry entry = reuse(oldSpecial[size_t(Kind::error)], Kind::error);
        if (auto *line = qobject_cast<IssueLine *>(entry.widget))
            line->setText(m_lastError);
        m_entries.push_back(std::move(entry));
    }
    // The anchor is the last entry and one pixel high. Its top marks the end of the content, which
    // is what scrolling to the bottom aims at.
    Entry anchor;
    anchor.kind = Kind::anchor;
    m_entries.push_back(anchor);

    // Entries that were taken over have no widget here any more, so this removes just the widgets
    // of rows that left the list.
    for (Entry &entry : old)
        dropWidget(entry);
    for (Entry &entry : m_entries)
        if (!entry.widget && entry.height < 0)
            entry.height = estimate(entry);
    computeTops();
}

// Makes the widget but neither sizes nor shows it: the next pass measures it and placeWidgets
// shows it. What has to outlive a dropped row, such as its expanded state, is kept in the entry
// and put back here. The viewport has to be the parent, because a child's layout request goes to
// its parent and is answered in viewportEvent.
QWidget *MessageListView::createWidget(Entry &entry)
{
    switch (entry.kind) {
    case Kind::message: {
        auto *row = new MessageRow(entry.message, providerOf(entry.message),
            m_conversationID.value_or(QUuid()), false, themeAccent(m_theme), viewport());
        row->setDisplaySettings(m_settings);
        row->setExpanded(entry.expanded);
        const QUuid id = entry.message.id;
        // The id is captured instead of the index, since a rebuild can move the entry. The state
        // goes into the entry because the row itself may be dropped and built again.
        connect(row, &MessageRow::expandedChanged, this, [this, id](bool expanded) {
            if (const auto at = m_indexById.constFind(id); at != m_indexById.constEnd())
                m_entries[size_t(*at)].expanded = expanded;
        });
        if (ToolCallRow *tool = row->toolRow()) {
            tool->setExpanded(entry.toolExpanded);
            connect(tool, &ToolCallRow::expandedChanged, this, [this, id](bool expanded) {
                if (const auto at = m_indexById.constFind(id); at != m_indexById.constEnd())
                    m_entries[size_t(*at)].toolExpanded = expanded;
            });
        }
        entry.widget = row;
        Q_EMIT rowCreated(row);
        return row;
    }
    case Kind::live: {
        // A live row built between two flushes starts with the newest text, not with that of the
        // last flush.
        readStreamingText();
        m_shownStreamingText = m_streamingText;
        auto *row = new MessageRow(liveMessage(), m_provider, liveConversationID(), true,
            themeAccent(m_theme), viewport());
        row->setDisplaySettings(m_settings);
        entry.widget = row;
        Q_EMIT rowCreated(row);
        return row;
    }
    case Kind::welcome: {
        auto *welcome = new WelcomeView(themeAccent(m_theme), viewport());
        connect(welcome, &WelcomeView::suggestionChosen, this, [this](const QString &input) {
            if (!m_state)
                return;
            m_state->setInput(input);
            m_state->focusInput();
        });
        entry.widget = welcome;
        return welcome;
    }
    case Kind::dictation: {
        auto *line = new IssueLine(u"mic.slash.fill"_s, IssueLine::Tone::warning, viewport());
        line->setText(m_dictationIssue);
        line->setCursor(Qt::PointingHandCursor);
        connect(line, &IssueLine::tapped, this, &MessageListView::dictationIssueDismissed);
        entry.widget = line;
        return line;
    }
    case Kind::error: {
        auto *line
            = new IssueLine(u"exclamationmark.triangle.fill"_s, IssueLine::Tone::error, viewport());
        line->setText(m_lastError);
        entry.widget = line;
        return line;
    }
    case Kind::anchor:
        return nullptr;
    }
    return nullptr;
}

// The entry keeps its height, so dropping a row does not move the rows below it. Hiding takes
// effect at once, while the deletion waits for the event loop.
void MessageListView::dropWidget(Entry &entry)
{
    if (!entry.widget)
        return;
    // The row may be the sender of the click that led here: let its handler finish first.
    entry.widget->hide();
    entry.widget->deleteLater();
    entry.widget = nullptr;
}

// Guesses a height without building the row. Where the guess is off, the tops shift once the row
// is measured, and updateLayout makes up for that by holding the anchored row in place.
int MessageListView::estimate(const Entry &entry) const
{
    switch (entry.kind) {
    case Kind::anchor:
        return 1;
    case Kind::welcome:
        return 260;
    case Kind::live:
        return 60;
    case Kind::dictation:
    case Kind::error:
        return 36;
    case Kind::message:
        break;
    }
    const ClaudeChatMessage &message = entry.message;
    const MessageRow::Face face = MessageRow::faceFor(message.role);
    if (face == MessageRow::Face::tool)
        return 33;
    const bool bubbles = m_settings.bubbles();
    const int width = columnWidth();
    const int textWidth = face == MessageRow::Face::user ? width - 88 - (bubbles ? 28 : 8)
                                                         : width - 39 - (bubbles ? 28 : 12);
    const qreal fontSize = m_settings.fontSize > 0 ? m_settings.fontSize : 13;
    // Takes a character as 0.52 of the font size wide. At size 13 that is 6.76 pixels, so 600
    // pixels hold 88 characters; a paragraph of 200 takes (200 + 87) / 88 = 3 lines, and three
    // lines make 57 pixels below. The minimum of 1 keeps the later division valid when the column
    // is very narrow.
    const int perLine = std::max(1, int(textWidth / (fontSize * 0.52)));
    const qsizetype end = m_settings.collapseLongMessages && !entry.expanded
        ? std::min<qsizetype>(message.content.size(), MessageRow::kCollapseLimit)
        : message.content.size();
    // Lines of text, each paragraph wrapped at `perLine` characters; code fences add a header.
    int lines = 0;
    qsizetype run = 0;
    const QChar *text = message.content.constData();
    // Goes one step past the last character so that the final paragraph is counted too; i == end
    // is tested first, so no character is read there. An empty paragraph counts as one line, and
    // so does an empty message.
    for (qsizetype i = 0; i <= end; ++i) {
        if (i == end || text[i] == u'\n') {
            lines += std::max<int>(1, int((run + perLine - 1) / perLine));
            if (run >= 3 && text[i - run] == u'`' && text[i - run + 1] == u'`')
                lines += 1;
            run = 0;
        } else {
            ++run;
        }
    }
    const int textHeight = int(std::ceil(lines * fontSize * 1.45));
    if (face == MessageRow::Face::user) {
        // The pictures' own sizes are not read for an estimate: each line counts as tall as a
        // picture may be.
        int pictures = 0;
        if (const qsizetype count = message.imagePaths.size(); count > 0) {
            const int step = PictureStrip::kMaxSide + PictureStrip::kSpacing;
            // A line of n pictures has only n - 1 gaps, so one gap is added to the width before
            // dividing by the step. In the same way the gap after the last line is taken off the
            // height below.
            const int perLine = std::max(1, (width - 88 + PictureStrip::kSpacing) / step);
            const int lines = int((count + perLine - 1) / perLine);
            pictures = lines * step - PictureStrip::kSpacing + 4;
        }
        return pictures + textHeight + (bubbles ? 20 : 8)
            + (message.attachmentNames.isEmpty() ? 0 : 24);
    }
    const int inset = bubbles ? 28 : 12;
    const int collapse = end < message.content.size() ? 20 : 0;
    // Generated images count as tall as they may be.
    const int images
        = int(message.imagePaths.size()) * (GeneratedImages::kMaxSide + GeneratedImages::kSpacing);
    return std::max(MessageRow::kLogoSize, images + textHeight + inset + 20 + collapse);
}

// --- Layout ------------------------------------------------------------------------------------

int MessageListView::columnWidth() const
{
    // Never below 1, even in a viewport narrower than the two insets.
    return std::max(1, std::min(kMaxColumnWidth, viewport()->width()) - 2 * kSideInset);
}

int MessageListView::columnX() const
{
    // Width beyond the column's maximum is split evenly between both sides; the inset then comes
    // on top.
    return (viewport()->width() - std::min(kMaxColumnWidth, viewport()->width())) / 2 + kSideInset;
}

int MessageListView::scrollY() const
{
    return verticalScrollBar()->value();
}

void MessageListView::setScrollY(int y)
{
    QScrollBar *bar = verticalScrollBar();
    // The range has to be set first, because setValue clamps to it: with the old range, a jump to
    // the end of grown content would stop short. m_contentHeight must be fresh from computeTops.
    bar->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
    bar->setPageStep(viewport()->height());
    bar->setValue(y);
}

// Stacks the entries from their current heights, a negative height counting as zero. The tops
// never decrease from one entry to the next, which the binary search in updateLayout relies on.
// Call it after each change of heights or entries.
void MessageListView::computeTops()
{
    m_tops.resize(m_entries.size());
    int y = kVerticalInset;
    bool any = false;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const int height = std::max(0, m_entries[i].height);
        // A row that draws nothing (a message that is no tool-call record) takes no spacing.
        if (height > 0 && any)
            y += kRowSpacing;
        m_tops[i] = y;
        y += height;
        any = any || height > 0;
    }
    m_contentHeight = y + kVerticalInset;
}

std::optional<MessageListView::Anchor> MessageListView::captureAnchor() const
{
    // Before the first computeTops there are no tops to match the entries, so there is no position
    // to keep.
    if (m_tops.size() != m_entries.size() || m_entries.empty())
        return std::nullopt;
    // The first row that begins inside the visible area, else the one reaching into it from
    // above (a row taller than the area).
    const int top = scrollY();
    const int bottom = top + viewport()->height();
    std::optional<size_t> chosen;
    for (size_t i = 0; i < m_entries.size() && m_tops[i] < bottom; ++i) {
        if (m_tops[i] >= top && m_entries[i].height > 0) {
            chosen = i;
            break;
        }
        if (!chosen && m_tops[i] + m_entries[i].height > top)
            chosen = i;
    }
    if (!chosen)
        return std::nullopt;
    Anchor anchor;
    anchor.kind = m_entries[*chosen].kind;
    anchor.id = anchor.kind == Kind::message ? m_entries[*chosen].message.id : QUuid();
    // With the scroll position at 500 and the row at 530, the offset is -30. If the rows above
    // grow by 200, the row lies at 730 and anchoredScrollY gives 700, so it still sits 30 pixels
    // below the upper edge.
    anchor.offset = top - m_tops[*chosen];
    return anchor;
}

std::optional<int> MessageListView::anchoredScrollY(const Anchor &anchor) const
{
    if (anchor.kind == Kind::message) {
        const auto at = m_indexById.constFind(anchor.id);
        if (at == m_indexById.constEnd())
            return std::nullopt;
        return m_tops[size_t(*at)] + anchor.offset;
    }
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].kind == anchor.kind)
            return m_tops[i] + anchor.offset;
    return std::nullopt;
}

void MessageListView::updateLayout()
{
    // Setting the scroll bar below leads back here through scrollContentsBy; the running call
    // already deals with the new position.
    if (m_inLayout)
        return;
    m_inLayout = true;
    const int width = columnWidth();
    const int visible = viewport()->height();
    // A rebuild captured its anchor against the old tops. Capturing now would pair the old scroll
    // position with the new tops and could pick another row.
    std::optional<Anchor> anchor = m_pendingAnchor ? m_pendingAnchor : captureAnchor();
    m_pendingAnchor.reset();
    // Estimates hold for one width only. Rows with a widget are left out, since the first pass
    // measures them anyway.
    if (width != m_measuredWidth) {
        m_measuredWidth = width;
        for (Entry &entry : m_entries) {
            entry.measured = false;
            if (!entry.widget)
                entry.height = estimate(entry);
        }
    }

    // Measured heights move the tops, which moves the scroll target, which can bring further rows
    // near. The passes repeat until one neither builds a row nor finds a changed height, or the
    // limit is reached. All of them use the same anchor, so the row the user looks at stays put
    // while estimates above it are replaced.
    for (int pass = 0; pass < kLayoutPasses; ++pass) {
        bool changed = false;
        for (Entry &entry : m_entries) {
            if (!entry.widget)
                continue;
            const int height = entry.widget->heightForWidth(width);
            changed = changed || height != entry.height;
            entry.height = height;
            entry.measured = true;
        }
        computeTops();

        int target = scrollY();
        if (m_scrollToBottomPending) {
            // Puts the anchor's one pixel on the last visible line: with its top at 1500 and 600
            // pixels visible, the target is 901. Content shorter than the view gives a negative
            // target, which becomes 0 below.
            target = m_tops.back() + 1 - visible;
        } else if (anchor) {
            // If the anchored row has left the list, the scroll position stays as it is.
            if (const auto y = anchoredScrollY(*anchor))
                target = *y;
        }
        setScrollY(std::max(0, target));

        // Build the rows that are now near the visible area.
        const int from = scrollY() - kBuildReach * visible;
        const int to = scrollY() + visible + kBuildReach * visible;
        // Looks for the last row that begins at or above `from`, as it may reach into the range.
        // With tops 10, 210 and 410 and `from` at 300, the bound is index 2 and the loop starts at
        // row 1.
        auto start = std::upper_bound(m_tops.begin(), m_tops.end(), from);
        size_t first = start == m_tops.begin() ? 0 : size_t(start - m_tops.begin()) - 1;
        bool built = false;
        for (size_t i = first; i < m_entries.size() && m_tops[i] <= to; ++i) {
            Entry &entry = m_entries[i];
            if (entry.widget || entry.kind == Kind::anchor
                || m_tops[i] + std::max(0, entry.height) < from)
                continue;
            createWidget(entry);
            built = true;
        }
        if (!built && !changed)
            break;
    }
    // Without a visible height there is no bottom to scroll to yet, so the request waits for a
    // later layout, such as the one after a resize.
    if (visible > 0)
        m_scrollToBottomPending = false;
    placeWidgets();
    m_inLayout = false;
}

void MessageListView::placeWidgets()
{
    const int visible = viewport()->height();
    const int top = scrollY();
    const int x = columnX();
    const int width = columnWidth();
    for (size_t i = 0; i < m_entries.size(); ++i) {
        Entry &entry = m_entries[i];
        if (!entry.widget)
            continue;
        const int y = m_tops[i] - top;
        const bool far
            = y + entry.height < -kDropReach * visible || y > visible + kDropReach * visible;
        // Only message rows are dropped for distance. The other kinds have at most one widget each
        // and keep it until a rebuild leaves them out.
        if (far && entry.kind == Kind::message) {
            dropWidget(entry);
            continue;
        }
        entry.widget->setGeometry(x, y, width, std::max(0, entry.height));
        if (!entry.widget->isVisible())
            entry.widget->show();
    }
}

void MessageListView::scrollContentsBy(int, int)
{
    // A change made by updateLayout itself is ignored. After one made by the user, the layout
    // captures its anchor at the new position and builds or drops rows around it.
    if (m_inLayout)
        return;
    updateLayout();
}

bool MessageListView::viewportEvent(QEvent *event)
{
    // A row changed its height (a Markdown block grew, a tool row opened, a row was hovered).
    if (event->type() == QEvent::LayoutRequest) {
        // The rows are placed by hand and not by a QLayout, so a change in their size is answered
        // with a full layout.
        updateLayout();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void MessageListView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateLayout();
}

void MessageListView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    updateLayout();
}

// --- Inspection --------------------------------------------------------------------------------

QList<QWidget *> MessageListView::builtRows() const
{
    QList<QWidget *> rows;
    for (const Entry &entry : m_entries)
        if (entry.widget)
            rows << entry.widget;
    return rows;
}

MessageRow *MessageListView::messageRow(const QUuid &id) const
{
    const auto at = m_indexById.constFind(id);
    if (at == m_indexById.constEnd())
        return nullptr;
    // Null for a message whose row is not built at the moment, just as for an unknown id.
    return qobject_cast<MessageRow *>(m_entries[size_t(*at)].widget);
}

QWidget *MessageListView::widgetOf(Kind kind) const
{
    for (const Entry &entry : m_entries)
        if (entry.kind == kind)
            return entry.widget;
    return nullptr;
}

MessageRow *MessageListView::liveRow() const
{
    return qobject_cast<MessageRow *>(widgetOf(Kind::live));
}

WelcomeView *MessageListView::welcomeView() const
{
    return qobject_cast<WelcomeView *>(widgetOf(Kind::welcome));
}

IssueLine *MessageListView::dictationLine() const
{
    return qobject_cast<IssueLine *>(widgetOf(Kind::dictation));
}

IssueLine *MessageListView::errorLine() const
{
    return qobject_cast<IssueLine *>(widgetOf(Kind::error));
}

bool MessageListView::isAtBottom() const
{
    if (m_tops.empty())
        return true;
    // The same target as in updateLayout, so the list counts as at the bottom right after a scroll
    // to the end. A list shorter than the view is at the bottom at 0.
    return scrollY() == std::max(0, m_tops.back() + 1 - viewport()->height());
}
