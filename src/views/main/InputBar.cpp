/*
 * Keeps a text field, the window's shared input text and focus, and a send/stop button in step.
 * Typing goes to ChatViewState through textChanged, and a change made elsewhere comes back through
 * inputChanged to followInput; both directions stop once the two sides agree. Streaming, accent
 * and text changes all end in followStreaming, which sets up the buttons afresh. Return keys are
 * caught in eventFilter before the field sees them. The card behind the controls is painted, not a
 * widget, so resizeEvent and paintEvent both take its place from cardRect.
 */
#include "views/main/InputBar.h"

#include "core/L10n.h"
#include "core/SettingsKeys.h"
#include "core/TextUtil.h"
#include "services/AIChatService.h"
#include "theme/ThemeManager.h"
#include "views/ViewStyle.h"
#include "views/icons/Icons.h"
#include "views/main/ChatViewState.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {
constexpr int kMaxLines = 8;
constexpr int kButtonSize = 30;
// The card lines up with the message column: at most 880 wide, 22 in from its sides.
constexpr int kColumnWidth = 880;
constexpr int kSideInset = 22;
constexpr int kTopInset = 10;
constexpr int kBottomInset = 16;
constexpr int kCardPadding = 8;
} // namespace

InputBar::InputBar(ChatViewState *state, AIChatService *chat, ThemeManager *theme,
                   std::function<void()> send, std::function<void()> stop, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_chat(chat)
    , m_theme(theme)
    , m_sendAction(std::move(send))
    , m_stopAction(std::move(stop))
{
    setObjectName(u"inputBar"_s);
    setAttribute(Qt::WA_TranslucentBackground);
    auto *outer = new QHBoxLayout(this);
    outer->setSpacing(8);

    m_attach = new QToolButton(this);
    m_attach->setObjectName(u"attachButton"_s);
    m_attach->setAutoRaise(true);
    m_attach->setIconSize(QSize(18, 18));
    m_attach->setFixedSize(kButtonSize, kButtonSize);
    m_attach->setToolTip(L10n::localized(u"Attach document"_s));
    // Aligned to the bottom, so the buttons stay beside the last line while the field grows.
    outer->addWidget(m_attach, 0, Qt::AlignBottom);

    m_field = new QPlainTextEdit(this);
    m_field->setObjectName(u"inputField"_s);
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::body));
    m_field->setPlaceholderText(L10n::localized(u"Ask anything\u2026"_s));
    // Tab moves on to the next control instead of typing a tab.
    m_field->setTabChangesFocus(true);
    m_field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Viewport and style sheet are both see-through, so the card drawn in paintEvent shows behind
    // the text.
    m_field->viewport()->setAutoFillBackground(false);
    m_field->setStyleSheet(u"QPlainTextEdit { background: transparent; }"_s);
    m_field->document()->setDocumentMargin(4);
    m_field->installEventFilter(this);
    outer->addWidget(m_field, 1);

    m_send = new QToolButton(this);
    m_send->setObjectName(u"sendButton"_s);
    m_send->setIconSize(QSize(16, 16));
    m_send->setFixedSize(kButtonSize, kButtonSize);
    outer->addWidget(m_send, 0, Qt::AlignBottom);

    // Connected only after all three controls exist, since followStreaming touches both buttons.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        if (m_state)
            m_state->setInput(m_field->toPlainText());
        fitHeight();
        followStreaming();
    });
    connect(m_attach, &QToolButton::clicked, this, [this] {
        if (m_state)
            m_state->setShowFileImporter(true);
    });
    connect(m_send, &QToolButton::clicked, this, [this] {
        // Asked at the moment of the click, so the one button stops a running reply and otherwise
        // sends.
        if (m_chat && m_chat->isStreaming()) {
            if (m_stopAction)
                m_stopAction();
        } else if (m_sendAction) {
            m_sendAction();
        }
    });
    connect(state, &ChatViewState::inputChanged, this, &InputBar::followInput);
    // The hasFocus() test ends the round trip: eventFilter sets the state on FocusIn, and that
    // change must not ask for the focus again.
    connect(state, &ChatViewState::inputFocusedChanged, this, [this] {
        if (m_state && m_state->inputFocused() && !m_field->hasFocus())
            m_field->setFocus(Qt::OtherFocusReason);
    });
    // Chat and theme may be null: followStreaming then takes it that nothing streams and uses the
    // palette's highlight colour.
    if (chat)
        connect(chat, &AIChatService::isStreamingChanged, this, &InputBar::followStreaming);
    if (theme)
        connect(theme, &ThemeManager::accentChanged, this, &InputBar::followStreaming);
    outer->setContentsMargins(kSideInset + kCardPadding + 2, kTopInset + kCardPadding,
                              kSideInset + kCardPadding, kBottomInset + kCardPadding);
    // An empty input leaves the field unchanged and sends no textChanged, so the buttons and the
    // height are set here explicitly.
    followInput();
    followStreaming();
    fitHeight();
}

void InputBar::followInput()
{
    const QString text = m_state ? m_state->input() : QString();
    // Text that came from typing is already equal and stops here. Without this, each keystroke
    // would run setPlainText, which drops the undo history and moves the cursor to the start.
    if (m_field->toPlainText() == text)
        return;
    m_field->setPlainText(text);
    // setPlainText leaves the cursor at the start; typing should go on after the text.
    QTextCursor cursor = m_field->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_field->setTextCursor(cursor);
}

void InputBar::followStreaming()
{
    const bool streaming = m_chat && m_chat->isStreaming();
    const QColor accent = m_theme ? m_theme->accent() : palette().color(QPalette::Highlight);
    m_attach->setEnabled(!streaming);
    m_attach->setIcon(Icons::symbol(u"paperclip"_s, ViewStyle::secondary(palette())));
    m_send->setIcon(Icons::symbol(streaming ? u"stop.fill"_s : u"arrow.up"_s, Qt::white));
    m_send->setToolTip(streaming ? u"Stop"_s : u"Send"_s);
    // As the stop button it stays enabled with an empty field; as the send button it needs more
    // than spaces and tabs.
    const bool canSend =
        streaming || !TextUtil::trimSpacesAndTabs(m_field->toPlainText()).isEmpty();
    m_send->setEnabled(canSend);
    // Half the button size as the radius makes a circle: 30 / 2 = 15. The fill is faded by hand
    // because the style sheet sets one background for both the enabled and the disabled state.
    const QColor fill = canSend ? accent : ViewStyle::faded(accent, 0.35);
    m_send->setStyleSheet(u"QToolButton { background: %1; border: none; border-radius: %2px; }"_s.arg(
        ViewStyle::cssColor(fill), QString::number(kButtonSize / 2)));
}

void InputBar::fitHeight()
{
    const QFontMetrics metrics(m_field->font());
    // A plain text document gives its height in lines, not pixels, wrapped lines included. Twelve
    // lines are cut to 8 and the rest scrolls; an empty field still gets one line.
    const int lines = std::clamp(int(m_field->document()->size().height()), 1, kMaxLines);
    const int margin = int(m_field->document()->documentMargin() * 2);
    m_field->setFixedHeight(lines * metrics.lineSpacing() + margin + 2);
}

bool InputBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field) {
        if (event->type() == QEvent::FocusIn && m_state)
            m_state->setInputFocused(true);
        else if (event->type() == QEvent::FocusOut && m_state)
            m_state->setInputFocused(false);
        else if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                // Enter on the number pad carries KeypadModifier; with it removed, that key
                // follows the same rules as Return.
                const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
                // Read at each press, so a changed setting counts from the next Return on.
                const bool commandOnly = UserDefaults::standard().value(
                    SettingsKeys::submitWithCommandEnter).toBool();
                // The modifiers must match exactly. Shift+Return fits neither case and goes on to
                // the field as a line break, as does plain Return when the setting is on.
                const bool sends = mods == Qt::ControlModifier
                    || (mods == Qt::NoModifier && !commandOnly);
                if (sends) {
                    if (m_sendAction && !TextUtil::trimSpacesAndTabs(m_field->toPlainText()).isEmpty())
                        m_sendAction();
                    // Swallowed even when the text is blank and nothing was sent, or the field
                    // would add an empty line.
                    return true;
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

QRect InputBar::cardRect() const
{
    // In a bar 1000 wide, half the spare room is (1000 - 880) / 2 = 60, so the card starts at 60 +
    // 22 = 82 and is 836 wide. At 880 or less only the inset of 22 is left.
    const int side = std::max(0, (width() - kColumnWidth) / 2) + kSideInset;
    return rect().marginsRemoved(QMargins(side, kTopInset, side, kBottomInset));
}

void InputBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QRect card = cardRect();
    // Keeps the controls inside the painted card. QRect::right() is the last pixel within the
    // card, so at 1000 wide it is 917 and the right margin becomes 83 + 8 = 91.
    layout()->setContentsMargins(card.left() + kCardPadding + 2, kTopInset + kCardPadding,
                                 width() - card.right() + kCardPadding, kBottomInset + kCardPadding);
}

void InputBar::paintEvent(QPaintEvent *)
{
    // A rounded card over the backdrop, holding the three controls.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    p.setPen(QPen(ViewStyle::faded(palette().color(QPalette::WindowText), dark ? 0.14 : 0.10), 1));
    p.setBrush(dark ? QColor(40, 40, 46, 215) : QColor(255, 255, 255, 225));
    // Moved in by half a pixel, so the one-pixel outline falls on whole pixels and isn't cut off
    // at the edge.
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}
