/*
 * Runs the quick-chat panel from outside: it takes the global hot key, shows and hides the panel,
 * and carries an answer back to the window that was in front before. show() remembers that window
 * in m_previous, and pasteIntoPreviousApp() later brings it forward and hands over to tryPaste(),
 * which polls on a timer until the window is in front, gone or too late. A failed paste ends in
 * pasteFailed(), which reopens the panel with a notice. m_pasteSerial ties each pending timer to
 * its paste, so a newer paste silences the older one.
 */
#include "views/quickchat/QuickChatController.h"

#include "core/L10n.h"
#include "core/SettingsKeys.h"
#include "services/store/ConversationSelection.h"
#include "theme/ThemeManager.h"
#include "views/quickchat/QuickChatPanel.h"
#include "views/quickchat/QuickChatView.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The gap between looks at the front window after the first wait. With kPasteDelayMs at 250 and
// kPasteGiveUpMs at 2000, the looks count as 250, 300 and so on up to 2000, where the paste is
// given up.
constexpr int kPastePollMs = 50;

// Strips spaces and tabs only. The checks on begin and end stop a piece made of blanks from
// running past itself; it comes back empty.
QString lowerTrimmed(QStringView piece)
{
    qsizetype begin = 0;
    qsizetype end = piece.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(piece.at(begin)))
        ++begin;
    while (end > begin && blank(piece.at(end - 1)))
        --end;
    return piece.sliced(begin, end - begin).toString().toLower();
}

QString goneNotice()
{
    return L10n::localized(
        u"The window you came from is gone \u2014 the answer is on the clipboard."_s);
}

bool hotKeySwitchedOn()
{
    const QJsonValue enabled
        = UserDefaults::standard().value(SettingsKeys::inlineHotkeyEnabled.name);
    // Only a stored false switches the hot key off; a missing value or one of another type counts
    // as on.
    return !(enabled.isBool() && !enabled.toBool());
}

//! The stored key and mask as a hot key; the defaults stand in for a missing value, one of
//! another type and a mask below 1. Nothing for values that are not whole numbers, a key the
//! table lacks or a mask without a modifier.
std::optional<HotKeyTable::X11HotKey> storedHotKey()
{
    const UserDefaults &defaults = UserDefaults::standard();
    const double keyCode = defaults.doubleValue(SettingsKeys::inlineHotkeyKeyCode);
    double modifiers = defaults.doubleValue(SettingsKeys::inlineHotkeyModifiers);
    if (modifiers < 1)
        modifiers = SettingsKeys::inlineHotkeyModifiers.fallback.toDouble();
    // The casts below would silently drop a fraction, turning 49.5 into key 49, so such values are
    // turned down first.
    if (keyCode != std::floor(keyCode) || modifiers != std::floor(modifiers)
        || modifiers > 0xFFFFFFFF)
        return std::nullopt;
    return HotKeyTable::x11HotKey(qint64(keyCode), qint64(modifiers));
}

} // namespace

QuickChatController::QuickChatController(std::unique_ptr<DesktopSession> session, QObject *parent)
    : QObject(parent)
    , m_session(std::move(session))
{
    connect(m_session.get(), &DesktopSession::hotKeyPressed, this, &QuickChatController::toggle);
    // The panel is a window: it goes while the application can still take windows down.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        // Set to null so that the destructor's delete does nothing and later calls see that there
        // is no panel.
        delete m_panel;
        m_panel = nullptr;
    });
}

QuickChatController::~QuickChatController()
{
    // Gone with the application object, the windows have gone before: the panel is not touched.
    if (QCoreApplication::instance())
        delete m_panel;
}

QuickChatController &QuickChatController::shared()
{
    // The QPointer clears itself when the application object deletes its child, so a stale
    // controller is never handed out.
    static QPointer<QuickChatController> instance;
    if (!instance)
        instance = new QuickChatController(DesktopSession::create(), qApp);
    return *instance;
}

void QuickChatController::setSelection(ConversationSelection *selection)
{
    m_selection = selection;
}

void QuickChatController::setTheme(ThemeManager *theme)
{
    m_theme = theme;
}

void QuickChatController::registerHotKey()
{
    m_session->releaseHotKey();
    // Cleared before the branches, so a hot key that is off or unusable leaves no key behind. It
    // is filled in before the grab is tried, so a refused key can still be shown in the settings.
    m_chosenHotKey = {};
    const std::optional<HotKeyTable::X11HotKey> hotKey = storedHotKey();
    if (!hotKeySwitchedOn()) {
        m_hotKeyState = HotKeyState::off;
    } else if (!hotKey) {
        m_hotKeyState = HotKeyState::unusable;
    } else {
        m_chosenHotKey = HotKeyTable::keySequence(*hotKey);
        if (!m_session->isAvailable())
            m_hotKeyState = HotKeyState::noDesktop;
        else
            m_hotKeyState
                = m_session->grabHotKey(*hotKey) ? HotKeyState::held : HotKeyState::refused;
    }
    Q_EMIT hotKeyChanged();
}

QKeySequence QuickChatController::chosenHotKey() const
{
    // Until the first registration m_chosenHotKey is empty, so the stored settings are read
    // directly instead.
    if (m_hotKeyState != HotKeyState::notRegistered)
        return m_chosenHotKey;
    const std::optional<HotKeyTable::X11HotKey> hotKey = storedHotKey();
    return hotKeySwitchedOn() && hotKey ? HotKeyTable::keySequence(*hotKey) : QKeySequence();
}

QKeySequence QuickChatController::menuShortcut() const
{
    switch (m_hotKeyState) {
    case HotKeyState::notRegistered:
    case HotKeyState::held:
    case HotKeyState::noDesktop:
        return chosenHotKey();
    case HotKeyState::off:
    case HotKeyState::refused:
    case HotKeyState::unusable:
        break;
    }
    return {};
}

void QuickChatController::toggle()
{
    if (m_visible)
        hide();
    else
        show();
}

void QuickChatController::show()
{
    // With one of our own windows in front, or none known, m_previous keeps its earlier value and
    // stays the paste target. The exclusion check comes before the assignment, so an excluded
    // window does not become one.
    if (const std::optional<DesktopWindow> front = m_session->activeWindow();
        front && !front->ours) {
        const QStringList fragments = excludedFragments(
            UserDefaults::standard().stringValue(SettingsKeys::inlineExcludedApps));
        if (isExcluded(*front, fragments))
            return;
        m_previous = front;
    }
    if (!m_selection || !m_theme)
        return;
    // Cleared here rather than in showPanel(), because pasteFailed() also goes through showPanel()
    // to present its notice.
    if (m_panel)
        m_panel->view()->setNotice({});
    showPanel();
}

void QuickChatController::showPanel()
{
    if (!m_panel) {
        m_panel = new QuickChatPanel(new QuickChatView(this, m_selection, m_theme));
        // Keeps m_visible right when the panel leaves the screen without hide() being called, for
        // instance through the window manager.
        connect(m_panel, &QuickChatPanel::hidden, this, [this] { setVisible(false); });
    }
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = m_panel->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_panel->move(frame.topLeft());
    }
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
    // The native window exists only once the panel has been shown, so this has to follow show().
    if (QWindow *window = m_panel->windowHandle()) {
        m_session->keepOnAllDesktops(window);
        // Summoned over another application, the panel asks for the keyboard as a pager would:
        // the window manager's focus-stealing rules would otherwise keep it in the background.
        m_session->activate(quint32(window->winId()));
    }
    setVisible(true);
}

void QuickChatController::hide()
{
    if (m_panel)
        m_panel->hide();
    // The panel's hidden signal may have done this already; setVisible() ignores the repeat.
    setVisible(false);
}

void QuickChatController::setVisible(bool visible)
{
    if (m_visible == visible)
        return;
    m_visible = visible;
    Q_EMIT isVisibleChanged();
}

void QuickChatController::pasteIntoPreviousApp(const QString &text)
{
    // Done before anything can fail, since each failure notice tells the user that the answer is
    // on the clipboard.
    QGuiApplication::clipboard()->setText(text);
    hide();
    // Raised ahead of the early returns, so even a paste that fails at once cancels an older one
    // still waiting.
    const quint64 serial = ++m_pasteSerial;
    if (!m_session->isAvailable()) {
        pasteFailed(L10n::localized(
            u"Pasting into other apps needs an X11 session \u2014 the answer is on the clipboard."_s));
        return;
    }
    if (!m_previous) {
        pasteFailed(
            L10n::localized(u"No window to paste into \u2014 the answer is on the clipboard."_s));
        return;
    }
    // Checked before it is asked to the front: a window that took over a closed one's id
    // would be raised in its place.
    const DesktopWindow target = *m_previous;
    // A window that is gone yields no value, which never equals the target, so one comparison
    // covers both closed and replaced windows.
    if (m_session->window(target.id) != target) {
        pasteFailed(goneNotice());
        return;
    }
    // On X11, terminals such as xterm insert the primary selection on Shift+Insert, not the
    // clipboard, so the text goes into both.
    if (pasteKeyFor(target) == PasteKey::shiftInsert
        && QGuiApplication::clipboard()->supportsSelection())
        QGuiApplication::clipboard()->setText(text, QClipboard::Selection);
    m_session->activate(target.id);
    // The target is captured by value: a show() during the wait may change m_previous without
    // redirecting this paste.
    QTimer::singleShot(kPasteDelayMs, this, [this, target, serial] {
        if (serial == m_pasteSerial)
            tryPaste(target, kPasteDelayMs);
    });
}

// Looks once and then types, gives up or schedules the next look. A window that returns after 280
// ms is missed at 250 and found at 300. The front check precedes the time limit, so a window that
// arrives by the last look still gets its paste.
void QuickChatController::tryPaste(const DesktopWindow &target, int waitedMs)
{
    if (m_session->window(target.id) != target) {
        pasteFailed(goneNotice());
        return;
    }
    if (m_session->activeWindow() == target) {
        m_session->typePasteShortcut(pasteKeyFor(target));
        return;
    }
    if (waitedMs >= kPasteGiveUpMs) {
        pasteFailed(L10n::localized(u"The window you came from did not come back to the front "
                                    u"\u2014 the answer is on the clipboard."_s));
        return;
    }
    const quint64 serial = m_pasteSerial;
    QTimer::singleShot(kPastePollMs, this, [this, target, waitedMs, serial] {
        if (serial == m_pasteSerial)
            tryPaste(target, waitedMs + kPastePollMs);
    });
}

void QuickChatController::pasteFailed(const QString &notice)
{
    if (!m_panel)
        return;
    // Not show(), which would record the window now in front as the previous one and could refuse
    // to open over an excluded application.
    showPanel();
    m_panel->view()->setNotice(notice);
}

QStringList QuickChatController::excludedFragments(const QString &setting)
{
    QStringList out;
    for (QStringView piece : QStringView(setting).split(u',', Qt::SkipEmptyParts)) {
        // "Foo, ,BAR " gives {"foo", "bar"}. Splitting drops pieces with nothing between the
        // commas; the check below drops those holding only blanks.
        QString fragment = lowerTrimmed(piece);
        if (!fragment.isEmpty())
            out.append(std::move(fragment));
    }
    return out;
}

// Matches substrings, so "term" excludes a window named "XTerm". The fragments must be lower-case
// and not empty, as excludedFragments() delivers them: an empty one would match every window that
// has a name.
bool QuickChatController::isExcluded(const DesktopWindow &window, const QStringList &fragments)
{
    const QString instance = window.instanceName.toLower();
    const QString className = window.className.toLower();
    for (const QString &fragment : fragments) {
        if ((!instance.isEmpty() && instance.contains(fragment))
            || (!className.isEmpty() && className.contains(fragment)))
            return true;
    }
    return false;
}
