#pragma once

#include "views/settings/SettingsForm.h"

#include <QList>
#include <QPointer>
#include <QString>

class QComboBox;
class QLabel;
class QuickChatController;
struct SettingKey;

//! The Inline pane: the quick-chat panel's global hot key (on or off, modifiers and key), the
//! applications it never opens over, its three trigger words, the composer's send key and the
//! fixed list of keyboard shortcuts. Every control stores its setting at once; a real change of
//! the hot key's switch, modifiers or key calls `reregister` once.
class InlineSettings : public SettingsForm {
    Q_OBJECT
public:
    struct Option {
        QString label;
        int value;
    };
    //! The keys of the key picker, as virtual key codes of the ANSI keyboard.
    static QList<Option> keyOptions();
    //! The modifier masks of the modifier picker.
    static QList<Option> modifierOptions();

    explicit InlineSettings(QuickChatController *controller, QWidget *parent = nullptr);

private:
    void addPanelSection();
    void addTriggerSection();
    void addShortcutSection();
    QComboBox *hotKeyPicker(const SettingKey &key, const QList<Option> &options, int width);
    void reregister();
    void followHotKey();

    QPointer<QuickChatController> m_controller;
    QLabel *m_hotKeyStatus = nullptr;
    QLabel *m_hotKeyValue = nullptr;
};
