/*
 * Builds a fresh chat stack and its services for each test, constructs the window content around
 * them on demand, and offers helpers to read and trigger menu rows. A test usually stores keys or
 * adds conversations, then reaches the composer or toolbar through the view and compares the
 * outcome with the store. The services hand out raw pointers that the fixture owns, so teardown
 * follows a fixed order: running work stops, pending searches finish, then the view goes before
 * what it points to.
 */
#pragma once

// The main window's content over real services in a private environment (speech over
// stand-ins), so that the composer and the toolbar are driven as they sit in the window, with
// the real send path behind them.

#include "TestSupport.h"

#include "../speech/SpeechFakes.h"

#include "ChatStack.h"
#include "app/ChatViewWiring.h"
#include "core/SettingsKeys.h"
#include "services/agents/AgentService.h"
#include "services/images/ImageGenService.h"
#include "services/keys/KeyStore.h"
#include "services/libraries/OccupationLibrary.h"
#include "services/libraries/PromptLibrary.h"
#include "services/web/WebToolsService.h"
#include "theme/ThemeManager.h"
#include "views/composer/Composer.h"
#include "views/main/ChatPane.h"
#include "views/main/ChatView.h"
#include "views/main/SendPath.h"
#include "views/state/AppServices.h"
#include "views/state/ChatViewState.h"
#include "views/toolbar/ChatToolbar.h"
#include "views/widgets/SymbolMenu.h"

#include <QAction>
#include <QMenu>
#include <qcoro6/qcoro/qcorotimer.h>

#include <memory>

namespace composertest {

using testsupport::FakeHttpServer;
using testsupport::waitUntil;

inline ClaudeChatMessage message(const QString &role, const QString &content, double cost = 0,
    qint64 inputTokens = 0, qint64 outputTokens = 0)
{
    ClaudeChatMessage m;
    m.role = role;
    m.content = content;
    m.cost = cost;
    m.inputTokens = inputTokens;
    m.outputTokens = outputTokens;
    return m;
}

//! The rows of a menu as it opens (separators left out).
inline QList<QAction *> rows(QMenu *menu)
{
    // Emitted by hand because the menu is never really opened; a menu that fills itself on this
    // signal would otherwise show old rows or none. Every call emits it again, so action pointers
    // from an earlier call may be stale if the handler rebuilds the menu.
    Q_EMIT menu->aboutToShow();
    QList<QAction *> out;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            out.append(a);
    return out;
}

inline QStringList rowTexts(QMenu *menu)
{
    QStringList out;
    for (QAction *a : rows(menu))
        out.append(SymbolMenu::text(a));
    return out;
}

//! The texts of the rows that carry `mark` at their end.
inline QStringList markedRows(QMenu *menu, const QString &mark = QStringLiteral("checkmark"))
{
    QStringList out;
    for (QAction *a : rows(menu))
        if (SymbolMenu::row(a).trailingSymbol == mark)
            out.append(SymbolMenu::text(a));
    return out;
}

//! Triggers the menu's row showing `text`.
inline void choose(QMenu *menu, const QString &text)
{
    // The first row with exactly this text wins. When none matches, a non-fatal failure is
    // recorded and the test carries on.
    for (QAction *a : rows(menu)) {
        if (SymbolMenu::text(a) == text) {
            a->trigger();
            return;
        }
    }
    ADD_FAILURE() << "no row " << text.toStdString();
}

//! A web search that answers only when released; one still waiting at the end of a test is
//! released then and finishes harmlessly.
struct SearchGate {
    struct State {
        std::optional<Result<QString>> answer;
    };
    // Copies of the gate share this state, and a waiting search holds its own reference, so
    // replacing the gate in the fixture does not leave a search with a dangling pointer.
    std::shared_ptr<State> d = std::make_shared<State>();

    // Leaves the gate open: later searches on the same state answer without waiting.
    void release() const { d->answer = Result<QString>::success(QString()); }

    static QCoro::Task<Result<QString>> run(std::shared_ptr<State> d)
    {
        // Polls every 5 ms instead of being woken, so after a release the event loop must still
        // run for a moment before the search returns.
        while (!d->answer) {
            QCoro::Task<> tick = QCoro::sleepFor(std::chrono::milliseconds(5));
            co_await tick;
        }
        co_return *d->answer;
    }
};

class ComposerTest : public testsupport::TempEnvTest {
public:
    void SetUp() override
    {
        gate = SearchGate {};
        chat = std::make_unique<testsupport::ChatStack>();
        theme = std::make_unique<ThemeManager>(
            [] { return std::optional(ColorScheme::light); }, nullptr);
        prompts = std::make_unique<PromptLibrary>();
        occupations = std::make_unique<OccupationLibrary>();
        webTools = std::make_unique<WebToolsService>(sleeper);
        imageGen = std::make_unique<ImageGenService>(sleeper);
        // Takes addresses inside the chat stack, so the stack is built before it and destroyed
        // after it.
        agents = std::make_unique<AgentService>(&chat->store, &chat->live);
    }

    void TearDown() override
    {
        // The null checks cover a setup that stopped partway; the chat stack is built before the
        // agents, so agents being set implies chat is too.
        if (agents && chat->live.isRunning()) {
            agents->stop();
            waitUntil([this] { return !chat->live.isRunning(); });
        }
        if (chat && chat->live.isStreaming()) {
            chat->service.stopStreaming();
            waitUntil([this] { return !chat->live.isStreaming(); });
        }
        gate.release();
        // Leaves time for several 5 ms polls, so a held search can see the answer and finish while
        // the view and services still exist.
        testsupport::spin(std::chrono::milliseconds(20));
        m_view.reset();
        agents.reset();
        imageGen.reset();
        chat.reset();
    }

    AppServices services() const
    {
        AppServices s = chat->services();
        s.webTools = webTools.get();
        s.themeManager = theme.get();
        s.prompts = prompts.get();
        s.occupations = occupations.get();
        s.speech = speech.service.get();
        s.imageGen = imageGen.get();
        s.agentService = agents.get();
        return s;
    }

    //! The window content, built on first use and shown.
    ChatView &view()
    {
        // The service pointers are gathered once, on the first call; a service swapped in later
        // would not reach a view already built.
        if (!m_view) {
            m_view.reset(ChatViewWiring::build(services()));
            m_view->resize(1120, 760);
            m_view->show();
        }
        return *m_view;
    }
    ChatViewState &state() { return *view().state(); }
    Composer &composer() { return *qobject_cast<Composer *>(view().chatPane()->composer()); }
    ChatToolbar &toolbar() { return *qobject_cast<ChatToolbar *>(view().chatPane()->toolbar()); }

    void storeKey(const QString &providerID)
    {
        (void)chat->service.saveAPIKey(u"sk-test"_s, providerID);
        // A failed assertion returns from this helper only, so the calling test continues.
        ASSERT_TRUE(chat->service.hasKey(providerID)) << chat->live.error().toStdString();
    }

    //! A conversation with these messages, selected.
    QUuid addConversation(const QString &provider, const QList<ClaudeChatMessage> &messages = {},
        const QString &model = QString())
    {
        const ChatConversation c = chat->newConversation(
            provider, model.isEmpty() ? std::nullopt : std::optional(model));
        for (const ClaudeChatMessage &m : messages)
            chat->store.appendMessage(c.id, m, false);
        return c.id;
    }

    //! Web searches of the send path wait until `gate` is released.
    void holdSearches()
    {
        // Builds the view if needed, and captures the current gate's state. The cancel token is
        // ignored, so cancelling does not end the wait; only a release does.
        view().sendPath()->links().search
            = [d = gate.d](WebToolKind, QString, CancelToken) { return SearchGate::run(d); };
    }

    ChatConversation stored(const QUuid &id) const { return chat->store.conversation(id).value(); }

    SearchGate gate;
    // Declared ahead of the services constructed with it, so it is destroyed after them.
    testsupport::FastSleeper sleeper;
    std::unique_ptr<testsupport::ChatStack> chat;
    std::unique_ptr<ThemeManager> theme;
    std::unique_ptr<PromptLibrary> prompts;
    std::unique_ptr<OccupationLibrary> occupations;
    std::unique_ptr<WebToolsService> webTools;
    std::unique_ptr<ImageGenService> imageGen;
    std::unique_ptr<AgentService> agents;
    speechtest::FakeSpeech speech;

private:
    std::unique_ptr<ChatView> m_view;
};

} // namespace composertest
