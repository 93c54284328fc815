#pragma once

#include "models/WebToolKind.h"
#include "views/settings/SettingsForm.h"

#include <QHash>
#include <QPointer>

class KeyEntryRow;
class WebToolsService;

//! The Web Search pane: the keys of the three search services and the options every search
//! reads (the search before a message is sent, and the web_search tool).
class WebToolsSettings : public SettingsForm {
    Q_OBJECT
public:
    explicit WebToolsSettings(WebToolsService *webTools, QWidget *parent = nullptr);

    KeyEntryRow *keyRow(WebToolKind kind) const { return m_rows.value(kind); }

private:
    void addKeysSection();
    void addOptionsSection();
    void showStatus();

    QPointer<WebToolsService> m_webTools;
    QHash<WebToolKind, KeyEntryRow *> m_rows;
};
