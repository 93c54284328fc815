#pragma once

#include "views/chat/MessageActions.h"

#include <QObject>
#include <QPointer>

class MessageListView;
class MessageRow;
class Sleeper;
class ThemeManager;

//! Gives the stored rows of a message list their pieces, those it has built already included:
//! the action bar on the first hover, and on assistant rows the images, sources line and info
//! bar once the message has any. The live row gets none, so a streaming reply does no work for
//! them.
class MessageRowExtras : public QObject {
    Q_OBJECT
public:
    MessageRowExtras(
        MessageListView *list, MessageActionLinks links, ThemeManager *theme, Sleeper &sleeper);

    //! Attaches what `row` needs now and follows it.
    void attach(MessageRow *row);

private:
    void complete(MessageRow *row);

    MessageActionLinks m_links;
    QPointer<ThemeManager> m_theme;
    Sleeper &m_sleeper;
};
