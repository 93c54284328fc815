/*
 * Hangs optional pieces on message rows as the list builds them. The constructor catches up with
 * rows that exist and listens for later ones; both paths go through attach, which sets up the
 * hover and, on assistant rows, the listener for message changes. From there complete runs at once
 * and again after each change, adding just the pieces still absent.
 */
#include "views/chat/MessageRowExtras.h"

#include "platform/FileManager.h"
#include "theme/ThemeManager.h"
#include "views/chat/MessageListView.h"
#include "views/widgets/MessageRow.h"
#include "views/widgets/ReplyExtras.h"

MessageRowExtras::MessageRowExtras(
    MessageListView *list, MessageActionLinks links, ThemeManager *theme, Sleeper &sleeper)
    : QObject(list)
    , m_links(std::move(links))
    , m_theme(theme)
    , m_sleeper(sleeper)
{
    connect(list, &MessageListView::rowCreated, this, &MessageRowExtras::attach);
    // The rows built before: a list made over a conversation builds its first rows at once.
    const QList<MessageRow *> built = list->findChildren<MessageRow *>();
    for (MessageRow *row : built)
        attach(row);
}

void MessageRowExtras::attach(MessageRow *row)
{
    // Tool rows are left bare too, whatever their message holds.
    if (row->isStreaming() || row->face() == MessageRow::Face::tool)
        return;
    // Seven buttons per row are built only for the rows the pointer reaches.
    connect(row, &MessageRow::hoveringChanged, this, [this, row](bool hovering) {
        // The bar stays on the row after the first hover, so later hovers find it and build
        // nothing.
        if (hovering && !row->actionBar())
            row->setActionBar(new MessageActionBar(row, m_links, m_sleeper));
    });
    if (row->face() != MessageRow::Face::assistant)
        return;
    connect(row, &MessageRow::messageChanged, this, [this, row] { complete(row); });
    complete(row);
}

void MessageRowExtras::complete(MessageRow *row)
{
    // Each piece follows the message itself once it is there.
    const ClaudeChatMessage &message = row->message();
    if (!row->imagesView() && !message.imagePaths.isEmpty())
        row->setImagesView(new GeneratedImages(row, &FileManager::reveal));
    if (!row->sourcesView() && !message.sources.isEmpty()) {
        QPointer<ThemeManager> theme = m_theme;
        QPointer<MessageRow> owner = row;
        // The callback holds guarded pointers, so it can be called after the theme or row is gone:
        // the theme's accent first, then the row's highlight, then an invalid colour.
        auto *sources = new SourcesLine(row, [theme, owner] {
            if (theme)
                return theme->accent();
            return owner ? owner->palette().color(QPalette::Highlight) : QColor();
        });
        if (theme)
            connect(theme, &ThemeManager::accentChanged, sources, &SourcesLine::refreshAccent);
        row->setSourcesView(sources);
    }
    // One count is enough: 0 input and 12 output tokens give a bar, 0 and 0 none.
    if (!row->infoBarView() && (message.inputTokens > 0 || message.outputTokens > 0))
        row->setInfoBarView(new InfoBar(row));
}
