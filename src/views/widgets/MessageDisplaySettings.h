#pragma once

#include <QString>

//! The display settings every message row follows, as stored in the user defaults (the Display
//! settings pane writes them).
struct MessageDisplaySettings {
    double fontSize = 13; //!< points, used as stored
    QString displayMode = QStringLiteral("bubbles");
    bool markdownEnabled = true;
    bool collapseLongMessages = true;
    bool showInfoBar = true;

    //! Exactly "bubbles" gives the bubble look; any other text the compact look.
    bool bubbles() const { return displayMode == u"bubbles"; }

    bool operator==(const MessageDisplaySettings &) const = default;

    //! The current values, each key with its default when missing or of another type.
    static MessageDisplaySettings read();
    //! Whether a change of settings key `key` changes what rows show.
    static bool isDisplayKey(const QString &key);
};
