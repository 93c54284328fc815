/*
 * Runs the message input bar: a rounded card holding a strip of tool buttons, a growing text field
 * and one button that either sends or stops. The text has two homes, the field and ChatViewState:
 * typing writes it to the state, and a state change is copied back by followInput(), which does
 * nothing when both agree, so the two cannot chase each other. Signals from the state, the
 * services, the theme and the settings lead to refresh(), which derives the buttons' look from
 * current values instead of tracking changes. Sending and stopping are handed to the callbacks in
 * Actions. Painting has two caches, the laid-out placeholder and the card's picture, both renewed
 * when the values they were made from differ.
 */
#include "views/composer/Composer.h"

#include "core/L10n.h"
#include "core/SettingsKeys.h"
#include "core/TextUtil.h"
#include "services/chat/LiveTurn.h"
#include "services/images/ImageGenCoordinator.h"
#include "services/images/ImageGenService.h"
#include "services/libraries/PromptLibrary.h"
#include "services/speech/SpeechService.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "services/web/WebToolsService.h"
#include "theme/ThemeManager.h"
#include "views/KeptOverBackdrop.h"
#include "views/prompts/PromptBankView.h"
#include "views/prompts/PromptEditor.h"
#include "views/prompts/PromptVariablesFill.h"
#include "views/state/ChatViewState.h"
#include "views/widgets/DroppedFiles.h"
#include "views/widgets/RoundSymbolButton.h"
#include "views/widgets/SymbolMenu.h"
#include "views/widgets/ViewStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextBlock>
#include <QTextLayout>

#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The width of the centred column, not of the card: kSideInset is taken off inside it on both
// sides, so a card in a 1000 wide composer is 880 - 2 * 22 = 836 wide.
constexpr int kMaxWidth = 880;
constexpr int kSideInset = 22;
constexpr int kTopInset = 6;
constexpr int kBottomInset = 14;
constexpr int kCornerRadius = 22;
constexpr int kIconFrame = 28;
constexpr int kIconSymbol = 16;
constexpr int kSendFrame = 30;
// Used in two places that must agree: it is added below the row in resizeEvent() and taken off the
// field's bottom margin in TextField, so the buttons sit higher without adding space under the
// text.
constexpr int kButtonBottom = 6;
constexpr int kMaxLines = 10;

RoundSymbolButton *iconButton(const QString &name, QWidget *parent)
{
    auto *button = new RoundSymbolButton(kIconFrame, kIconSymbol, parent);
    button->setObjectName(name);
    return button;
}

} // namespace

//! The text field: plain text, transparent, growing with its lines.
class Composer::TextField : public QPlainTextEdit {
public:
    explicit TextField(QWidget *parent)
        : QPlainTextEdit(parent)
    {
        setObjectName(u"inputField"_s);
        setFrameShape(QFrame::NoFrame);
        setTabChangesFocus(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Off at first; fitHeight() switches it on once the text has more lines than the field may
        // show.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        ViewStyle::setStyleSheet(this, u"QPlainTextEdit { background: transparent; }"_s);
        document()->setDocumentMargin(2);
        // 8 points beside the text and 11 above and below it; the row's own bottom padding
        // gives the rest below.
        setViewportMargins(6, 9, 6, 9 - kButtonBottom);
    }

    //! The height that shows `lines` lines of text.
    int heightFor(int lines) const
    {
        // With a line spacing of 17, one line takes 18 + 4 for the document margins + 9 + 3 for
        // the viewport margins = 34, and each further line adds 18.
        const QMargins m = viewportMargins();
        // A laid-out line can be a pixel taller than the font's line spacing.
        const int line = fontMetrics().lineSpacing() + 1;
        return lines * line + int(2 * document()->documentMargin()) + m.top() + m.bottom();
    }

    //! How many times the placeholder was laid out, for tests.
    int placeholderLayouts() const { return m_placeholderLayouts; }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // Qt lays its placeholder out again at every paint, and each step of the backdrop
        // repaints the field: while the placeholder shows, its lines are laid out once and drawn
        // as Qt draws them, with the caret drawn over them as Qt draws it.
        const QTextBlock block = document()->firstBlock();
        // Qt paints the field itself in the cases the shortcut below does not handle: no
        // placeholder, real text, text still being composed by an input method, or a layout that
        // is not left to right.
        if (placeholderText().isEmpty() || !document()->isEmpty() || !block.layout()
            || !block.layout()->preeditAreaText().isEmpty()
            || layoutDirection() != Qt::LeftToRight) {
            QPlainTextEdit::paintEvent(event);
            return;
        }
        QPainter painter(viewport());
        const int margin = int(document()->documentMargin());
        const QRectF area = QRectF(viewport()->rect()).adjusted(margin, margin, 0, 0);
        // The key holds everything the line breaks and positions depend on, so a new text, font or
        // size leads to a new layout, while a blinking caret reuses the old one.
        const Placeholder wanted {placeholderText(), painter.font(), area.width(), area.height()};
        if (!m_placeholder || !(m_placeholder->key == wanted)) {
            m_placeholder = std::make_unique<Laid>(wanted, viewport());
            ++m_placeholderLayouts;
        }
        // Both clips are needed: the first keeps to the part being repainted, the second cuts off
        // a last line that reaches below the text area.
        painter.setClipRect(event->rect());
        painter.setClipRect(area, Qt::IntersectClip);
        painter.setPen(palette().placeholderText().color());
        for (int i = 0; i < m_placeholder->layout.lineCount(); ++i)
            m_placeholder->layout.lineAt(i).draw(&painter, area.topLeft());
        // The caret must not be cut by the placeholder's area, so that clip is dropped and the
        // repaint clip is set afresh below.
        painter.setClipping(false);
        const QAbstractTextDocumentLayout::PaintContext context = getPaintContext();
        // An empty block still has length 1 for its separator, so position 0 passes. While the
        // caret is blinked off the context carries a negative position, which fails the first
        // comparison, and no caret is drawn.
        if (!isReadOnly() && context.cursorPosition >= block.position()
            && context.cursorPosition < block.position() + block.length()) {
            painter.setClipRect(event->rect());
            painter.setPen(context.palette.text().color());
            block.layout()->drawCursor(&painter, contentOffset(),
                context.cursorPosition - block.position(), cursorWidth());
        }
    }

    void dragEnterEvent(QDragEnterEvent *event) override
    {
        if (!passOn(event))
            QPlainTextEdit::dragEnterEvent(event);
    }
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        if (!passOn(event))
            QPlainTextEdit::dragMoveEvent(event);
    }
    void dropEvent(QDropEvent *event) override
    {
        if (!passOn(event))
            QPlainTextEdit::dropEvent(event);
    }

private:
    //! What the placeholder's lines are laid out for.
    struct Placeholder {
        QString text;
        QFont font;
        qreal width = 0;
        qreal height = 0;
        bool operator==(const Placeholder &) const = default;
    };
    //! The placeholder's lines, placed as QPainter places wrapped text at the top of a rectangle.
    struct Laid {
        // Kept beside the layout so that the next paint can compare it with what is wanted then.
        Placeholder key;
        QTextLayout layout;
        Laid(const Placeholder &placeholder, QPaintDevice *device)
            : key(placeholder)
            , layout(placeholder.text, placeholder.font, device)
        {
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            // Keeps the shaped glyphs after the layout ends; otherwise they would be worked out
            // again when the lines are drawn, which is the cost this type is there to avoid.
            layout.setCacheEnabled(true);
            const int leading = QFontMetrics(placeholder.font, device).leading();
            qreal height = 0;
            layout.beginLayout();
            // Ends when the text has run out, or when the lines fill the height. With a height of
            // 30 and lines of 17.3, the second line ends at 35.3 and is the last; its overhang is
            // clipped when painting.
            for (;;) {
                QTextLine line = layout.createLine();
                if (!line.isValid())
                    break;
                // A field narrower than its margin gives a negative width, which is raised to 0.
                line.setLineWidth(std::max<qreal>(0, placeholder.width));
                height = std::ceil(height + leading);
                line.setPosition(QPointF(0, height));
                height += line.height();
                if (height >= placeholder.height)
                    break;
            }
            layout.endLayout();
        }
    };

    // Empty until the placeholder is first painted here, then replaced as a whole when its key no
    // longer matches.
    std::unique_ptr<Laid> m_placeholder;
    int m_placeholderLayouts = 0;

    //! Files dragged here go on to the window, which attaches them, instead of being written
    //! into the text as their addresses.
    static bool passOn(QDropEvent *event)
    {
        // A drag without files, such as selected text, returns false and is left to the base
        // class, which can insert it.
        if (droppedFiles(event->mimeData()).isEmpty())
            return false;
        // An ignored drag event is offered by Qt to the parent widget, which is how it leaves the
        // field. The caller must then skip the base class, which could accept it again.
        event->ignore();
        return true;
    }
};

Composer::Composer(
    ChatViewState *state, const AppServices &services, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_services(services)
    , m_actions(std::move(actions))
{
    setObjectName(u"composer"_s);
    setAttribute(Qt::WA_TranslucentBackground);

    auto *row = new QHBoxLayout(this);
    row->setSpacing(3);
    // The buttons left of the field are kept as one picture over the backdrop, so that its
    // steps do not draw them again; the field is not, as its caret blinks.
    m_buttons = new QWidget(this);
    m_buttons->setObjectName(u"composerButtons"_s);
    auto *buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(row->spacing());

    m_webTool = iconButton(u"webToolButton"_s, m_buttons);
    m_webToolMenu = SymbolMenu::create(this);
    m_webToolMenu->setObjectName(u"webToolMenu"_s);
    m_webTool->setMenu(m_webToolMenu);
    // The rows depend on the chosen service and on which services have a key, so they are built at
    // each opening and not here.
    connect(m_webToolMenu, &QMenu::aboutToShow, this, &Composer::fillWebToolMenu);

    m_promptLibrary = iconButton(u"promptLibraryButton"_s, m_buttons);
    m_promptLibrary->setSymbol(u"text.book.closed"_s);
    m_promptLibrary->setToolTip(L10n::localized(u"Prompt Library"_s));
    connect(m_promptLibrary, &QAbstractButton::clicked, this, &Composer::openPromptBank);

    m_attach = iconButton(u"attachButton"_s, m_buttons);
    m_attach->setSymbol(u"paperclip"_s);
    m_attach->setToolTip(L10n::localized(u"Attach document"_s));
    connect(m_attach, &QAbstractButton::clicked, this, [this] {
        // Just raises a flag in the state; the file dialog itself is not opened from here.
        if (m_state)
            m_state->setShowFileImporter(true);
    });

    m_image = iconButton(u"imageButton"_s, m_buttons);
    m_image->setSymbol(u"photo.badge.plus"_s);
    connect(m_image, &QAbstractButton::clicked, this, &Composer::generateImage);

    m_mic = iconButton(u"micButton"_s, m_buttons);
    connect(m_mic, &QAbstractButton::clicked, this, [this] {
        if (SpeechService *speech = m_services.speech) {
            if (speech->isRecording())
                speech->stopRecording();
            else
                speech->startRecording();
        }
    });

    m_field = new TextField(this);
    m_field->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::body));
    // Lets eventFilter() see the field's focus changes and key presses before the field does,
    // which it needs in order to take Return and the arrow keys away from it.
    m_field->installEventFilter(this);

    m_sendOrStop = new RoundSymbolButton(kSendFrame, 15, this);
    m_sendOrStop->setObjectName(u"sendButton"_s);
    // Never the keyboard's: a key meant for the text would stop the reply once the button turns
    // into Stop. Return sends and Ctrl+. stops.
    m_sendOrStop->setFocusPolicy(Qt::NoFocus);
    // Its fill already tells whether it can send.
    m_sendOrStop->setFadesWhenDisabled(false);
    connect(m_sendOrStop, &QAbstractButton::clicked, this, &Composer::sendOrStop);

    for (QWidget *button : {static_cast<QWidget *>(m_webTool),
             static_cast<QWidget *>(m_promptLibrary), static_cast<QWidget *>(m_attach),
             static_cast<QWidget *>(m_image), static_cast<QWidget *>(m_mic)})
        buttons->addWidget(button);
    new KeptOverBackdrop(m_buttons);
    new KeptOverBackdrop(m_sendOrStop);
    row->addWidget(m_buttons, 0, Qt::AlignBottom);
    // The stretch gives the field the width the buttons leave. Aligning the three parts at the
    // bottom keeps the buttons beside the last line while the field grows upwards.
    row->addWidget(m_field, 1, Qt::AlignBottom);
    row->addWidget(m_sendOrStop, 0, Qt::AlignBottom);

    // Ctrl+Return sends from anywhere in the window, whatever the setting, the streaming state
    // or the input; the send action decides.
    for (const QKeyCombination keys : {Qt::CTRL | Qt::Key_Return, Qt::CTRL | Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(keys), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (m_actions.send)
                m_actions.send();
        });
    }

    // If this makes the state announce the new input, followInput() finds the same text in the
    // field and returns, so the round ends there and the caret stays put.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        if (m_state)
            m_state->setInput(m_field->toPlainText());
    });
    // Lines change with the text and with the width it wraps in.
    connect(m_field->document()->documentLayout(),
        &QAbstractTextDocumentLayout::documentSizeChanged, this, &Composer::fitHeight);
    if (state) {
        connect(state, &ChatViewState::inputChanged, this, [this] {
            followInput();
            refresh();
        });
        connect(state, &ChatViewState::attachmentsChanged, this, &Composer::refresh);
        connect(state, &ChatViewState::importingChanged, this, &Composer::refresh);
        // Never while hidden (behind the key setup): Qt would hand the keyboard to a field
        // nobody sees.
        const auto takeFocus = [this] {
            // The flag is also set by eventFilter() when the field gains focus; the hasFocus()
            // test keeps that from asking for the focus a second time.
            if (m_state && m_state->inputFocused() && !m_field->hasFocus() && m_field->isEnabled()
                && m_field->isVisible())
                m_field->setFocus(Qt::OtherFocusReason);
        };
        connect(state, &ChatViewState::inputFocusedChanged, this, takeFocus);
        connect(state, &ChatViewState::inputFocusRequested, this, takeFocus);
    }
    if (LiveTurn *live = services.live) {
        connect(live, &LiveTurn::streamingChanged, this, &Composer::refresh);
        connect(live, &LiveTurn::busyChanged, this, &Composer::refresh);
    }
    if (WebToolsService *webTools = services.webTools) {
        connect(webTools, &WebToolsService::isSearchingChanged, this, &Composer::refresh);
        connect(webTools, &WebToolsService::keyConfiguredChanged, this, &Composer::refresh);
    }
    if (ImageGenService *imageGen = services.imageGen)
        connect(imageGen, &ImageGenService::isGeneratingChanged, this, &Composer::refresh);
    if (SpeechService *speech = services.speech)
        connect(speech, &SpeechService::isRecordingChanged, this, &Composer::refresh);
    if (ThemeManager *theme = services.themeManager) {
        connect(theme, &ThemeManager::accentChanged, this, &Composer::refresh);
        connect(theme, &ThemeManager::paletteChanged, this, &Composer::refresh);
    }
    // These are the two settings whose values refresh() shows. The one for sending with
    // Ctrl+Return is read at each key press and needs no redraw.
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == SettingsKeys::webToolSelected.name || key == SettingsKeys::imageGenProvider.name)
            refresh();
    });

    // The signals report later changes only, so the starting text, height and look are set once by
    // hand, the text first because the height follows from it.
    followInput();
    fitHeight();
    refresh();
}

Composer::~Composer()
{
    // The bank is a child of the window, not of the composer, yet its callbacks hold a pointer to
    // the composer, so it must not outlive it for long. The pointer is already null if the window
    // deleted the bank first.
    if (m_promptBank)
        m_promptBank->deleteLater();
}

PromptBankView *Composer::promptBank() const
{
    return m_promptBank;
}

QPlainTextEdit *Composer::field() const
{
    return m_field;
}

WebToolKind Composer::chosenWebTool()
{
    return fromRawValue<WebToolKind>(
        UserDefaults::standard().stringValue(SettingsKeys::webToolSelected))
        .value_or(WebToolKind::off);
}

QString Composer::placeholder() const
{
    // Recording comes before the web search, so with both active the field says it is listening.
    if (m_services.speech && m_services.speech->isRecording())
        return u"Listening\u2026"_s;
    if (chosenWebTool() != WebToolKind::off)
        return L10n::localized(u"Search the web + ask\u2026"_s);
    return L10n::localized(u"Ask anything\u2026"_s);
}

bool Composer::isSearching() const
{
    // When the owner supplies this callback its answer is final: the service's own flag is not
    // asked, even if the answer is false.
    if (m_actions.isSearching)
        return m_actions.isSearching();
    return m_services.webTools && m_services.webTools->isSearching();
}

bool Composer::showsStop() const
{
    // A waiting web search is stopped from here too: it holds the message that was sent. An
    // agent between its steps (a tool running, no reply streaming) can be stopped as well.
    return (m_services.live && m_services.live->isBusy()) || isSearching();
}

// Reads and shows, without changing the state or the settings, so any signal may be connected to
// it and calling it once too often does no harm. A new value shown here needs a signal that leads
// here, or it goes stale.
void Composer::refresh()
{
    const QPalette &pal = palette();
    const QColor accent = m_services.themeManager ? m_services.themeManager->accent()
                                                  : pal.color(QPalette::Highlight);
    const QColor accentSecondary
        = m_services.themeManager ? m_services.themeManager->accentSecondary() : accent;
    const bool streaming = m_services.live && m_services.live->isStreaming();
    const bool generating = m_services.imageGen && m_services.imageGen->isGenerating();
    const bool recording = m_services.speech && m_services.speech->isRecording();
    const QString input = m_state ? m_state->input() : QString();
    // This trim differs from the one in generateImage(), which therefore tests its own result for
    // emptiness again.
    const bool blank = TextUtil::trimSpacesAndTabs(input).isEmpty();
    // A picked file still being read is meant for this message: it waits for the file.
    const bool held = blank || (m_state && !m_state->importing().isEmpty());

    // The composer icon: accent symbol on a faint accent circle while active.
    auto look = [&](RoundSymbolButton *button, bool active, const QColor &tint = {}) {
        // A valid tint wins over the active state. While recording, the microphone is thus red on
        // the same faint accent circle the other active buttons have.
        button->setSymbolColor(tint.isValid() ? tint : active ? accent : ViewStyle::secondary(pal));
        button->setFill(active ? QBrush(ViewStyle::faded(accent, 0.15)) : QBrush(Qt::NoBrush));
    };

    const WebToolKind kind = chosenWebTool();
    m_webTool->setSymbol(kind == WebToolKind::off ? u"globe"_s : systemImage(kind));
    m_webTool->setToolTip(
        L10n::localized(kind == WebToolKind::off ? u"Web search"_s : englishName(kind)));
    look(m_webTool, kind != WebToolKind::off);

    // No signal reports the bank coming or going, so openPromptBank() and closePromptBank() call
    // refresh() themselves.
    look(m_promptLibrary, m_promptBank != nullptr);

    look(m_attach, m_state && !m_state->attachments().isEmpty());
    m_attach->setEnabled(!streaming);

    look(m_image, generating);
    m_image->setEnabled(!streaming && !generating && !blank);
    m_image->setToolTip(L10n::localized(u"Generate image"_s) + u" ("_s
        + UserDefaults::standard().stringValue(SettingsKeys::imageGenProvider) + u')');

    m_mic->setSymbol(recording ? u"mic.fill"_s : u"mic"_s);
    m_mic->setToolTip(L10n::localized(recording ? u"Stop recording"_s : u"Voice input"_s));
    look(m_mic, recording, recording ? ViewStyle::red(pal) : QColor());

    // The stop form is tested first and is always enabled: an empty input or a file still being
    // read must not prevent stopping.
    if (showsStop()) {
        const QColor red = ViewStyle::red(pal);
        QLinearGradient gradient(0, 0, 0, 1);
        // In this mode the gradient's coordinates run from 0 to 1 across the shape being filled,
        // whatever its size in pixels: here from top to bottom, for the send form from corner to
        // corner.
        gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
        gradient.setColorAt(0, red.lighter(118));
        gradient.setColorAt(1, red);
        m_sendOrStop->setSymbol(u"stop.fill"_s);
        m_sendOrStop->setFill(gradient);
        m_sendOrStop->setToolTip(L10n::localized(u"Stop"_s));
        m_sendOrStop->setEnabled(true);
    } else {
        m_sendOrStop->setSymbol(u"arrow.up"_s);
        m_sendOrStop->setToolTip(L10n::localized(u"Send"_s));
        m_sendOrStop->setEnabled(!held);
        if (held) {
            m_sendOrStop->setFill(ViewStyle::tertiary(pal));
        } else {
            QLinearGradient gradient(0, 0, 1, 1);
            gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
            gradient.setColorAt(0, accent);
            gradient.setColorAt(1, accentSecondary);
            m_sendOrStop->setFill(gradient);
        }
    }
    m_sendOrStop->setSymbolColor(Qt::white);

    // The field stays editable while a reply streams or a search waits, so the next message can
    // be written meanwhile; the send path keeps it until it can go.
    m_field->setPlaceholderText(placeholder());
    // The card's border and fill also come from the accent and the palette, and paintEvent() picks
    // up their new values.
    update();
}

void Composer::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The buttons hold colours taken from the palette; the theme's own signal may come before
    // the application's palette has changed.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

void Composer::followInput()
{
    const QString text = m_state ? m_state->input() : QString();
    // Setting the text anew would move the caret and clear the undo history, so it must not happen
    // for text the user has just typed.
    if (m_field->toPlainText() == text)
        return;
    m_field->setPlainText(text);
    QTextCursor cursor = m_field->textCursor();
    // Replacing the text puts the caret at the start; a recalled message or an inserted template
    // should be continued at its end.
    cursor.movePosition(QTextCursor::End);
    m_field->setTextCursor(cursor);
}

void Composer::fitHeight()
{
    // For a plain text edit the document's height is counted in lines, wrapped ones included, not
    // in pixels. A count of 3 shows 3 lines; 14 shows 10 and a scroll bar; 0 still shows 1.
    const int needed = int(m_field->document()->size().height());
    const int lines = std::clamp(needed, 1, kMaxLines);
    m_field->setFixedHeight(m_field->heightFor(lines));
    // Past ten lines the field scrolls.
    m_field->setVerticalScrollBarPolicy(
        needed > kMaxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

// With entries a, b, c and no cursor, Up starts from 3 and gives 2, "c". Further steps give "b"
// and "a", and Up at 0 stays at "a". Down from 2 reaches 3, past the newest, which ends browsing
// with an empty input.
std::optional<Composer::Recall> Composer::recall(
    const QStringList &entries, const QString &input, std::optional<int> cursor, int direction)
{
    if (entries.isEmpty())
        return std::nullopt;
    // Typed text that is not a recalled entry belongs to the user (a single space counts).
    if (!input.isEmpty() && !cursor)
        return std::nullopt;
    const qsizetype current = cursor ? *cursor : entries.size();
    const qsizetype next = std::max<qsizetype>(0, current + direction);
    if (next < entries.size())
        return Recall {int(next), entries[next]};
    // Also reached by Down in an empty input while not browsing, and by a cursor left far beyond a
    // list that has become shorter. It is a real answer, so the caller treats the key as used,
    // unlike with nullopt.
    return Recall {std::nullopt, QString()};
}

bool Composer::cycleHistory(int direction)
{
    if (!m_state || !m_services.selection)
        return false;
    const std::optional<ChatConversation> selected = m_services.selection->conversation();
    if (!selected)
        return false;
    QStringList entries;
    // The cursor counts positions in this filtered list of user messages, not in the whole
    // conversation, and the list is built anew at each key press.
    for (const ClaudeChatMessage &m : selected->messages)
        if (m.role == u"user"_s)
            entries.append(m.content);
    const std::optional<Recall> next
        = recall(entries, m_state->input(), m_state->historyCursor(), direction);
    if (!next)
        return false;
    // The cursor is set before the text, so whatever reacts to the new input already finds the
    // position belonging to it.
    m_state->setHistoryCursor(next->cursor);
    m_state->setInput(next->input);
    return true;
}

void Composer::generateImage()
{
    if (!m_state)
        return;
    // Taken before the input is emptied below, as the state then no longer has it. Whether a reply
    // streams or another image is being made is not tested here; the button is disabled for that.
    const QString prompt = TextUtil::trimWhitespaceAndNewlines(m_state->input());
    if (prompt.isEmpty())
        return;
    m_state->setInput(QString());
    // Runs on by itself; the coordinator reports on the live turn.
    ImageGenCoordinator::generate(
        prompt, m_services.store, m_services.selection, m_services.live, m_services.imageGen);
}

void Composer::sendOrStop()
{
    // Asked again at the click rather than remembered from the last refresh(). In the stop form a
    // missing stop action means nothing happens; it does not fall through to sending.
    if (showsStop()) {
        if (m_actions.stop)
            m_actions.stop();
    } else if (m_actions.send) {
        m_actions.send();
    }
}

void Composer::fillWebToolMenu()
{
    // The menu is filled at each opening, so rows from the last time would pile up without this.
    m_webToolMenu->clear();
    const WebToolKind chosen = chosenWebTool();
    auto choose = [](WebToolKind kind) {
        // Storing the setting is enough: the change signal of UserDefaults leads to refresh(),
        // which gives the button its new symbol and colour.
        UserDefaults::standard().setValue(SettingsKeys::webToolSelected, rawValue(kind));
    };
    SymbolMenu::Row off {systemImage(WebToolKind::off)};
    if (chosen == WebToolKind::off)
        off.trailingSymbol = u"checkmark"_s;
    connect(SymbolMenu::addRow(m_webToolMenu, L10n::localized(englishName(WebToolKind::off)), off),
        &QAction::triggered, this, [choose] { choose(WebToolKind::off); });
    m_webToolMenu->addSeparator();
    // The check mark takes precedence, so a chosen service without a key shows the check mark and
    // not the struck-out key. A service without a key can still be picked. With no web tools
    // service, the unchosen rows are marked as lacking one.
    for (const WebToolKind kind : WebToolsService::tools()) {
        SymbolMenu::Row row {systemImage(kind)};
        if (kind == chosen)
            row.trailingSymbol = u"checkmark"_s;
        else if (!m_services.webTools || !m_services.webTools->hasKey(kind))
            row.trailingSymbol = u"key.slash"_s;
        connect(SymbolMenu::addRow(m_webToolMenu, L10n::localized(englishName(kind)), row),
            &QAction::triggered, this, [choose, kind] { choose(kind); });
    }
}

void Composer::openPromptBank()
{
    // One bank at a time: a second click while it is open does nothing.
    if (m_promptBank)
        return;
    m_promptBank = new PromptBankView(
        m_services.prompts, m_services.themeManager,
        [this](const QString &text) { insertTemplate(text); }, [this] { closePromptBank(); },
        window());
    m_promptBank->setObjectName(u"promptBank"_s);
    m_promptBank->open();
    refresh();
}

void Composer::closePromptBank()
{
    if (PromptBankView *bank = m_promptBank) {
        // Cleared before the bank is closed: should accept() lead back here through the close
        // callback, that inner call finds no bank and merely refreshes.
        m_promptBank = nullptr;
        if (bank->isVisible())
            bank->accept();
        // Deleted later, not at once, because this often runs from one of the bank's own
        // callbacks, and the bank must still exist when that returns.
        bank->deleteLater();
    }
    refresh();
}

void Composer::insertTemplate(const QString &text)
{
    // The template goes in front of what was typed, nothing between them.
    if (m_state)
        m_state->setInput(text + m_state->input());
    // The bank goes before the focus is set, so that its closing cannot take the keyboard away
    // from the field afterwards.
    closePromptBank();
    if (m_state)
        m_state->setInputFocused(true);
    // Called directly as well, since there may be no state, or its flag may already be true and so
    // have no change to report.
    m_field->setFocus(Qt::OtherFocusReason);
}

bool Composer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_field)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn:
        if (m_state)
            m_state->setInputFocused(true);
        // The card's border colour depends on the focus, so it has to be painted again; the same
        // holds when the focus leaves.
        update();
        break;
    case QEvent::FocusOut:
        if (m_state)
            m_state->setInputFocused(false);
        update();
        break;
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        // Keypad Enter carries this modifier, as do the arrow keys on macOS; without dropping it
        // they would not count as plain keys.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            const bool ctrlOnly
                = UserDefaults::standard().boolValue(SettingsKeys::submitWithCommandEnter);
            // With the setting off, Return and Ctrl+Return both send; with it on, only Ctrl+Return
            // does. The key is swallowed even if there is no send action, so no line break slips
            // into the text.
            if (mods == Qt::ControlModifier || (mods == Qt::NoModifier && !ctrlOnly)) {
                if (m_actions.send)
                    m_actions.send();
                return true;
            }
            // Return does nothing when only Ctrl+Return sends; Shift+Return breaks the line.
            if (mods == Qt::NoModifier)
                return true;
            break;
        }
        // A held key is left to the field, so its repeats move the caret instead of racing through
        // the history.
        if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && mods == Qt::NoModifier
            && !key->isAutoRepeat()) {
            // When recall declines, for example because the user has typed something, the key goes
            // on to the field and moves the caret between lines.
            if (cycleHistory(key->key() == Qt::Key_Up ? -1 : 1))
                return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

int Composer::cardInset(int width)
{
    // A width of 1000 gives 120 / 2 + 22 = 82; a width of 600 is below the maximum and gives 0 +
    // 22 = 22.
    return (width - std::min(width, kMaxWidth)) / 2 + kSideInset;
}

QRect Composer::cardRect() const
{
    const int left = cardInset(width());
    // A composer 40 wide would give 40 - 44 = -4. The floor of 0 makes the rectangle empty, and
    // paintEvent() then draws nothing.
    return QRect(left, kTopInset, std::max(0, width() - 2 * left),
        std::max(0, height() - kTopInset - kBottomInset));
}

void Composer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QRect card = cardRect();
    // QRect::right() is the last column inside the rectangle, hence the - 1. At a width of 1000
    // the card spans 82 to 917, and both margins come to 89, 7 inside the card's edges.
    layout()->setContentsMargins(
        card.left() + 7, kTopInset, width() - card.right() - 1 + 7, kBottomInset + kButtonBottom);
}

// Collects whatever the card's look depends on. Anything new that paintCard() draws from must be
// added to Card too, or the picture would not be renewed when it changes.
Composer::Card Composer::card() const
{
    const QColor accent = m_services.themeManager ? m_services.themeManager->accent()
                                                  : palette().color(QPalette::Highlight);
    const QColor border = m_field->hasFocus() ? ViewStyle::faded(accent, 0.5)
                                              : QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.2f);
    return {
        cardRect().size(), devicePixelRatioF(), ViewStyle::ultraThinMaterial(palette()), border};
}

void Composer::paintCard(QPainter &painter, const Card &card, QPointF at)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(at, QSizeF(card.size)).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(area, kCornerRadius, kCornerRadius);
    painter.fillPath(shape, card.fill);
    painter.setPen(QPen(card.border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

const QImage &Composer::cardPicture()
{
    const Card now = card();
    // Compared by value, so no caller has to mark the picture as outdated: a resize, a move to a
    // screen of another scale, a focus change or a new theme shows up as a difference here.
    if (m_cardPicture.isNull() || !(m_card == now)) {
        m_card = now;
        // The picture is sized in device pixels, so 836 by 60 at a ratio of 2 makes 1672 by 120.
        // The ratio set on it next lets paintCard() go on using the widget's units.
        const QSize pixels = (QSizeF(now.size) * now.ratio).toSize();
        m_cardPicture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_cardPicture.setDevicePixelRatio(now.ratio);
        // A new QImage holds undefined pixels, and those outside the rounded corners are never
        // painted over, so they must be cleared first.
        m_cardPicture.fill(Qt::transparent);
        QPainter painter(&m_cardPicture);
        paintCard(painter, now, QPointF(0, 0));
        ++m_cardsDrawn;
    }
    return m_cardPicture;
}

void Composer::paintEvent(QPaintEvent *)
{
    const QRect area = cardRect();
    if (area.isEmpty())
        return;
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    // The card is drawn once and copied at each step of the backdrop beneath, where its pixels
    // meet the screen's; at a fractional scale they do not, and it is drawn in place.
    if (ratio != std::round(ratio)) {
        paintCard(painter, card(), area.topLeft());
        return;
    }
    const QImage &picture = cardPicture();
    // In bands: a picture of more than about a hundred lines is handed to the raster
    // engine's threads, which costs more than the copy.
    for (int y = 0; y < picture.height(); y += ViewStyle::kUnsplitLines) {
        // The last band takes just the lines that are left. Source rows are device pixels and the
        // target is in widget units, so at a ratio of 2 row y lands y / 2 below the card's top.
        const int lines = std::min(ViewStyle::kUnsplitLines, picture.height() - y);
        painter.drawImage(QRectF(area.left(), area.top() + y / ratio, area.width(), lines / ratio),
            picture, QRectF(0, y, picture.width(), lines));
    }
}

int Composer::placeholderLayouts() const
{
    return m_field->placeholderLayouts();
}
