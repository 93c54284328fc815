#pragma once

#include "views/settings/SettingsForm.h"

class KeyEntryRow;

//! The Images pane: the engine the composer's image button uses, its options, and the keys of
//! the two image services that are not chat providers. Only the options of the stored engine
//! show; hiding a section changes none of its settings.
class ImageGenSettings : public SettingsForm {
    Q_OBJECT
public:
    explicit ImageGenSettings(QWidget *parent = nullptr);

    KeyEntryRow *fluxKeyRow() const { return m_fluxKey; }
    KeyEntryRow *stabilityKeyRow() const { return m_stabilityKey; }
    //! Reads both key statuses again from the store in use.
    void showKeyStatus();

protected:
    void showEvent(QShowEvent *event) override;

private:
    KeyEntryRow *keyRow(const QString &label, const QString &placeholder, const QString &id);

    KeyEntryRow *m_fluxKey = nullptr;
    KeyEntryRow *m_stabilityKey = nullptr;
};
