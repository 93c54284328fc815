/*
 * Puts a pending tool call to the user and hands the answer to its respond function. The buttons
 * and the Return, Enter and Escape keys all end in answer(), which ignores a question that is
 * already answered. Answering does not close the sheet by itself: setApproval puts the next
 * question into the same widgets, and dismiss closes it. An event filter on the buttons and the
 * arguments view brings keys to answerByKey first, and two sets of keys stop one held down from
 * answering the question that follows.
 */
#include "views/widgets/ToolApprovalSheet.h"

#include "views/widgets/Icons.h"
#include "views/widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

//! The round orange badge with the tool symbol.
class ToolBadge : public QWidget {
public:
    explicit ToolBadge(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(52, 52);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, QColor(0xFF, 0xB3, 0x40));
        gradient.setColorAt(1, QColor(0xF5, 0x7C, 0x00));
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawEllipse(rect());
        const QPixmap icon = Icons::pixmap(u"wrench.and.screwdriver.fill"_s, 24, Qt::white);
        // Centred by logical size: at a device pixel ratio of 2, a 24-wide icon holds 48 pixels,
        // and its raw width would push it off centre.
        const QSizeF size = icon.deviceIndependentSize();
        p.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), icon);
    }
};

// `parent` supplies the font here; the layout that the label is added to makes it a child of the
// sheet.
QLabel *captionLabel(const QString &text, QWidget *parent)
{
    return ViewStyle::plainLabel(text,
        ViewStyle::font(parent->font(), ViewStyle::TextStyle::caption, QFont::DemiBold),
        ViewStyle::secondary);
}

//! The fixed-pitch font at `points` of the 13-point body text of `base`.
QFont monospaced(const QFont &base, double points, QFont::Weight weight = QFont::Normal)
{
    QFont f = ViewStyle::monospaceFont();
    // A font sized in pixels reports a point size of -1, hence the fallback. From a base of 10,
    // `points` of 12 gives 10 * 12 / 13, about 9.2.
    const double basePoints = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    f.setPointSizeF(basePoints * points / 13.0);
    f.setWeight(weight);
    return f;
}

} // namespace

ToolApprovalSheet::ToolApprovalSheet(
    const PendingToolApproval &approval, const Accent &colors, QWidget *parent)
    : QDialog(parent)
    , m_approval(approval)
    , m_accent(colors)
{
    setObjectName(u"toolApprovalSheet"_s);
    setWindowModality(Qt::WindowModal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(16);
    // The sheet follows its content and cannot be resized by hand, so fitArguments changes the
    // sheet's height by changing that of the view.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    layout->addWidget(new ToolBadge(this), 0, Qt::AlignHCenter);

    auto *title = new QLabel(u"The agent wants to run a tool"_s, this);
    title->setFont(ViewStyle::font(font(), ViewStyle::TextStyle::headline));
    layout->addWidget(title, 0, Qt::AlignHCenter);

    auto *details = new QVBoxLayout;
    details->setSpacing(8);
    auto *toolRow = new QHBoxLayout;
    toolRow->setSpacing(8);
    toolRow->addWidget(captionLabel(u"Tool"_s, this));
    m_tool = new QLabel(this);
    // Without this, QLabel would guess the format and might render a tool name containing tags as
    // rich text.
    m_tool->setTextFormat(Qt::PlainText);
    m_tool->setFont(monospaced(font(), 12, QFont::DemiBold));
    m_tool->setTextInteractionFlags(Qt::TextSelectableByMouse);
    toolRow->addWidget(m_tool, 1);
    details->addLayout(toolRow);
    details->addWidget(captionLabel(u"Arguments"_s, this));

    m_arguments = new QPlainTextEdit(this);
    m_arguments->setObjectName(u"toolArguments"_s);
    m_arguments->setReadOnly(true);
    m_arguments->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_arguments->setFont(monospaced(font(), 11));
    m_arguments->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_arguments->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_arguments->setFrameShape(QFrame::NoFrame);
    m_arguments->document()->setDocumentMargin(8);
    m_arguments->installEventFilter(this);
    // The sheet's width comes from its widest part; the layout fixes the size to its hint.
    m_arguments->setFixedWidth(kWidth - 2 * kMargin);
    details->addWidget(m_arguments);
    layout->addLayout(details);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch();
    m_deny = new QPushButton(u"Deny"_s, this);
    // In a dialog an auto-default button becomes the default while it has the focus; turned off
    // here, Allow stays the default.
    m_deny->setAutoDefault(false);
    m_deny->installEventFilter(this);
    m_allow = new QPushButton(u"Allow"_s, this);
    m_allow->setDefault(true);
    m_allow->installEventFilter(this);
    buttons->addWidget(m_deny);
    buttons->addWidget(m_allow);
    buttons->addStretch();
    layout->addLayout(buttons);

    connect(m_deny, &QPushButton::clicked, this, [this] { answer(false); });
    connect(m_allow, &QPushButton::clicked, this, [this] { answer(true); });
    // These two calls come last because they style and fill the widgets created above.
    followTheme();
    setApproval(approval);
}

void ToolApprovalSheet::setApproval(const PendingToolApproval &approval)
{
    m_approval = approval;
    // Keys that are down now belong to an earlier moment and must be released before they can
    // answer this question.
    m_keysHeldOver = m_keysDown;
    // The title bar asks the question; without a title the window manager shows the program.
    setWindowTitle(u"Allow \u201C%1\u201D?"_s.arg(approval.toolName));
    m_tool->setText(approval.toolName);
    m_arguments->setPlainText(approval.argumentsPretty);
    // answer() leaves both buttons disabled, and a disabled button could not take the focus set
    // below.
    m_deny->setEnabled(true);
    m_allow->setEnabled(true);
    m_allow->setFocus();
    fitArguments();
}

void ToolApprovalSheet::fitArguments()
{
    // As tall as the text, up to the limit; longer arguments scroll inside.
    const int width = kWidth - 2 * kMargin;
    // A separate document with the view's font and margin gives the height before the view itself
    // has been laid out.
    QTextDocument probe;
    probe.setDefaultFont(m_arguments->font());
    probe.setDocumentMargin(8);
    probe.setPlainText(m_approval.argumentsPretty);
    // Wraps as if the scroll bar were showing, at 440 - 44 = 396 less its width, so the estimate
    // also holds once the bar takes its space.
    probe.setTextWidth(width - m_arguments->verticalScrollBar()->sizeHint().width());
    const int wanted = int(std::ceil(probe.size().height())) + 2;
    // Empty arguments still get a box 36 high; a text that needs 300 gets 180 and scrolls.
    m_arguments->setFixedHeight(std::clamp(wanted, 36, kArgumentsMaxHeight));
}

void ToolApprovalSheet::setAccent(const Accent &accent)
{
    m_accent = accent;
    followTheme();
}

void ToolApprovalSheet::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // The button's accent and the view's fill are computed from the palette, so they have to be
    // computed again when it changes.
    if (event->type() == QEvent::PaletteChange)
        followTheme();
}

void ToolApprovalSheet::followTheme()
{
    ViewStyle::makeProminent(m_allow, m_accent.primaryOn(palette()));
    // The quaternary fill at 40 %.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    QColor fill(116, 116, 128);
    // Gives an alpha of 0.072 on a dark window and 0.032 on a light one.
    fill.setAlphaF((dark ? 0.18 : 0.08) * 0.4);
    // The selector names the view, so its scroll bars do not inherit the background. It must match
    // the object name set in the constructor.
    m_arguments->setStyleSheet(
        u"QPlainTextEdit#toolArguments { background: %1; border-radius: 8px; }"_s.arg(
            ViewStyle::cssColor(fill)));
}

void ToolApprovalSheet::answer(bool allow)
{
    if (m_approval.isAnswered())
        return;
    m_deny->setEnabled(false);
    m_allow->setEnabled(false);
    // The answer may clear the service's question and so close this sheet: keep a copy.
    const PendingToolApproval approval = m_approval;
    approval.respond(allow);
}

void ToolApprovalSheet::dismiss()
{
    // done() does not pass through reject(), which is empty here. The result is Accepted even for
    // a denied or withdrawn question, so it tells a caller nothing about the answer.
    done(QDialog::Accepted);
}

// QDialog sends the close button here too and ignores the close event while the dialog stays
// visible, so doing nothing keeps the sheet open. Calling the base would hide it with the question
// unanswered.
void ToolApprovalSheet::reject()
{
}

void ToolApprovalSheet::keyPressEvent(QKeyEvent *event)
{
    if (!answerByKey(event))
        QDialog::keyPressEvent(event);
}

void ToolApprovalSheet::keyReleaseEvent(QKeyEvent *event)
{
    // Releases need the same path as presses: a missed one would leave the key in the sets and
    // block it for later questions.
    if (!answerByKey(event))
        QDialog::keyReleaseEvent(event);
}

bool ToolApprovalSheet::eventFilter(QObject *watched, QEvent *event)
{
    // The buttons answer Return themselves (on every repeat, and Allow even while Deny has the
    // focus, through the dialog), and the arguments view swallows it: the sheet decides first.
    if ((watched == m_allow || watched == m_deny || watched == m_arguments)
        && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        if (answerByKey(static_cast<QKeyEvent *>(event)))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool ToolApprovalSheet::answerByKey(QKeyEvent *event)
{
    const int key = event->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape)
        return false;
    if (event->type() == QEvent::KeyRelease) {
        // A key held down can produce repeated releases as well as presses; counting those would
        // empty the sets while the key is still down.
        if (!event->isAutoRepeat()) {
            m_keysDown.remove(key);
            m_keysHeldOver.remove(key);
        }
        return true;
    }
    // Only a key that went down while this question was shown answers it: never its repeats,
    // nor a key held since before (the one that answered the previous question, say).
    if (event->isAutoRepeat() || m_keysHeldOver.contains(key))
        return true;
    // Recorded before answering, because the answer may lead straight to setApproval, which copies
    // this set into m_keysHeldOver.
    m_keysDown.insert(key);
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // The Enter key of the keypad carries KeypadModifier and counts as plain. Return with Shift or
    // Ctrl is swallowed without answering.
    if (modifiers != Qt::NoModifier && modifiers != Qt::KeypadModifier)
        return true;
    // With the arguments view focused, Return still allows; Deny has to hold the focus to change
    // that.
    if (key == Qt::Key_Escape)
        answer(false);
    else
        answer(focusWidget() != m_deny);
    return true;
}
