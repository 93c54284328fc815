// The whole main window as the application assembles it, with a few conversations in the light
// theme, saved as a picture (copied to docs/main-window.png).

#include "TestSupport.h"

#include "app/MainWindow.h"
#include "app/TavrineApp.h"
#include "core/AtomicFile.h"
#include "core/SettingsKeys.h"
#include "services/keys/KeyStore.h"
#include "services/store/ConversationSelection.h"
#include "services/store/StoreFileCoding.h"
#include "views/main/ChatView.h"
#include "views/state/ChatViewState.h"

#include <QApplication>
#include <QDir>

namespace {

using testsupport::TempEnvTest;

ClaudeChatMessage message(const QString &role, const QString &content, double cost = 0)
{
    ClaudeChatMessage m;
    m.role = role;
    m.content = content;
    m.cost = cost;
    if (role == u"assistant"_s) {
        m.model = u"claude-opus-4-8"_s;
        m.inputTokens = 412;
        m.outputTokens = 286;
    }
    return m;
}

ChatConversation conversation(const QString &title, const QString &provider, const QString &model,
    QList<ClaudeChatMessage> messages, int hoursAgo)
{
    ChatConversation c;
    c.title = title;
    c.provider = provider;
    c.model = model;
    c.messages = std::move(messages);
    c.updatedAt
        = Timestamp::fromDateTime(QDateTime::currentDateTimeUtc().addSecs(-3600 * hoursAgo));
    c.createdAt = c.updatedAt;
    return c;
}

using MainWindowScreenshotTest = TempEnvTest;

TEST_F(MainWindowScreenshotTest, AWindowWithAFewConversations)
{
    UserDefaults::standard().setValue(SettingsKeys::themeAppearance, u"light"_s);
    ASSERT_TRUE(KeyStore::setKey(u"sk-ant-demo"_s, KeyStore::providerKeyID(u"anthropic")));
    const QList<ChatConversation> conversations {
        conversation(u"Reading a CSV file in Python"_s, u"anthropic"_s, u"claude-opus-4-8"_s,
            {message(u"user"_s, u"How do I read a CSV file with a header row in Python?"_s),
                message(u"assistant"_s,
                    u"Use the standard library's `csv` module. `DictReader` takes the first row "
                    "as the field names:\n\n"
                    "```python\nimport csv\n\nwith open(\"people.csv\", newline=\"\") as f:\n"
                    "    for row in csv.DictReader(f):\n        print(row[\"name\"], "
                    "row[\"age\"])\n```\n\n"
                    "A few things worth knowing:\n\n"
                    "- Open the file with `newline=\"\"` so quoted line breaks survive.\n"
                    "- Every value comes back as a **string**; convert numbers yourself.\n"
                    "- For large files, `pandas.read_csv` is faster and infers types."_s,
                    0.0241)},
            1),
        conversation(u"Trip ideas for Lisbon"_s, u"openai"_s, u"gpt-5.5"_s,
            {message(u"user"_s, u"Three days in Lisbon in May: what should I see?"_s),
                message(u"assistant"_s, u"Start in Alfama, then Belém…"_s, 0.0113)},
            20),
        conversation(u"Explain monads simply"_s, u"anthropic"_s, u"claude-sonnet-4-5"_s,
            {message(u"user"_s, u"Explain monads simply."_s),
                message(u"assistant"_s, u"A monad is a way to chain steps…"_s, 0.0032)},
            50),
        conversation(u"Draft: quarterly update email"_s, u"mistral"_s, u"mistral-large-latest"_s,
            {message(u"user"_s, u"Help me draft a short quarterly update."_s)}, 120),
    };
    QDir().mkpath(tempEnv.appDataDir());
    ASSERT_TRUE(AtomicFile::write(
        tempEnv.appDataDir() + u"/conversations.json"_s, *encodeConversations(conversations)));

    const QPalette before = QApplication::palette();
    {
        TavrineApp app;
        MainWindow *window = app.mainWindow();
        window->show();
        app.selection()->setID(conversations.first().id);
        window->resize(1320, 860);
        testsupport::spin(400ms);
        const QString shot = testsupport::saveScreenshot(window, u"main-window"_s);
        EXPECT_FALSE(shot.isEmpty());
        window->hide();
    }
    QApplication::setPalette(before);
}

} // namespace
