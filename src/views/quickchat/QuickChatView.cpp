/*
 * Lays out the quick-chat panel's content and connects it to the client that fetches answers.
 * Return in the input runs ask(), which interprets the text and either opens the settings or sends
 * the question to the provider and model given by target(). The client then reports back through
 * its signals, and showAnswer() and followRunning() rebuild the display from the client's current
 * state instead of keeping a copy. Hiding and pasting go through the controller, which may be
 * absent; colours come from the theme, or from the palette without one.
 */
#include "views/quickchat/QuickChatView.h"

#include "core/L10n.h"
#include "models/AIProviderCatalog.h"
#include "services/quickchat/QuickChatClient.h"
#include "services/quickchat/QuickChatTriggers.h"
#include "services/store/ConversationSelection.h"
#include "theme/ThemeManager.h"
#include "views/quickchat/QuickChatController.h"
#include "views/widgets/Icons.h"
#include "views/widgets/SymbolButton.h"
#include "views/widgets/ViewStyle.h"
#include "views/widgets/markdown/MarkdownText.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int kSpacing = 10;
constexpr int kPadding = 14;
constexpr int kRowPadding = 12;
constexpr int kRowRadius = 12;
constexpr int kSymbolSize = 20;
constexpr int kHintTop = 40;
constexpr qreal kAnswerFontSize = 13;

//! The symbol filled with a gradient from `from` (top left) to `to` (bottom right).
QPixmap gradientSymbol(
    const QString &name, int size, qreal ratio, const QColor &from, const QColor &to)
{
    // The black symbol serves only as a mask: SourceIn keeps its alpha and replaces its colour
    // with the gradient. At size 20 and ratio 2 the pixmap has 40 pixels a side, and because the
    // ratio is set before the painter starts, the fill is still given as 20 by 20.
    QPixmap pixmap = Icons::pixmap(name, int(size * ratio), Qt::black);
    pixmap.setDevicePixelRatio(ratio);
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    QLinearGradient gradient(0, 0, size, size);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(QRectF(0, 0, size, size), gradient);
    return pixmap;
}

} // namespace

QuickChatView::QuickChatView(QuickChatController *controller, ConversationSelection *selection,
    ThemeManager *theme, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_selection(selection)
    , m_theme(theme)
    , m_client(new QuickChatClient(this))
{
    setObjectName(u"quickChatView"_s);
    setFixedSize(kWidth, kHeight);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);

    // The question row.
    auto *row = new RoundedPanel(
        [](const QPalette &palette) {
            return ViewStyle::faded(ViewStyle::quaternary(palette), 0.4);
        },
        kRowRadius);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(kRowPadding, kRowPadding, kRowPadding, kRowPadding);
    rowLayout->setSpacing(8);
    m_sparkles = new QLabel;
    m_sparkles->setFixedSize(kSymbolSize, kSymbolSize);
    rowLayout->addWidget(m_sparkles);
    m_input = new QLineEdit;
    m_input->setObjectName(u"quickChatInput"_s);
    m_input->setPlaceholderText(L10n::localized(u"Quick question\u2026"_s));
    m_input->setFrame(false);
    m_input->setAttribute(Qt::WA_MacShowFocusRect, false);
    ViewStyle::setStyleSheet(m_input, u"QLineEdit { background: transparent; }"_s);
    m_input->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::title3));
    connect(m_input, &QLineEdit::returnPressed, this, &QuickChatView::ask);
    rowLayout->addWidget(m_input, 1);
    m_stop = new SymbolButton(
        u"stop.circle.fill"_s, kSymbolSize, [](const QPalette &p) { return ViewStyle::red(p); });
    m_stop->setObjectName(u"quickChatStop"_s);
    m_stop->setToolTip(L10n::localized(u"Stop"_s));
    m_stop->hide();
    // Goes straight to the client; the button disappears again when runningChanged reaches
    // followRunning().
    connect(m_stop, &QAbstractButton::clicked, m_client, &QuickChatClient::stop);
    rowLayout->addWidget(m_stop);
    column->addWidget(row);

    // The answer area: the answer, or the hint while there is none.
    m_answer = new MarkdownText;
    m_answer->setObjectName(u"quickChatAnswer"_s);
    m_answer->setFontSize(kAnswerFontSize);
    m_answer->setContentsMargins(4, 4, 4, 4);
    auto *hintPage = new QWidget;
    auto *hintLayout = new QVBoxLayout(hintPage);
    hintLayout->setContentsMargins(0, kHintTop, 0, 0);
    m_hint = new QLabel(L10n::localized(
        u"Ask anything \u2014 the answer appears here.\n\u23CE send \u00B7 Esc close"_s));
    m_hint->setObjectName(u"quickChatHint"_s);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setAlignment(Qt::AlignHCenter);
    m_hint->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::caption));
    hintLayout->addWidget(m_hint);
    hintLayout->addStretch(1);
    m_answerStack = new QStackedWidget;
    // The order of the pages matters: showAnswer() selects the hint as index 0 and the answer as
    // index 1.
    m_answerStack->addWidget(hintPage);
    QScrollArea *scroll = ViewStyle::verticalScroll(m_answer);
    // A bar that is always there keeps the width left for the text constant, so a growing answer
    // does not rewrap when it first overflows.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_answerStack->addWidget(scroll);
    column->addWidget(m_answerStack, 1);

    // The footer.
    auto *footer = new QHBoxLayout;
    footer->setSpacing(8);
    m_model = new QLabel;
    m_model->setObjectName(u"quickChatModel"_s);
    // Without this, QLabel guesses the format and could render a model name containing tags as
    // rich text.
    m_model->setTextFormat(Qt::PlainText);
    m_model->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::caption2));
    footer->addWidget(m_model);
    footer->addStretch(1);
    m_notice = new QLabel;
    m_notice->setObjectName(u"quickChatNotice"_s);
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::caption2));
    m_notice->hide();
    footer->addWidget(m_notice);
    m_copy = new QPushButton(L10n::localized(u"Copy"_s));
    m_copy->setObjectName(u"quickChatCopy"_s);
    // Reads the answer at the moment of the click and copies the client's text, not the rendered
    // form.
    connect(m_copy, &QPushButton::clicked, this,
        [this] { QGuiApplication::clipboard()->setText(m_client->answer()); });
    footer->addWidget(m_copy);
    m_paste = new QPushButton(L10n::localized(u"Paste into app"_s));
    m_paste->setObjectName(u"quickChatPaste"_s);
    connect(m_paste, &QPushButton::clicked, this, [this] {
        if (m_controller)
            m_controller->pasteIntoPreviousApp(m_client->answer());
    });
    footer->addWidget(m_paste);
    column->addLayout(footer);

    connect(m_client, &QuickChatClient::answerChanged, this, &QuickChatView::showAnswer);
    connect(m_client, &QuickChatClient::runningChanged, this, &QuickChatView::followRunning);
    if (theme)
        connect(theme, &ThemeManager::accentChanged, this, &QuickChatView::followTheme);
    // The signals report only later changes, so the first state is set by hand. This has to come
    // after the widgets are built, as these methods use them.
    followTheme();
    showAnswer();
    m_model->setText(modelLabel());
}

// The shown conversation decides; without one, the first model the catalog lists for the fallback
// provider is used, or an empty model name if it lists none.
QuickChatView::Target QuickChatView::target() const
{
    if (const std::optional<ChatConversation> c
        = m_selection ? m_selection->conversation() : std::nullopt)
        return {c->provider, c->model};
    const AIProviderSpec spec = AIProviderCatalog::provider(u"anthropic");
    return {u"anthropic"_s, spec.models.isEmpty() ? QString() : spec.models.first().id};
}

QString QuickChatView::modelLabel() const
{
    const Target t = target();
    return AIProviderCatalog::provider(t.providerID).name + u" \u00B7 "_s + t.model;
}

void QuickChatView::ask()
{
    // Return is ignored while an answer is running, so a second question cannot start over the
    // first; the typed text stays in the input.
    if (m_client->isRunning())
        return;
    const QuickChatTriggers::Outcome outcome = QuickChatTriggers::interpret(m_input->text(),
        QuickChatTriggers::Triggers::fromSettings(), &QuickChatTriggers::readPromptFile);
    switch (outcome.kind) {
    case QuickChatTriggers::Outcome::Kind::nothing:
        return;
    case QuickChatTriggers::Outcome::Kind::openSettings:
        // The input held a command, not a question, so it is removed and does not greet the user
        // at the next show.
        m_input->clear();
        if (m_controller) {
            // Hidden before the signal goes out, because the panel stays on top of other windows
            // and could cover the settings.
            m_controller->hide();
            Q_EMIT m_controller->settingsRequested();
        }
        return;
    case QuickChatTriggers::Outcome::Kind::ask:
        break;
    }
    // Reached only when a question is really sent, so empty input leaves an earlier notice
    // standing.
    setNotice({});
    const Target t = target();
    // The selection may have changed since the panel was shown, so the label is renewed along with
    // the target the question goes to.
    m_model->setText(modelLabel());
    m_client->ask(t.providerID, t.model, outcome.question);
}

void QuickChatView::setNotice(const QString &text)
{
    m_notice->setText(text);
    // An empty text hides the label, which is how callers clear a notice.
    m_notice->setVisible(!text.isEmpty());
}

// Derives the whole answer area from two facts, the text and whether the client is running. No
// text and idle shows the hint; no text but running shows the answer page with an ellipsis; text
// is shown in either case. Copy and Paste depend on the text alone, so a partial answer can
// already be used.
void QuickChatView::showAnswer()
{
    const QString answer = m_client->answer();
    const bool shown = !answer.isEmpty() || m_client->isRunning();
    m_answerStack->setCurrentIndex(shown ? 1 : 0);
    m_answer->setMarkdown(answer.isEmpty() && shown ? u"\u2026"_s : answer);
    m_copy->setEnabled(!answer.isEmpty());
    m_paste->setEnabled(!answer.isEmpty());
}

void QuickChatView::followRunning()
{
    m_stop->setVisible(m_client->isRunning());
    // Needed even when the text has not changed: a request stopped before its first word has to go
    // from the ellipsis back to the hint.
    showAnswer();
}

void QuickChatView::followTheme()
{
    // A palette change can reach changeEvent() while the constructor is still at work. m_paste is
    // the last created of the widgets used below, so once it is set the others exist too.
    if (!m_paste)
        return;
    const QColor accent = m_theme ? m_theme->accent() : palette().color(QPalette::Highlight);
    // Without a theme both ends of the gradient are the highlight colour, which leaves the symbol
    // in one flat colour.
    const QColor second = m_theme ? m_theme->accentSecondary() : accent;
    // The colours are baked into the pixmap, so it has to be drawn anew whenever they change.
    m_sparkles->setPixmap(
        gradientSymbol(u"sparkles"_s, kSymbolSize, devicePixelRatioF(), accent, second));
    ViewStyle::makeProminent(m_paste, accent);
    const QColor secondary = ViewStyle::secondary(palette());
    for (QLabel *label : {m_hint, m_model, m_notice}) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, secondary);
        label->setPalette(p);
    }
}

void QuickChatView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // No signal of the selection is connected here, so a conversation switched while the panel was
    // hidden shows up in the label only through this call.
    m_model->setText(modelLabel());
    m_input->setFocus();
    // The last question stays for a look; typing a new one replaces it.
    m_input->selectAll();
}

void QuickChatView::keyPressEvent(QKeyEvent *event)
{
    // Reaches here from whichever control had the keyboard and did not want the key.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_controller) {
        m_controller->hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void QuickChatView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // followTheme() sets the palettes of the labels, not of this widget, so handling the event
    // does not raise it here again.
    if (event->type() == QEvent::PaletteChange)
        followTheme();
}
