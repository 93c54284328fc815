// The composer and the toolbar in the real window content, over a scripted Anthropic server:
// the pictures under docs/ (composer-*.png, toolbar-menus.png) are copies of these.

#include "ComposerFixture.h"

#include "services/keys/KeyStore.h"
#include "views/prompts/PromptBankView.h"
#include "views/prompts/PromptCard.h"
#include "views/prompts/PromptEditor.h"
#include "views/prompts/PromptGrid.h"
#include "views/prompts/PromptVariablesFill.h"
#include "views/toolbar/MenuCapsule.h"
#include "views/toolbar/TemperaturePopover.h"
#include "views/widgets/RoundSymbolButton.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

namespace {

using namespace composertest;
using namespace std::chrono_literals;

QByteArray sseEvent(const QByteArray &json)
{
    return "event: x\ndata: " + json + "\n\n";
}

//! An Anthropic reply streamed slowly enough to be caught while it runs.
FakeHttpServer::Response slowReply(const QStringList &pieces)
{
    FakeHttpServer::Response r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.chunks.append(
        {sseEvent(
             R"({"type":"message_start","message":{"usage":{"input_tokens":2400,"output_tokens":1}}})"),
            0});
    r.chunks.append(
        {sseEvent(
             R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
            0});
    for (const QString &piece : pieces) {
        const QByteArray delta = QJsonDocument(
            QJsonObject {{u"type"_s, u"content_block_delta"_s}, {u"index"_s, 0},
                {u"delta"_s, QJsonObject {{u"type"_s, u"text_delta"_s}, {u"text"_s, piece}}}})
                                     .toJson(QJsonDocument::Compact);
        r.chunks.append({sseEvent(delta), 120});
    }
    r.chunks.append({sseEvent(R"({"type":"content_block_stop","index":0})"), 0});
    r.chunks.append(
        {sseEvent(
             R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":900}})"),
            0});
    r.chunks.append({sseEvent(R"({"type":"message_stop"})"), 0});
    return r;
}

//! `pictures` side by side under `top`, on the window colour.
QImage compose(const QPixmap &top, const QList<QPixmap> &pictures, const QColor &background)
{
    const int gap = 16;
    int width = 0;
    int height = 0;
    for (const QPixmap &p : pictures) {
        width += p.width() + gap;
        height = std::max(height, p.height());
    }
    QImage out(std::max(top.width(), width + gap), top.height() + gap + height + gap,
        QImage::Format_ARGB32);
    out.fill(background);
    QPainter painter(&out);
    painter.drawPixmap(0, 0, top);
    int x = gap;
    for (const QPixmap &p : pictures) {
        painter.drawPixmap(x, top.height() + gap, p);
        x += p.width() + gap;
    }
    return out;
}

class ComposerScreenshots : public ComposerTest { };

TEST_F(ComposerScreenshots, AFirstConversationFromPickingAModelToItsCost)
{
    FakeHttpServer server;
    testsupport::ScopedEnv base("TAVRINE_API_BASE", server.base());
    storeKey(u"anthropic"_s);
    PromptTemplate email;
    email.name = u"Reply to email"_s;
    email.emoji = u"\u2709\ufe0f"_s;
    email.category = u"Writing"_s;
    email.content = u"Write a {tone|friendly} reply to {sender} about {topic}. "_s;
    prompts->setTemplates({email});

    view().resize(1180, 780);
    ChatToolbar &bar = toolbar();
    // Provider and model, persona and style, as a new user picks them.
    choose(bar.providerMenu(), u"Anthropic"_s);
    choose(bar.modelMenu(), u"Claude Sonnet 5"_s);
    choose(bar.occupationMenu(), occupations->occupations()[1].name);
    choose(bar.styleMenu(), u"Precise"_s);

    // The toolbar with its menus opened one after another, and the temperature popover.
    chat->store.setModel(*chat->selection.id(), u"claude-sonnet-4-6"_s);
    testsupport::spin(100ms);
    QList<QPixmap> menus;
    for (QMenu *menu :
        {bar.providerMenu(), bar.modelMenu(), bar.occupationMenu(), bar.styleMenu()}) {
        menu->popup(bar.mapToGlobal(QPoint(0, bar.height())));
        testsupport::spin(50ms);
        menus.append(menu->grab());
        menu->close();
    }
    bar.toggleTemperature();
    ASSERT_TRUE(bar.temperaturePopover());
    bar.temperaturePopover()->customSwitch()->click();
    testsupport::spin(50ms);
    menus.append(bar.temperaturePopover()->grab());
    bar.temperaturePopover()->close();
    const QImage composed = compose(bar.grab(), menus, view().palette().color(QPalette::Window));
    const QString dir = testsupport::screenshotDir();
    // Saved before any other screenshot of this program may have made the folder.
    QDir().mkpath(dir);
    EXPECT_TRUE(composed.save(dir + u"/toolbar-menus.png"_s, "PNG"));

    // A template with variables, filled in the prompt bank.
    state().setInput(u"Thanks for the invite!"_s);
    composer().promptLibraryButton()->click();
    QPointer<PromptBankView> bank = composer().promptBank();
    ASSERT_TRUE(bank);
    PromptCard *card = bank->findChild<PromptGrid *>(u"promptGrid"_s)->cards().first();
    QTest::mouseClick(card, Qt::LeftButton, {}, card->cardRect().center());
    PromptVariablesFill *form = bank->fillForm();
    ASSERT_TRUE(form);
    const QList<QPlainTextEdit *> fields = form->findChildren<QPlainTextEdit *>(u"variableField"_s);
    ASSERT_EQ(fields.size(), 3);
    QTest::keyClicks(fields[1], u"Dana"_s);
    QTest::keyClicks(fields[2], u"the team dinner on Friday"_s);
    testsupport::spin(100ms);
    EXPECT_FALSE(testsupport::saveScreenshot(form, u"composer-prompt-variables"_s).isEmpty());
    QTest::mouseClick(form->findChild<QPushButton *>(u"insertButton"_s), Qt::LeftButton);
    testsupport::spin(50ms);
    ASSERT_TRUE(state().input().startsWith(u"Write a friendly reply to Dana"_s));

    // A document and an image attached, ready to send.
    state().setAttachments({{u"menu.pdf"_s, u"Starters, mains, desserts"_s}});
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(0x4a, 0x90, 0xd9));
    const QString image = tempEnv.appDataDir() + u"/images/attached-1.png"_s;
    QDir().mkpath(tempEnv.appDataDir() + u"/images"_s);
    ASSERT_TRUE(picture.save(image, "PNG"));
    state().setPendingImages({image});
    testsupport::spin(400ms);
    EXPECT_FALSE(testsupport::saveScreenshot(&view(), u"composer-ready"_s).isEmpty());

    // Dictation: the field listens.
    state().setInput(QString());
    composer().micButton()->click();
    ASSERT_TRUE(waitUntil([this] { return speech.service->isRecording(); }));
    testsupport::spin(50ms);
    EXPECT_FALSE(testsupport::saveScreenshot(&view(), u"composer-dictation"_s).isEmpty());
    speech.recognizer->deliver(u"Please keep it short and warm."_s);
    composer().micButton()->click();
    ASSERT_FALSE(speech.service->isRecording());
    state().setInput(
        u"Write a friendly reply to Dana about the team dinner on Friday. "_s + state().input());

    // Sent: the reply streams and the send button turns into Stop.
    server.enqueue(slowReply({u"Hi Dana,\n\n"_s, u"Thanks so much "_s, u"for organising "_s,
        u"Friday's dinner "_s, u"— I'll be there!\n\n"_s, u"Best,\nSam"_s}));
    composer().sendOrStopButton()->click();
    ASSERT_TRUE(waitUntil([this] { return !chat->live.text().isEmpty(); }));
    EXPECT_TRUE(composer().showsStop());
    EXPECT_EQ(bar.statusText(), u"Generating\u2026"_s);
    EXPECT_FALSE(testsupport::saveScreenshot(&view(), u"composer-streaming"_s).isEmpty());

    // Finished: the toolbar shows what the conversation cost.
    ASSERT_TRUE(waitUntil([this] { return !chat->live.isStreaming(); }));
    // The turn has ended whole once the composer offers Send again.
    ASSERT_TRUE(waitUntil([this] { return !composer().showsStop(); }));
    waitUntil([&] { return bar.statusText() == u"$0.02"_s; });
    EXPECT_EQ(bar.statusText(), u"$0.02"_s);
    // The document and the picture went with the message.
    const ClaudeChatMessage sent = chat->selection.conversation()->messages.first();
    EXPECT_EQ(sent.attachmentNames, QStringList {u"menu.pdf"_s});
    EXPECT_EQ(sent.imagePaths.size(), 1);
    EXPECT_FALSE(testsupport::saveScreenshot(&view(), u"composer-cost"_s).isEmpty());

    // Stop: a second message, stopped while it streams, keeps what had come. Its reply is
    // scripted once the first exchange's title has been asked for, which gets none.
    ASSERT_TRUE(server.waitForRequests(2));
    server.enqueue(slowReply({u"Sure — "_s, u"here is "_s, u"a shorter "_s, u"one: "_s,
        u"Hi Dana, "_s, u"count me in!"_s, u" See you "_s, u"Friday."_s}));
    state().setInput(u"Shorter, please."_s);
    composer().sendOrStopButton()->click();
    ASSERT_TRUE(waitUntil([this] { return chat->live.text().contains(u"here is"_s); }));
    composer().sendOrStopButton()->click();
    ASSERT_TRUE(waitUntil([this] { return !chat->live.isStreaming(); }));
    EXPECT_TRUE(waitUntil([this] { return !composer().showsStop(); }));
    EXPECT_FALSE(testsupport::saveScreenshot(&view(), u"composer-stopped"_s).isEmpty());
}

} // namespace
