#pragma once

#include "views/settings/SettingsForm.h"

//! The Display pane: how messages are drawn and where costs are shown. Every open view that
//! reads one of these settings redraws as soon as it changes.
class DisplaySettings : public SettingsForm {
    Q_OBJECT
public:
    explicit DisplaySettings(QWidget *parent = nullptr);
};
