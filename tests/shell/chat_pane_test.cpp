#include "ShellFixture.h"

#include "ManualClock.h"
#include "PaintCounter.h"

#include "core/SettingsKeys.h"
#include "platform/SecureKeyStore.h"

#include "views/AuroraBackground.h"
#include "views/KeptOverBackdrop.h"
#include "views/chat/MessageActions.h"
#include "views/chat/MessageListView.h"
#include "views/composer/Composer.h"
#include "views/main/AttachmentChips.h"
#include "views/main/ChatPane.h"
#include "views/main/ProviderKeySetup.h"
#include "views/widgets/IssueLine.h"
#include "views/widgets/MessageRow.h"
#include "views/widgets/RoundSymbolButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace shelltest;

class ChatPaneTest : public ShellTest {
public:
    ChatPane &pane() { return *view().chatPane(); }
    ProviderKeySetup &keySetup() { return *pane().keySetup(); }

    QString writeImage(const QString &name, QColor colour = Qt::red)
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = tempEnv.home() + u'/' + name;
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    QString writeText(const QString &name, const QByteArray &bytes)
    {
        const QString path = tempEnv.home() + u'/' + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    QString writePdf(const QString &name, const QString &line)
    {
        const QString path = tempEnv.home() + u'/' + name;
        QPdfWriter writer(path);
        writer.setResolution(72);
        QPainter painter(&writer);
        QFont font(u"DejaVu Sans Mono"_s);
        font.setPixelSize(9);
        painter.setFont(font);
        painter.drawText(20, 30, line);
        EXPECT_TRUE(painter.end());
        return path;
    }

    void import(const QStringList &paths)
    {
        ASSERT_TRUE(testsupport::awaitVoid(pane().importFiles(paths)));
    }
};

TEST_F(ChatPaneTest, TheKeySetupStandsInForTheConversationUntilAKeyIsSaved)
{
    chat->live.setError(u"an earlier failure"_s);
    EXPECT_TRUE(pane().showsKeySetup());
    EXPECT_FALSE(pane().toolbar()->isHidden());
    EXPECT_EQ(keySetup().provider().id, AIProviderCatalog::cloud().first().id);
    EXPECT_EQ(keySetup().titleLabel()->text(), u"Connect Anthropic"_s);
    EXPECT_FALSE(testsupport::saveScreenshot(&view(), u"shell-key-setup"_s).isEmpty());

    view().show();
    QApplication::setActiveWindow(&view());
    keySetup().keyField()->setFocus();
    QTest::keyClicks(keySetup().keyField(), u"  sk-ant-123 "_s);
    EXPECT_EQ(state().apiKeyInput(), u"  sk-ant-123 "_s);
    keySetup().connectButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !pane().showsKeySetup(); }));

    EXPECT_EQ(KeyStore::key(u"provider-anthropic"_s), u"sk-ant-123"_s);
    EXPECT_EQ(state().apiKeyInput(), QString());
    EXPECT_EQ(keySetup().keyField()->text(), QString());
    EXPECT_EQ(chat->live.error(), QString());
    // Saying so where the user now looks, and typing goes on in the composer.
    EXPECT_FALSE(pane().keySavedLine()->isHidden());
    EXPECT_EQ(pane().keySavedLine()->text(), u"The Anthropic key is saved. You can chat now."_s);
    auto *composer = qobject_cast<Composer *>(pane().composer());
    ASSERT_NE(composer, nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return composer->field()->hasFocus(); }));
    QTest::keyClicks(QApplication::focusWidget(), u"Hello"_s);
    EXPECT_EQ(state().input(), u"Hello"_s);
}

TEST_F(ChatPaneTest, ConnectNeedsMoreThanSpacesAndTabs)
{
    const struct {
        QString typed;
        bool enabled;
    } cases[] = {
        {u""_s, false},
        {u"   "_s, false},
        {u" \t "_s, false},
        {u"k"_s, true},
        {u"  sk- "_s, true},
    };
    for (const auto &c : cases) {
        state().setApiKeyInput(c.typed);
        EXPECT_EQ(keySetup().connectButton()->isEnabled(), c.enabled)
            << '"' << c.typed.toStdString() << '"';
    }
}

TEST_F(ChatPaneTest, ReturnInAnEmptyFieldSavesNothingAndTheSetupStays)
{
    QTest::keyClick(keySetup().keyField(), Qt::Key_Return);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !keySetup().isSaving(); }));
    EXPECT_EQ(KeyStore::key(u"provider-anthropic"_s), std::nullopt);
    EXPECT_TRUE(pane().showsKeySetup());
    EXPECT_TRUE(keySetup().failureLine()->isHidden());
    EXPECT_TRUE(pane().keySavedLine()->isHidden());
}

// A key file that cannot be written keeps the key in memory for this session: the conversation
// takes the setup's place at once, so that is where the user reads why it will not last.
TEST_F(ChatPaneTest, AKeyKeptForThisSessionOnlyIsToldOverTheConversation)
{
    SecureKeyStore::setSharedOptionsForTesting([](SecureKeyStore::Options &options) {
        options.hostID = [] { return std::optional<QByteArray>(); };
    });
    state().setApiKeyInput(u"sk-ant-123"_s);
    keySetup().connectButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !keySetup().isSaving(); }));
    EXPECT_FALSE(pane().showsKeySetup());
    EXPECT_FALSE(pane().keySavedLine()->isHidden());
    EXPECT_TRUE(
        pane().keySavedLine()->text().startsWith(u"The key works for now but was not saved. "_s))
        << pane().keySavedLine()->text().toStdString();
    EXPECT_EQ(pane().keySavedLine()->tone(), IssueLine::Tone::error);
    SecureKeyStore::setSharedOptionsForTesting({});
}

TEST_F(ChatPaneTest, PlaceholderAndConsoleLinkFollowTheProvider)
{
    AIProviderSpec noLink = AIProviderCatalog::provider(u"openai");
    noLink.keyConsoleURL.clear();
    AIProviderSpec badLink = noLink;
    badLink.keyConsoleURL = u"console page"_s;
    const struct {
        const char *name;
        AIProviderSpec provider;
        QString placeholder;
        bool link;
    } cases[] = {
        {"with a key form", AIProviderCatalog::provider(u"anthropic"),
            AIProviderCatalog::provider(u"anthropic").keyPrefixHint, true},
        {"without a key form", AIProviderCatalog::provider(u"mistral"), u"API key"_s, true},
        {"without a console address", noLink, noLink.keyPrefixHint, false},
        {"with an address that does not parse", badLink, badLink.keyPrefixHint, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        keySetup().setProvider(c.provider);
        EXPECT_EQ(keySetup().keyField()->placeholderText(), c.placeholder);
        EXPECT_EQ(!keySetup().consoleLink()->isHidden(), c.link);
        EXPECT_EQ(keySetup().titleLabel()->text(), u"Connect "_s + c.provider.name);
    }
}

TEST_F(ChatPaneTest, UnderFrenchTheKeyScreenSpeaksFrench)
{
    UserDefaults::standard().setValue(SettingsKeys::appLanguage, u"fr"_s);
    keySetup().setProvider(AIProviderCatalog::provider(u"mistral"));
    EXPECT_EQ(keySetup().titleLabel()->text(), u"Connecter Mistral"_s);
    EXPECT_EQ(keySetup().subtitleLabel()->text(),
        u"Saisissez votre cl\u00E9 d'API Mistral pour discuter avec ses mod\u00E8les."_s);
    EXPECT_EQ(keySetup().keyField()->placeholderText(), u"Cl\u00E9 d'API"_s);
    EXPECT_EQ(keySetup().connectButton()->text(), u"Connecter"_s);
    EXPECT_TRUE(keySetup().consoleLink()->text().contains(u"Obtenir une cl\u00E9 \u2192"_s))
        << keySetup().consoleLink()->text().toStdString();

    UserDefaults::standard().setValue(SettingsKeys::appLanguage, u"en"_s);
    keySetup().setProvider(AIProviderCatalog::provider(u"mistral"));
    EXPECT_EQ(keySetup().subtitleLabel()->text(),
        u"Enter your Mistral API key to chat with its models."_s);
    EXPECT_EQ(keySetup().connectButton()->text(), u"Connect"_s);
    EXPECT_TRUE(keySetup().consoleLink()->text().contains(u"Get a key \u2192"_s));
}

TEST_F(ChatPaneTest, SwitchingToAProviderWithoutAKeyBringsTheSetupBackWithTheTypedText)
{
    storeKey(u"anthropic"_s);
    const QUuid id = addConversation(u"Chat"_s, u"anthropic"_s);
    EXPECT_FALSE(pane().showsKeySetup());
    state().setApiKeyInput(u"half-typed"_s);

    chat->store.setProvider(id, u"openai"_s);
    EXPECT_TRUE(pane().showsKeySetup());
    EXPECT_EQ(keySetup().provider().id, u"openai"_s);
    EXPECT_EQ(keySetup().keyField()->text(), u"half-typed"_s);

    // The local provider needs no key.
    chat->store.setProvider(id, u"mlx"_s);
    EXPECT_FALSE(pane().showsKeySetup());
}

TEST_F(ChatPaneTest, PickedFilesBecomePendingImagesOrDocuments)
{
    storeKey(u"anthropic"_s);
    const QString imagesFolder = tempEnv.appDataDir() + u"/images/"_s;
    const struct {
        const char *name;
        QStringList files;
        int images;
        QStringList documents;
    } cases[] = {
        {"a picture and a PDF",
            {writeImage(u"shot.png"_s), writePdf(u"report.pdf"_s, u"Quarterly figures"_s)}, 1,
            {u"report.pdf"_s}},
        {"an upper-case image extension", {writeImage(u"PHOTO.JPG"_s)}, 1, {}},
        {"an empty text file", {writeText(u"empty.txt"_s, {})}, 0, {}},
        {"an image that cannot be copied", {tempEnv.home() + u"/gone.png"_s}, 0, {}},
        {"a text file without extension", {writeText(u"README"_s, "hello")}, 0, {u"README"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        state().setPendingImages({});
        state().setAttachments({});
        import(c.files);
        const QStringList images = state().pendingImages();
        ASSERT_EQ(images.size(), c.images);
        for (const QString &path : images) {
            EXPECT_TRUE(path.startsWith(imagesFolder + u"attached-"_s)) << path.toStdString();
            EXPECT_TRUE(QFile::exists(path));
        }
        QStringList names;
        for (const AttachmentService::Attachment &a : state().attachments())
            names.append(a.name);
        EXPECT_EQ(names, c.documents);
        EXPECT_EQ(pane().chips()->isHidden(), images.isEmpty() && names.isEmpty());
    }
    // The PDF's text is what goes out.
    state().setAttachments({});
    import({writePdf(u"notes.pdf"_s, u"Quarterly figures"_s)});
    EXPECT_TRUE(state().attachments().first().text.contains(u"Quarterly figures"_s));
}

TEST_F(ChatPaneTest, AMessageWaitsForTheFilesPickedForIt)
{
    storeKey(u"anthropic"_s);
    addConversation(u"Topic"_s);
    QList<OutgoingMessage> sent;
    view().sendPath()->links().send
        = [&](const OutgoingMessage &m, const QList<AIOccupation> &) { sent.append(m); };
    auto *composer = qobject_cast<Composer *>(pane().composer());
    ASSERT_NE(composer, nullptr);
    const QString picture = writeImage(u"picture.png"_s);
    const QString notes = writeText(u"notes.txt"_s, "alpha beta");

    // Picked, then sent before the files are read (a large PDF takes a while on its worker).
    QCoro::Task<> importing = pane().importFiles({picture, notes});
    state().setInput(u"Read this"_s);
    QStringList waiting;
    for (QWidget *chip : pane().chips()->chips()) {
        if (chip->objectName() == u"importChip"_s)
            waiting.append(chip->findChildren<QLabel *>().last()->text());
    }
    EXPECT_EQ(waiting, (QStringList {u"picture.png"_s, u"notes.txt"_s}));
    EXPECT_FALSE(pane().chips()->isHidden());
    EXPECT_FALSE(composer->sendOrStopButton()->isEnabled());
    view().sendPath()->sendMessage();
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(state().input(), u"Read this"_s);

    ASSERT_TRUE(testsupport::awaitVoid(std::move(importing)));
    EXPECT_TRUE(state().importing().isEmpty());
    EXPECT_TRUE(composer->sendOrStopButton()->isEnabled());
    view().sendPath()->sendMessage();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].text, u"Read this"_s);
    EXPECT_EQ(sent[0].attachmentNames, QStringList {u"notes.txt"_s});
    EXPECT_EQ(sent[0].imagePaths.size(), 1);
    EXPECT_TRUE(state().attachments().isEmpty());
    EXPECT_TRUE(state().pendingImages().isEmpty());
}

//! Holds a write lease on a file: every other open of it waits until the lease is given up (or
//! the system breaks it, after most of a minute), as a file on a share that stopped answering.
class StalledFile {
public:
    explicit StalledFile(const QString &path)
    {
        m_previous = std::signal(SIGIO, SIG_IGN); // what the holder is sent when an open waits
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        m_held = m_fd >= 0 && ::fcntl(m_fd, F_SETLEASE, F_WRLCK) == 0;
    }
    ~StalledFile()
    {
        if (m_held)
            ::fcntl(m_fd, F_SETLEASE, F_UNLCK);
        if (m_fd >= 0)
            ::close(m_fd);
        std::signal(SIGIO, m_previous);
    }
    StalledFile(const StalledFile &) = delete;
    StalledFile &operator=(const StalledFile &) = delete;

    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
    void (*m_previous)(int) = SIG_DFL;
};

TEST_F(ChatPaneTest, AFileStillBeingReadCanBeTakenOffAndHoldsNoMessageBack)
{
    storeKey(u"anthropic"_s);
    addConversation(u"Topic"_s);
    QList<OutgoingMessage> sent;
    view().sendPath()->links().send
        = [&](const OutgoingMessage &m, const QList<AIOccupation> &) { sent.append(m); };
    const QString stalled = writeText(u"stalled.txt"_s, "never read");
    const QString notes = writeText(u"notes.txt"_s, "alpha beta");
    StalledFile lease(stalled);
    if (!lease.held())
        GTEST_SKIP() << "this file system gives no leases";

    QCoro::Task<> importing = pane().importFiles({stalled, notes});
    state().setInput(u"Read this"_s);
    EXPECT_EQ(state().importing(), (QStringList {u"stalled.txt"_s, u"notes.txt"_s}));
    QAbstractButton *remove = pane().chips()->removeButton(0);
    ASSERT_NE(remove, nullptr) << "a file being read can be taken off";
    remove->click();
    EXPECT_EQ(state().importing(), QStringList {u"notes.txt"_s});

    // The next file is read at once, and the message goes with it.
    ASSERT_TRUE(testsupport::awaitVoid(std::move(importing), 10s));
    EXPECT_TRUE(state().importing().isEmpty());
    ASSERT_EQ(state().attachments().size(), 1);
    EXPECT_EQ(state().attachments().first().name, u"notes.txt"_s);
    view().sendPath()->sendMessage();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].attachmentNames, QStringList {u"notes.txt"_s});
}

// The rows of the conversation shown are given the app's speech service, also those the pane
// built as it was made over a conversation already open: a reply's Speak reads it aloud, Speak
// on another reply moves the reading there, and Stop Speaking ends it.
TEST_F(ChatPaneTest, SpeakAndStopSpeakingFromAReplysActionBar)
{
    storeKey(u"anthropic"_s);
    const QUuid id = addConversation(u"Topic"_s);
    QList<ClaudeChatMessage> replies;
    for (const QString &text : {u"First answer"_s, u"Second answer"_s}) {
        ClaudeChatMessage reply;
        reply.role = u"assistant"_s;
        reply.content = text;
        ASSERT_TRUE(chat->store.appendMessage(id, reply, false));
        replies.append(chat->store.conversation(id)->messages.last());
    }
    view().show();
    auto *list = pane().messageArea()->findChild<MessageListView *>();
    ASSERT_NE(list, nullptr);
    // The bar comes with the pointer over the row.
    const auto speakButton = [&](const ClaudeChatMessage &reply) -> QAbstractButton * {
        MessageRow *row = list->messageRow(reply.id);
        if (!row)
            return nullptr;
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(row, &enter);
        auto *bar = qobject_cast<MessageActionBar *>(row->actionBar());
        return bar ? bar->button(MessageActions::Action::speak) : nullptr;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return speakButton(replies[1]) != nullptr; }));
    QAbstractButton *first = speakButton(replies[0]);
    QAbstractButton *second = speakButton(replies[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->toolTip(), u"Speak"_s);

    first->click();
    EXPECT_EQ(speech.service->speakingMessageID(), replies[0].id);
    ASSERT_EQ(speech.synthesizer->spoken.size(), 1);
    EXPECT_EQ(speech.synthesizer->spoken[0].text, u"First answer"_s);
    EXPECT_EQ(first->toolTip(), u"Stop Speaking"_s);

    second->click();
    EXPECT_EQ(speech.service->speakingMessageID(), replies[1].id);
    ASSERT_EQ(speech.synthesizer->spoken.size(), 2);
    EXPECT_EQ(speech.synthesizer->spoken[1].text, u"Second answer"_s);
    EXPECT_EQ(first->toolTip(), u"Speak"_s);
    EXPECT_EQ(second->toolTip(), u"Stop Speaking"_s);

    const int stops = speech.synthesizer->stops;
    second->click();
    EXPECT_EQ(speech.service->speakingMessageID(), QUuid());
    EXPECT_EQ(speech.synthesizer->stops, stops + 1);
    EXPECT_EQ(second->toolTip(), u"Speak"_s);
}

TEST_F(ChatPaneTest, ChipsListImagesFirstAndRemoveExactlyTheirEntry)
{
    storeKey(u"anthropic"_s);
    const QString kept = writeImage(u"attached-kept0001.png"_s, Qt::blue);
    const QString removed = writeImage(u"attached-removed01.png"_s, Qt::green);
    const QString longName
        = writeImage(u"attached-a-very-long-file-name-that-goes-on-and-on-for-a-while.png"_s);
    state().setAttachments({{u"a.txt"_s, u"A"_s}, {u"b.txt"_s, u"B"_s}});
    state().setPendingImages({kept, removed, longName, tempEnv.home() + u"/vanished.png"_s});
    AttachmentChips &chips = *pane().chips();
    testsupport::spin(10ms);

    QList<QWidget *> all = chips.chips();
    ASSERT_EQ(all.size(), 6);
    const QStringList kinds {u"imageChip"_s, u"imageChip"_s, u"imageChip"_s, u"imageChip"_s,
        u"documentChip"_s, u"documentChip"_s};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(all[i]->objectName(), kinds[i]) << i;
    EXPECT_NE(all[0]->findChild<QLabel *>(u"thumbnail"_s), nullptr);
    EXPECT_NE(all[3]->findChild<QLabel *>(u"missingImage"_s), nullptr);
    for (QLabel *label : all[2]->findChildren<QLabel *>())
        EXPECT_LE(label->sizeHint().width(), AttachmentChips::kImageNameMaxWidth);
    view().show();
    EXPECT_FALSE(testsupport::saveScreenshot(&view(), u"shell-attachment-chips"_s).isEmpty());

    chips.removeButton(1)->click();
    EXPECT_EQ(state().pendingImages(),
        (QStringList {kept, longName, tempEnv.home() + u"/vanished.png"_s}));
    EXPECT_TRUE(QFile::exists(removed)); // the stored copy stays
    testsupport::spin(10ms);
    chips.removeButton(3)->click(); // now the first document
    ASSERT_EQ(state().attachments().size(), 1);
    EXPECT_EQ(state().attachments().first().name, u"b.txt"_s);

    state().setPendingImages({});
    testsupport::spin(10ms);
    chips.removeButton(0)->click();
    EXPECT_TRUE(state().attachments().isEmpty());
    EXPECT_TRUE(chips.isHidden());
}

// The aurora steps every second under the whole pane; the toolbar's many small widgets would
// each paint again at every step.
TEST_F(ChatPaneTest, AStepOfTheBackdropRepaintsNoneOfTheToolbarsWidgets)
{
    storeKey(u"anthropic"_s);
    addConversation(u"Notes"_s);
    view().show();
    auto *aurora = pane().findChild<AuroraBackground *>();
    ASSERT_NE(aurora, nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return aurora->isAdvancing(); }));
    // Once shown and settled: the toolbar is drawn as usual until it has stayed unchanged a
    // while, then kept.
    auto *kept
        = qobject_cast<KeptOverBackdrop *>(pane().toolbar()->parentWidget()->graphicsEffect());
    ASSERT_NE(kept, nullptr);
    testsupport::ManualClock settling;
    kept->setClock(&settling);
    QApplication::processEvents();
    aurora->repaint();
    settling.advance(KeptOverBackdrop::kSettle / 1000.0);
    aurora->repaint();

    testsupport::PaintCounter counter(pane().toolbar());
    ASSERT_FALSE(pane().toolbar()->findChildren<QWidget *>().isEmpty());
    qApp->installEventFilter(&counter);
    aurora->repaint();
    aurora->repaint();
    qApp->removeEventFilter(&counter);
    EXPECT_EQ(counter.paints, 0);
}

TEST_F(ChatPaneTest, TheChipStripIsTransparentAroundItsChips)
{
    // The pane's backdrop is painted by a widget of its own, not through the palette.
    const QColor backdropColour(0x20, 0xA0, 0x60);
    class Backdrop : public QWidget {
    public:
        explicit Backdrop(QColor colour)
            : m_colour(colour)
        {
        }

    protected:
        void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), m_colour); }

    private:
        QColor m_colour;
    } backdrop(backdropColour);
    ChatViewState chipsState;
    auto *chips = new AttachmentChips(&chipsState, theme.get(), &backdrop);
    chipsState.setPendingImages({writeImage(u"attached-shot0001.png"_s, Qt::blue)});
    chipsState.setAttachments({{u"notes.txt"_s, u"A"_s}});
    backdrop.resize(600, 60);
    chips->setGeometry(0, 10, 600, chips->sizeHint().height());
    backdrop.show();
    testsupport::spin(10ms);

    const QImage image = backdrop.grab().toImage();
    QRegion around(chips->geometry());
    ASSERT_EQ(chips->chips().size(), 2);
    for (QWidget *chip : chips->chips())
        around -= QRect(chip->mapTo(&backdrop, QPoint()), chip->size());
    int other = 0;
    int checked = 0;
    for (const QRect &r : around) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                ++checked;
                other += image.pixelColor(x, y) != backdropColour;
            }
        }
    }
    EXPECT_GT(checked, 600 * 10);
    EXPECT_EQ(other, 0);
    EXPECT_FALSE(testsupport::saveScreenshot(&backdrop, u"shell-attachment-chips-over-backdrop"_s)
                     .isEmpty());
}

} // namespace

namespace {

using ChatPaneImporterTest = ChatPaneTest;

TEST_F(ChatPaneImporterTest, TheImporterOpensOnRequestForTheAllowedTypesAndClearsTheFlag)
{
    storeKey(u"anthropic"_s);
    view().show();
    state().setShowFileImporter(true);
    QFileDialog *importer = pane().fileImporter();
    ASSERT_NE(importer, nullptr);
    EXPECT_EQ(importer->fileMode(), QFileDialog::ExistingFiles);
    const QString filter = importer->nameFilters().join(u' ');
    for (const char *pattern : {"*.pdf", "*.txt", "*.png", "*.jpg", "*.json", "*.md"})
        EXPECT_TRUE(filter.contains(QLatin1StringView(pattern))) << pattern;
    importer->reject();
    EXPECT_FALSE(state().showFileImporter());
    EXPECT_TRUE(state().pendingImages().isEmpty());
    EXPECT_TRUE(state().attachments().isEmpty());
}

TEST_F(ChatPaneImporterTest, TheImporterStartsAtHomeThenWhereFilesWereLastPicked)
{
    storeKey(u"anthropic"_s);
    view().show();
    const auto open = [&] {
        // The last importer is deleted once control is back in the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(pane().fileImporter(), nullptr);
        state().setShowFileImporter(true);
        QFileDialog *importer = pane().fileImporter();
        EXPECT_NE(importer, nullptr);
        return importer;
    };
    QFileDialog *importer = open();
    ASSERT_NE(importer, nullptr);
    EXPECT_EQ(importer->directory().absolutePath(), QDir(tempEnv.home()).absolutePath());
    importer->reject();

    // Files picked in a folder: the next importer of this session opens there.
    const QString pictures = tempEnv.home() + u"/Pictures/Holidays"_s;
    ASSERT_TRUE(QDir().mkpath(pictures));
    const QString shot = pictures + u"/beach.png"_s;
    ASSERT_TRUE(QFile::rename(writeImage(u"beach.png"_s), shot));
    importer = open();
    ASSERT_NE(importer, nullptr);
    importer->selectFile(shot);
    static_cast<QDialog *>(importer)->accept(); // the file dialog's own is protected
    ASSERT_TRUE(testsupport::waitUntil([&] { return state().pendingImages().size() == 1; }));
    importer = open();
    ASSERT_NE(importer, nullptr);
    EXPECT_EQ(importer->directory().absolutePath(), pictures);
    importer->reject();

    // A folder that has gone since: home again.
    ASSERT_TRUE(QDir(pictures).removeRecursively());
    importer = open();
    ASSERT_NE(importer, nullptr);
    EXPECT_EQ(importer->directory().absolutePath(), QDir(tempEnv.home()).absolutePath());
    importer->reject();
}

TEST_F(ChatPaneImporterTest, TheImporterFiltersNameWhatTheyOfferWithPlainExtensions)
{
    storeKey(u"anthropic"_s);
    // For the screenshot: what the importer offers at home, and what it does not.
    writeImage(u"beach.png"_s);
    writeText(u"notes.md"_s, "# Notes");
    writeText(u"bundle.zip"_s, "PK");
    view().show();
    state().setShowFileImporter(true);
    QFileDialog *importer = pane().fileImporter();
    ASSERT_NE(importer, nullptr);
    const QStringList filters = importer->nameFilters();
    ASSERT_EQ(filters.size(), 3);
    static const QRegularExpression shape(u"^([A-Za-z ]+) \\(([^()]+)\\)$"_s);
    static const QRegularExpression plain(u"^\\*\\.[a-z0-9_+-]+$"_s);
    QStringList names;
    QList<QStringList> patterns;
    for (const QString &filter : filters) {
        const QRegularExpressionMatch match = shape.match(filter);
        ASSERT_TRUE(match.hasMatch()) << filter.left(80).toStdString();
        names.append(match.captured(1));
        patterns.append(match.captured(2).split(u' '));
        for (const QString &pattern : patterns.last())
            EXPECT_TRUE(plain.match(pattern).hasMatch()) << pattern.toStdString();
    }
    EXPECT_EQ(names, (QStringList {u"Documents and images"_s, u"Images"_s, u"Documents"_s}));
    const struct {
        const char *pattern;
        bool image;
    } cases[] = {{"*.png", true}, {"*.jpg", true}, {"*.heic", true}, {"*.webp", true},
        {"*.pdf", false}, {"*.txt", false}, {"*.md", false}, {"*.py", false}, {"*.json", false}};
    for (const auto &c : cases) {
        const QString pattern = QString::fromLatin1(c.pattern);
        EXPECT_TRUE(patterns[0].contains(pattern)) << c.pattern;
        EXPECT_EQ(patterns[1].contains(pattern), c.image) << c.pattern;
        EXPECT_EQ(patterns[2].contains(pattern), !c.image) << c.pattern;
    }
    for (const char *refused : {"*.zip", "*.mp3", "*.exe"})
        EXPECT_FALSE(patterns[0].contains(QString::fromLatin1(refused))) << refused;
    // The list shows the names alone.
    EXPECT_TRUE(importer->testOption(QFileDialog::HideNameFilterDetails));
    EXPECT_FALSE(testsupport::saveScreenshot(importer, u"shell-file-importer"_s).isEmpty());
    importer->reject();
}

class ChatPaneDropTest : public ChatPaneTest {
public:
    //! Drags `mime` over `target` and drops it there, as a file manager does; whether the drop
    //! was taken, as a copy.
    static bool drop(QWidget *target, const QMimeData &mime)
    {
        const QPoint at = target->rect().center();
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        QDragEnterEvent enter(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
        enter.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return false;
        EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        QDropEvent dropped(QPointF(at), actions, &mime, Qt::LeftButton, Qt::NoModifier);
        dropped.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(target, &dropped);
        EXPECT_EQ(dropped.dropAction(), Qt::CopyAction);
        return dropped.isAccepted();
    }

    static QMimeData *files(const QStringList &paths)
    {
        auto *mime = new QMimeData;
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(QUrl::fromLocalFile(path));
        mime->setUrls(urls);
        return mime;
    }

    QStringList documentNames()
    {
        QStringList names;
        for (const AttachmentService::Attachment &a : state().attachments())
            names.append(a.name);
        return names;
    }
};

// While files that would be taken are dragged over the window, the conversation pane is
// highlighted; the highlight goes when the drag leaves or drops, and never shows for a drag the
// window refuses.
TEST_F(ChatPaneDropTest, AFileDraggedOverTheWindowHighlightsThePane)
{
    storeKey(u"anthropic"_s);
    view().show();
    const std::unique_ptr<QMimeData> mime(files({writeText(u"notes.md"_s, "# Notes")}));
    const QPoint at = view().rect().center();
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    auto highlighted
        = [this] { return view().dropHighlight() && view().dropHighlight()->isVisible(); };
    QDragEnterEvent enter(at, actions, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view(), &enter);
    ASSERT_TRUE(highlighted());
    EXPECT_EQ(
        view().dropHighlight()->geometry(), QRect(pane().mapTo(&view(), QPoint()), pane().size()));
    QDragLeaveEvent leave;
    QApplication::sendEvent(&view(), &leave);
    EXPECT_FALSE(highlighted());

    QApplication::sendEvent(&view(), &enter);
    EXPECT_TRUE(highlighted());
    EXPECT_TRUE(drop(&view(), *mime));
    EXPECT_FALSE(highlighted()) << "dropped";
    EXPECT_TRUE(testsupport::waitUntil([this] { return state().importing().isEmpty(); }));

    // The dropped file's chip starts where the composer's card does, in a wide window too.
    view().resize(1600, 800);
    QApplication::processEvents();
    auto *chips = view().findChild<AttachmentChips *>();
    ASSERT_NE(chips, nullptr);
    ASSERT_EQ(chips->chips().size(), 1);
    QWidget *composer = pane().composer();
    EXPECT_EQ(chips->chips().first()->mapTo(&view(), QPoint()).x(),
        composer->mapTo(&view(), QPoint()).x() + Composer::cardInset(composer->width()));

    QMimeData text;
    text.setText(u"plain words"_s);
    QDragEnterEvent refused(at, actions, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view(), &refused);
    EXPECT_FALSE(highlighted());
}

TEST_F(ChatPaneDropTest, FilesDroppedOnTheWindowAreAttachedLikePickedOnes)
{
    storeKey(u"anthropic"_s);
    view().show();
    auto *field = view().findChild<QPlainTextEdit *>(u"inputField"_s);
    ASSERT_NE(field, nullptr);
    const QString archive = writeText(u"bundle.zip"_s, QByteArray("PK\x03\x04", 4) + "not text");
    const std::unique_ptr<QMimeData> mime(
        files({writeImage(u"Screenshot.PNG"_s), writeText(u"notes.md"_s, "# Notes\nship it"),
            archive, writeText(u"empty.txt"_s, {}), tempEnv.home() + u"/gone.txt"_s}));
    // Onto the message list, and onto the composer's field, which leaves files to the window.
    const struct {
        const char *name;
        QWidget *target;
    } cases[]
        = {{"the messages", pane().messageArea()}, {"the composer's field", field->viewport()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        state().setPendingImages({});
        state().setAttachments({});
        ASSERT_TRUE(drop(c.target, *mime));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !state().attachments().isEmpty(); }));
        testsupport::waitUntil([&] { return !state().pendingImages().isEmpty(); });
        ASSERT_EQ(state().pendingImages().size(), 1);
        EXPECT_TRUE(state().pendingImages().first().startsWith(
            tempEnv.appDataDir() + u"/images/attached-"_s));
        EXPECT_EQ(documentNames(), QStringList {u"notes.md"_s});
        EXPECT_EQ(state().attachments().first().text, u"# Notes\nship it"_s);
        EXPECT_TRUE(field->toPlainText().isEmpty());
    }
    EXPECT_FALSE(pane().chips()->isHidden());
    EXPECT_FALSE(testsupport::saveScreenshot(&view(), u"shell-dropped-files"_s).isEmpty());
}

TEST_F(ChatPaneDropTest, NoDropWithoutFilesOrWhileTheAttachButtonIsOff)
{
    const QString notes = writeText(u"notes.md"_s, "# Notes");
    const std::unique_ptr<QMimeData> notesFile(files({notes}));
    QMimeData text;
    text.setText(u"some words"_s);
    QMimeData webLink;
    webLink.setUrls({QUrl(u"https://example.com/a.png"_s)});

    // Without a key the setup stands where the composer would be.
    view().show();
    ASSERT_TRUE(pane().showsKeySetup());
    EXPECT_FALSE(drop(&view(), *notesFile));

    storeKey(u"anthropic"_s);
    EXPECT_FALSE(drop(&view(), text));
    EXPECT_FALSE(drop(&view(), webLink));
    chat->live.setStreaming(true);
    EXPECT_FALSE(drop(&view(), *notesFile));
    testsupport::spin(20ms);
    EXPECT_TRUE(state().attachments().isEmpty());
    EXPECT_TRUE(state().pendingImages().isEmpty());

    chat->live.setStreaming(false);
    EXPECT_TRUE(drop(&view(), *notesFile));
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return documentNames() == QStringList {u"notes.md"_s}; }));
}

} // namespace
