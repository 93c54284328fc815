/*
 * Provides the symbol buttons of a chat message and carries out what a click on them asks for. A
 * plain function turns a row's face and the current state into an ordered list of button
 * descriptions; the bar makes one widget per description once and afterwards only restyles those
 * widgets by index. Changes of the row's message, of the busy flag and of the spoken message lead
 * to the same refresh. A click goes through trigger, which calls the linked service and refreshes
 * again, except after a deletion. Editing runs in a separate dialog that hands its text back
 * through a callback.
 */
#include "views/chat/MessageActions.h"

#include "core/Clock.h"
#include "core/L10n.h"
#include "core/TextUtil.h"
#include "services/AIChatService.h"
#include "services/chat/LiveTurn.h"
#include "services/libraries/OccupationLibrary.h"
#include "services/speech/SpeechService.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "views/widgets/Icons.h"
#include "views/widgets/ViewStyle.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using ViewStyle::TextStyle;

namespace MessageActions {

// The state may change a button's symbol, tint, tooltip or enabled flag, but not which buttons
// there are or their order. The bar pairs this list with its widgets by index, so an entry that
// came and went with the state would shift the others onto the wrong widgets. An assistant row
// gets six entries, a user row four.
QList<Button> buttons(MessageRow::Face face, const State &state)
{
    using Face = MessageRow::Face;
    QList<Button> list;
    if (face == Face::tool)
        return list;
    if (face == Face::assistant) {
        list.append({Action::like, state.liked ? u"heart.fill"_s : u"heart"_s,
            state.liked ? Tint::pink : Tint::secondary,
            L10n::localized(state.liked ? u"Unlike"_s : u"Like"_s), true});
        list.append({Action::speak, state.speaking ? u"speaker.slash.fill"_s : u"speaker.wave.2"_s,
            Tint::secondary, L10n::localized(state.speaking ? u"Stop Speaking"_s : u"Speak"_s),
            true});
        list.append({Action::regenerate, u"arrow.clockwise"_s, Tint::secondary,
            L10n::localized(u"Regenerate"_s), !state.busy});
    } else {
        list.append({Action::edit, u"pencil"_s, Tint::secondary,
            L10n::localized(u"Edit & Resend"_s), !state.busy});
    }
    list.append({Action::fork, u"arrow.triangle.branch"_s, Tint::secondary,
        L10n::localized(u"Fork from here"_s), true});
    list.append({Action::copy, state.copied ? u"checkmark"_s : u"doc.on.doc"_s,
        state.copied ? Tint::green : Tint::secondary, L10n::localized(u"Copy"_s), true});
    list.append(
        {Action::remove, u"trash"_s, Tint::secondary, L10n::localized(u"Delete Message"_s), true});
    return list;
}

} // namespace MessageActions

namespace {

using MessageActions::Tint;

QColor tintColor(Tint tint, const QPalette &palette)
{
    switch (tint) {
    case Tint::pink:
        return ViewStyle::pink(palette);
    case Tint::green:
        return ViewStyle::green(palette);
    case Tint::secondary:
        break;
    }
    return ViewStyle::secondary(palette);
}

//! A borderless button showing only a symbol, whose symbol and tint can change.
class ActionButton : public QAbstractButton {
public:
    ActionButton(int side, QWidget *parent)
        : QAbstractButton(parent)
        , m_side(side)
    {
        setFixedSize(side, side);
        setCursor(Qt::PointingHandCursor);
        // A click leaves the keyboard focus where it was, for example in a text field.
        setFocusPolicy(Qt::NoFocus);
    }

    void display(const MessageActions::Button &button)
    {
        m_symbol = button.symbol;
        m_tint = button.tint;
        setToolTip(button.tooltip);
        setEnabled(button.enabled);
        // Symbol and tint are plain members, so Qt does not notice their change and has to be
        // asked to repaint.
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor color = tintColor(m_tint, palette());
        if (!isEnabled())
            color = ViewStyle::faded(color, 0.4);
        else if (isDown())
            color = ViewStyle::faded(color, 0.6);
        painter.drawPixmap(rect(), Icons::pixmap(m_symbol, m_side, color));
    }

private:
    int m_side;
    QString m_symbol;
    Tint m_tint = Tint::secondary;
};

} // namespace

MessageActionBar::MessageActionBar(MessageRow *row, MessageActionLinks links, Sleeper &sleeper)
    : m_row(row)
    , m_links(std::move(links))
    , m_sleeper(sleeper)
{
    setObjectName(u"messageActions"_s);
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(kSpacing);
    const int side = ViewStyle::symbolSize(ViewStyle::font(font(), TextStyle::caption));
    // The set of buttons follows the face, which a row keeps for a message's life.
    for (const MessageActions::Button &button : MessageActions::buttons(row->face(), {})) {
        auto *widget = new ActionButton(side, this);
        // Copied out, because `button` refers into a temporary list that is gone by the time a
        // click arrives.
        const MessageActions::Action action = button.action;
        connect(widget, &QAbstractButton::clicked, this, [this, action] { trigger(action); });
        line->addWidget(widget);
        m_widgets.append(widget);
    }
    connect(row, &MessageRow::messageChanged, this, &MessageActionBar::refresh);
    if (m_links.live)
        connect(m_links.live, &LiveTurn::busyChanged, this, &MessageActionBar::refresh);
    if (m_links.speech)
        connect(m_links.speech, &SpeechService::speakingMessageIDChanged, this,
            &MessageActionBar::refresh);
    // The widgets were made without a symbol; this first pass gives them their look.
    refresh();
}

QSize MessageActionBar::sizeHint() const
{
    return layout()->sizeHint();
}

QAbstractButton *MessageActionBar::button(MessageActions::Action action) const
{
    // Both lists share their index: the description tells the action, the widget at the same place
    // belongs to it.
    for (qsizetype i = 0; i < m_buttons.size() && i < m_widgets.size(); ++i)
        if (m_buttons[i].action == action)
            return m_widgets[i];
    return nullptr;
}

void MessageActionBar::refresh()
{
    if (!m_row)
        return;
    const ClaudeChatMessage &message = m_row->message();
    MessageActions::State state;
    state.liked = message.liked;
    // When speech moves from one message to another, the bars of both hear the same signal, and
    // each works out anew whether it is the one being read.
    state.speaking = m_links.speech && m_links.speech->speakingMessageID() == message.id;
    state.busy = busy();
    state.copied = m_copied;
    m_buttons = MessageActions::buttons(m_row->face(), state);
    // The cast holds because the constructor puts nothing but ActionButton widgets into m_widgets.
    for (qsizetype i = 0; i < m_buttons.size() && i < m_widgets.size(); ++i)
        static_cast<ActionButton *>(m_widgets[i])->display(m_buttons[i]);
}

bool MessageActionBar::busy() const
{
    return m_links.live && m_links.live->isBusy();
}

void MessageActionBar::trigger(MessageActions::Action action)
{
    using MessageActions::Action;
    if (!m_row)
        return;
    // A copy, not a reference: the calls below can change the row's message while its id is still
    // needed.
    const ClaudeChatMessage message = m_row->message();
    const QUuid conversationID = m_row->conversationID();
    AIChatService *chat = m_links.chat;
    ConversationStore *store = m_links.store;
    const QList<AIOccupation> occupations
        = m_links.occupations ? m_links.occupations->occupations() : QList<AIOccupation>();
    switch (action) {
    case Action::like:
        if (store)
            store->toggleLike(conversationID, message.id);
        break;
    case Action::speak:
        if (!m_links.speech)
            break;
        if (m_links.speech->speakingMessageID() == message.id)
            m_links.speech->stopSpeaking();
        else
            m_links.speech->speak(message.content, message.id);
        break;
    case Action::regenerate:
        // Checked here as well, since trigger can be called without going through the disabled
        // button.
        if (chat && !busy())
            chat->regenerate(conversationID, message.id, occupations);
        break;
    case Action::edit:
        if (!busy())
            openEditSheet();
        break;
    case Action::fork:
        if (store) {
            const std::optional<ChatConversation> fork
                = store->forkConversation(conversationID, message.id);
            // The selection moves to the fork only if one was made; otherwise the current
            // conversation stays selected.
            if (fork && m_links.selection)
                m_links.selection->setID(fork->id);
        }
        break;
    case Action::copy:
        copy();
        break;
    case Action::remove:
        // The row may go away with its message: nothing of it is touched afterwards.
        if (store)
            store->deleteMessage(conversationID, message.id);
        return;
    }
    // This also brings up the check mark after a copy, since copy() only sets the flag.
    refresh();
}

namespace {

// A QCoro task starts at once and runs on even though the caller drops the returned handle. The
// bar may be destroyed meanwhile, so it is held weakly, and `end`, which captures the bar as a
// plain pointer, runs only while the bar exists. The sleeper is held by reference and has to
// outlive the wait.
QCoro::Task<> endCopied(QPointer<MessageActionBar> bar, Sleeper &sleeper, std::function<void()> end)
{
    QCoro::Task<bool> wait = sleeper.sleep(MessageActions::kCopiedFor);
    co_await wait;
    if (bar)
        end();
}

} // namespace

void MessageActionBar::copy()
{
    // The whole message, also when the row shows it cut.
    QGuiApplication::clipboard()->setText(m_row->message().content);
    m_copied = true;
    // Each copy ends the confirmation on its own; the first to run ends it.
    endCopied(this, m_sleeper, [this] {
        // With a second copy 800 ms after the first, the first wait ends at 1200 ms and clears the
        // mark 400 ms after the second click.
        m_copied = false;
        refresh();
    });
}

void MessageActionBar::openEditSheet()
{
    // The callback captures ids by value and services weakly, so the sheet stays tied to the
    // message it was opened for even when the row is gone. Without the chat service it returns
    // false, which leaves the sheet open. The occupations are read when Resend is pressed, not
    // here.
    const ClaudeChatMessage message = m_row->message();
    const QUuid conversationID = m_row->conversationID();
    const QPointer<AIChatService> chat = m_links.chat;
    const QPointer<OccupationLibrary> occupations = m_links.occupations;
    const QColor accent = palette().color(QPalette::Highlight);
    // The sheet belongs to the window: the row may be dropped while it is open.
    auto *sheet = new EditResendSheet(
        message.content, accent,
        [chat, occupations, id = message.id, conversationID](const QString &text) {
            return chat
                && chat->editAndResend(conversationID, id, text,
                    occupations ? occupations->occupations() : QList<AIOccupation>());
        },
        window());
    // open() returns at once; the sheet deletes itself when it is closed.
    sheet->open();
    Q_EMIT editSheetOpened(sheet);
}

EditResendSheet::EditResendSheet(const QString &text, const QColor &accent,
    std::function<bool(const QString &)> resend, QWidget *parent)
    : QDialog(parent)
    , m_editor(new QPlainTextEdit(this))
    , m_cancel(new QPushButton(L10n::localized(u"Cancel"_s), this))
    , m_resend(new QPushButton(L10n::localized(u"Resend"_s), this))
    , m_onResend(std::move(resend))
{
    setObjectName(u"editResendSheet"_s);
    setWindowTitle(L10n::localized(u"Edit & Resend"_s));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(ViewStyle::plainLabel(
        L10n::localized(u"Edit & Resend"_s), ViewStyle::font(font(), TextStyle::headline)));
    column->addWidget(ViewStyle::plainLabel(
        L10n::localized(u"Everything after this message will be replaced by a new answer."_s),
        ViewStyle::font(font(), TextStyle::caption), ViewStyle::secondary));

    auto *panel = new RoundedPanel(
        [](const QPalette &p) { return ViewStyle::faded(ViewStyle::quaternary(p), 0.4); }, 8);
    auto *inset = new QVBoxLayout(panel);
    inset->setContentsMargins(8, 8, 8, 8);
    m_editor->setFont(ViewStyle::font(font(), TextStyle::body));
    m_editor->setFrameShape(QFrame::NoFrame);
    // The editor paints no background of its own, so the rounded panel behind it shows through.
    m_editor->viewport()->setAutoFillBackground(false);
    ViewStyle::setStyleSheet(m_editor, u"QPlainTextEdit { background: transparent; }"_s);
    // Set before textChanged is connected, so this first text reaches the button state only
    // through the explicit follow() at the end.
    m_editor->setPlainText(text);
    inset->addWidget(m_editor);
    panel->setFixedSize(480, 170);
    column->addWidget(panel);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_resend);
    column->addLayout(buttons);

    ViewStyle::makeProminent(m_resend, accent);
    m_resend->setDefault(true);
    // Push buttons in a dialog are auto-default, so a focused Cancel would otherwise take the
    // default role from Resend.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_resend, &QPushButton::clicked, this, [this] {
        if (!canResend(m_editor->toPlainText()))
            return;
        // A resend that was not taken (another turn runs) keeps the sheet and the text.
        if (m_onResend && m_onResend(m_editor->toPlainText()))
            accept();
    });
    const auto follow = [this] { m_resend->setEnabled(canResend(m_editor->toPlainText())); };
    connect(m_editor, &QPlainTextEdit::textChanged, this, follow);
    follow();
    m_editor->setFocus();
}

bool EditResendSheet::canResend(const QString &text)
{
    // A text of blanks and a line break trims to nothing and is refused; " hi " passes. The
    // trimmed copy serves only this test.
    return !TextUtil::trimWhitespaceAndNewlines(text).isEmpty();
}
