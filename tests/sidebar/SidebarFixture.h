#pragma once

#include "TestSupport.h"

#include "ChatStack.h"
#include "StoreFiles.h"
#include "StoreProbe.h"
#include "core/SettingsKeys.h"
#include "views/sidebar/SidebarModel.h"
#include "views/state/ChatViewState.h"

#include <QStringList>

#include <memory>

namespace sidebartest {

using testsupport::ManualClock;

inline ClaudeChatMessage message(const QString &role, const QString &content, double cost = 0)
{
    ClaudeChatMessage m;
    m.role = role;
    m.content = content;
    m.timestamp = Timestamp {700'000'000};
    m.cost = cost;
    return m;
}

//! A conversation with fixed dates (seconds since 2001), so orders are decided by the test.
inline ChatConversation conversation(
    const QString &title, double updated = 1000, double created = 1000)
{
    ChatConversation c;
    c.title = title;
    c.provider = u"anthropic"_s;
    c.model = u"claude-sonnet-5"_s;
    c.updatedAt = Timestamp {updated};
    c.createdAt = Timestamp {created};
    return c;
}

inline ChatConversation withCosts(ChatConversation c, std::initializer_list<double> costs)
{
    for (double cost : costs)
        c.messages.append(message(u"assistant"_s, u"reply"_s, cost));
    return c;
}

inline ChatFolder folder(const QString &name, std::optional<QUuid> parent = std::nullopt)
{
    ChatFolder f;
    f.name = name;
    f.parentID = parent;
    f.createdAt = Timestamp {500};
    return f;
}

//! The rows of a sidebar model as indented lines: folders as "[name]", the header as shown,
//! conversations by title; two spaces per level of nesting.
inline QStringList dump(const SidebarModel &model, const QModelIndex &parent = {}, int depth = 0)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex i = model.index(r, 0, parent);
        const QString text = i.data().toString();
        const QString pad(depth * 2, u' ');
        if (model.kind(i) == SidebarModel::Kind::folder)
            out << pad + u'[' + text + u']';
        else
            out << pad + text;
        out << dump(model, i, depth + 1);
    }
    return out;
}

inline QStringList titles(const QList<ChatConversation> &list)
{
    QStringList out;
    for (const ChatConversation &c : list)
        out << c.title;
    return out;
}

//! A chat service over an empty data folder, or over the records the test seeds.
class SidebarTest : public testsupport::TempEnvTest {
protected:
    void SetUp() override { chat = std::make_unique<testsupport::ChatStack>(clock); }

    //! Writes the store's files and makes the chat service again over them, with nothing
    //! shown. Before anything is made over the store.
    void seed(const QList<ChatConversation> &conversations, const QList<ChatFolder> &folders = {})
    {
        chat.reset();
        testsupport::seedStoreFiles(conversations, folders);
        chat = std::make_unique<testsupport::ChatStack>(clock, false);
    }

    void setSort(const QString &raw)
    {
        UserDefaults::standard().setValue(SettingsKeys::conversationSort, raw);
    }

    ManualClock clock;
    std::unique_ptr<testsupport::ChatStack> chat;
    ChatViewState state;
};

} // namespace sidebartest
