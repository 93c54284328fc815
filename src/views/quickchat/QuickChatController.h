#pragma once

#include "platform/DesktopSession.h"

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class ConversationSelection;
class QTimer;
class QuickChatPanel;
class ThemeManager;

//! Everything around the quick-chat panel's window: the global hot key, the panel itself (made
//! on the first show and kept, so its question and answer survive hiding), the window that was
//! in front when it was summoned, and pasting the answer back there.
class QuickChatController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isVisible READ isVisible NOTIFY isVisibleChanged)
public:
    //! How long after bringing the previous window back the paste is typed, and how long it may
    //! take that window to come to the front before the paste is given up.
    static constexpr int kPasteDelayMs = 250;
    static constexpr int kPasteGiveUpMs = 2000;

    explicit QuickChatController(
        std::unique_ptr<DesktopSession> session, QObject *parent = nullptr);
    ~QuickChatController() override;

    //! The one controller of the application, made on first use with the desktop's session.
    static QuickChatController &shared();

    //! Non-owning links, set each time the main window appears; while either is empty the panel
    //! does not open.
    //! `selection` is the main window's: the panel asks the shown conversation's model.
    void setSelection(ConversationSelection *selection);
    void setTheme(ThemeManager *theme);

    //! Whether this desktop offers a global hot key and paste-back (X11).
    bool hasDesktopIntegration() const { return m_session->isAvailable(); }
    //! What became of the hot key at the last registration.
    enum class HotKeyState {
        notRegistered,
        held,
        off,
        //! Another client (often the window manager) holds the key.
        refused,
        //! The stored key or mask cannot be a hot key.
        unusable,
        //! No X11: the key works only inside the application, as the menu's shortcut.
        noDesktop,
    };
    HotKeyState hotKeyState() const { return m_hotKeyState; }
    //! Whether a hot key is grabbed now.
    bool hasHotKey() const { return m_hotKeyState == HotKeyState::held; }
    //! The key chosen in the settings (as of the last registration, else as stored now), even
    //! when it could not be taken; empty when it is switched off or unusable.
    QKeySequence chosenHotKey() const;
    //! The shortcut the menu command shows and answers to: the chosen key unless it is switched
    //! off, unusable or held by another client.
    QKeySequence menuShortcut() const;

    //! (Re)takes the hot key from the settings: the old one is released first; nothing more
    //! while the hot key is switched off, the key is unknown or another client holds it.
    void registerHotKey();
    void toggle();
    //! Remembers the window in front (unless it is ours, or excluded: then nothing opens) and
    //! shows the panel centred, with the keyboard.
    void show();
    void hide();
    bool isVisible() const { return m_visible; }

    //! Puts `text` on the clipboard, hides the panel and brings the remembered window back;
    //! once that window is in front again, types its paste key into it. When it cannot be (no
    //! window remembered, gone or replaced by another under its id, never came back, no X11),
    //! the panel comes back saying the answer is on the clipboard.
    void pasteIntoPreviousApp(const QString &text);

    std::optional<DesktopWindow> previousWindow() const { return m_previous; }
    QuickChatPanel *panel() const { return m_panel; }

    //! The excluded-apps setting as lower-case fragments: split at commas, trimmed of spaces and
    //! tabs, empty pieces dropped.
    static QStringList excludedFragments(const QString &setting);
    //! Whether either name of the window's class hint, lower-cased, holds one of `fragments`.
    static bool isExcluded(const DesktopWindow &window, const QStringList &fragments);

Q_SIGNALS:
    void isVisibleChanged();
    //! After every registration of the hot key.
    void hotKeyChanged();
    //! The panel's settings trigger asks for the settings window.
    void settingsRequested();

private:
    void showPanel();
    void setVisible(bool visible);
    void tryPaste(const DesktopWindow &target, int waitedMs);
    void pasteFailed(const QString &notice);

    std::unique_ptr<DesktopSession> m_session;
    bool m_visible = false;
    HotKeyState m_hotKeyState = HotKeyState::notRegistered;
    QKeySequence m_chosenHotKey;
    QuickChatPanel *m_panel = nullptr;
    std::optional<DesktopWindow> m_previous;
    QPointer<ConversationSelection> m_selection;
    QPointer<ThemeManager> m_theme;
    //! Counts pastes, so a newer one makes an older one waiting for its window give up.
    quint64 m_pasteSerial = 0;
};
