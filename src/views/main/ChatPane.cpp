/*
 * Builds the centre column and keeps its page, its notices and its file imports in step with the
 * services and the view state. Changes of key, selection or conversation lead to
 * `followKeyStatus`, which picks the conversation or the key setup. Picked and dropped files both
 * go through `importFiles`, a coroutine that reads them one after another and puts the results
 * into the view state. `m_reading` is the list behind the view state's `importing`, and both have
 * to keep the same order, because a file is taken off by its index. Pane and view state can go
 * away during a read, so they are checked after each wait.
 */
#include "views/main/ChatPane.h"

#include "core/Clock.h"
#include "services/AIChatService.h"
#include "services/attachments/AttachmentService.h"
#include "services/chat/LiveTurn.h"
#include "services/files/FailingSaves.h"
#include "services/libraries/OccupationLibrary.h"
#include "services/speech/SpeechService.h"
#include "services/store/ConversationSelection.h"
#include "services/store/ConversationStore.h"
#include "theme/ThemeManager.h"
#include "views/KeptOverBackdrop.h"
#include "views/ThemedBackground.h"
#include "views/chat/MessageRowExtras.h"
#include "views/chat/MessageScroll.h"
#include "views/composer/Composer.h"
#include "views/main/AttachmentChips.h"
#include "views/main/ProviderKeySetup.h"
#include "views/main/SaveFailureLine.h"
#include "views/main/SlotWidget.h"
#include "views/state/ChatViewState.h"
#include "views/state/CurrentProvider.h"
#include "views/widgets/ViewStyle.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QLineEdit>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Long enough to read, short enough not to stay in the way of the conversation.
constexpr auto kKeySavedShown = 6s;

// Returns the layout, not the holder: `place` and the constructor reach the holder through the
// layout's `parentWidget()`, and hiding that holder is what closes the slot.
QVBoxLayout *slotIn(
    QVBoxLayout *parentLayout, QWidget *parent, const QString &name, int stretch = 0)
{
    auto *holder = new QWidget(parent);
    holder->setObjectName(name);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    parentLayout->addWidget(holder, stretch);
    return layout;
}

//! A hair line under the toolbar.
class Divider : public QFrame {
public:
    explicit Divider(QWidget *parent)
        : QFrame(parent)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // A faded text colour instead of a fixed grey, so the line follows a light or a dark
        // palette.
        p.fillRect(rect(), ViewStyle::faded(palette().color(QPalette::WindowText), 0.12));
    }
};

} // namespace

ChatPane::ChatPane(ChatViewState *state, const AppServices &services, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_services(services)
{
    setObjectName(u"chatPane"_s);
    if (services.themeManager) {
        // The backdrop is in no layout: `lower` keeps it beneath the column, and `resizeEvent`
        // gives it its size.
        m_background = new ThemedBackground(services.themeManager, this);
        m_background->lower();
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_toolbarSlot = slotIn(layout, this, u"toolbarSlot"_s);
    // Its many small widgets would each paint again at every step of the backdrop beneath.
    new KeptOverBackdrop(m_toolbarSlot->parentWidget());
    layout->addWidget(new Divider(this));

    m_notices = new QWidget(this);
    m_notices->setObjectName(u"paneNotices"_s);
    auto *notices = new QVBoxLayout(m_notices);
    notices->setContentsMargins(16, 8, 16, 0);
    notices->setSpacing(6);
    m_saveFailure = new SaveFailureLine(services.failingSaves, m_notices);
    notices->addWidget(m_saveFailure);
    m_keySaved = new IssueLine(u"checkmark.circle.fill"_s, IssueLine::Tone::done, m_notices);
    m_keySaved->setObjectName(u"keySavedLine"_s);
    m_keySaved->hide();
    // The timer may still be running after a tap. It then hides a line that is hidden already, and
    // a key saved in between starts or stops it anew.
    connect(m_keySaved, &IssueLine::tapped, this, [this] {
        m_keySaved->hide();
        followNotices();
    });
    notices->addWidget(m_keySaved);
    layout->addWidget(m_notices);
    m_keySavedTimer = new QTimer(this);
    m_keySavedTimer->setSingleShot(true);
    connect(m_keySavedTimer, &QTimer::timeout, this, [this] {
        m_keySaved->hide();
        followNotices();
    });
    // The strip is visible only while one of its lines is, so it is checked again when saves begin
    // to fail or recover.
    if (FailingSaves *saves = services.failingSaves)
        connect(saves, &FailingSaves::changed, this, &ChatPane::followNotices);
    followNotices();

    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack, 1);

    m_conversationPage = new QWidget(m_stack);
    auto *conversation = new QVBoxLayout(m_conversationPage);
    conversation->setContentsMargins(0, 0, 0, 0);
    conversation->setSpacing(0);
    m_messageSlot = slotIn(conversation, m_conversationPage, u"messageAreaSlot"_s, 1);
    m_bannerSlot = slotIn(conversation, m_conversationPage, u"memoryBannerSlot"_s);
    m_chips = new AttachmentChips(state, services.themeManager, m_conversationPage);
    conversation->addWidget(m_chips);
    connect(m_chips, &AttachmentChips::importRemoved, this, &ChatPane::cancelImport);
    m_composerSlot = slotIn(conversation, m_conversationPage, u"composerSlot"_s);
    m_stack->addWidget(m_conversationPage);

    m_keySetup = new ProviderKeySetup(state, services.chat, m_stack);
    m_stack->addWidget(m_keySetup);
    connect(m_keySetup, &ProviderKeySetup::keySaved, this,
        [this](const AIProviderSpec &provider, const QString &problem) {
            keySaved(provider.name, problem);
        });

    // The message list needs all three services, so it is built only when they are all there.
    if (services.store && services.selection && services.live) {
        auto *messages = new MessageScroll(services.store, services.selection, services.live,
            services.speech, services.themeManager, state);
        new MessageRowExtras(messages->list(),
            {services.store, services.selection, services.live, services.chat, services.speech,
                services.occupations},
            services.themeManager, Sleeper::system());
        setMessageArea(messages);
    }

    // The current provider comes from the selection, so another conversation, or a change within
    // one, can call for the other page.
    if (ConversationSelection *selection = services.selection)
        connect(selection, &ConversationSelection::changed, this, &ChatPane::followKeyStatus);
    if (ConversationStore *store = services.store) {
        connect(store, &ConversationStore::conversationChanged, this, &ChatPane::followKeyStatus);
        connect(store, &ConversationStore::conversationsReset, this, &ChatPane::followKeyStatus);
    }
    if (AIChatService *chat = services.chat)
        connect(chat, &AIChatService::keyConfiguredChanged, this, &ChatPane::followKeyStatus);
    // Where the key setup stands in for the conversation, typing meant for the composer goes
    // into its key field.
    connect(state, &ChatViewState::inputFocusRequested, this, [this] {
        if (showsKeySetup() && m_keySetup->isVisible())
            m_keySetup->keyField()->setFocus(Qt::OtherFocusReason);
    });
    connect(state, &ChatViewState::showFileImporterChanged, this, [this] {
        if (m_state && m_state->showFileImporter())
            openImporter();
    });
    // Comes last because it uses the stack and both of its pages.
    followKeyStatus();
}

// `current` is the pane's own member, passed by reference so that the swap updates it. Null as
// `replacement` empties the slot and hides its holder, so that it takes no room.
void ChatPane::place(QVBoxLayout *slot, QWidget *&current, QWidget *replacement)
{
    replaceSlotWidget(slot, current, replacement);
    slot->parentWidget()->setVisible(replacement != nullptr);
}

void ChatPane::setToolbar(QWidget *toolbar)
{
    place(m_toolbarSlot, m_toolbar, toolbar);
}

void ChatPane::setMessageArea(QWidget *messages)
{
    place(m_messageSlot, m_messages, messages);
}

void ChatPane::setMemoryBanner(QWidget *banner)
{
    place(m_bannerSlot, m_banner, banner);
}

void ChatPane::setComposer(QWidget *composer)
{
    place(m_composerSlot, m_composer, composer);
}

bool ChatPane::showsKeySetup() const
{
    return m_stack->currentWidget() == m_keySetup;
}

// Picks the page from the provider of the selection. Without a chat service or a selection there
// is nothing to decide, and the page stays as it is.
void ChatPane::followKeyStatus()
{
    if (!m_services.chat || !m_services.selection)
        return;
    const AIProviderSpec provider = currentProvider(*m_services.selection);
    // While the keyring is still reading the key the conversation stays: a send waits for it.
    const bool usable = m_services.chat->canSend(provider.id);
    // This runs at every conversation change, so the setup is handed the provider only when its id
    // or name differs from the one it has.
    if (m_keySetup->provider().id != provider.id || m_keySetup->provider().name != provider.name)
        m_keySetup->setProvider(provider);
    m_keySetup->showKeyring(m_services.chat->keyRead(provider.id));
    m_stack->setCurrentWidget(usable ? m_conversationPage : static_cast<QWidget *>(m_keySetup));
}

// Fills the one notice line with either outcome: an empty `problem` means success, and anything
// else is the text to show.
void ChatPane::keySaved(const QString &providerName, const QString &problem)
{
    if (problem.isEmpty()) {
        m_keySaved->setTone(u"checkmark.circle.fill"_s, IssueLine::Tone::done);
        m_keySaved->setText(u"The %1 key is saved. You can chat now."_s.arg(providerName));
        // Starting a running timer begins its count again: a second key saved 4 seconds after the
        // first keeps the line up until 10 seconds after the first.
        m_keySavedTimer->start(kKeySavedShown);
    } else {
        // Stays until read and tapped away.
        m_keySaved->setTone(u"exclamationmark.triangle.fill"_s, IssueLine::Tone::error);
        m_keySaved->setText(problem);
        // A countdown left from an earlier success would otherwise hide this error too.
        m_keySavedTimer->stop();
    }
    // Shown before the strip is checked, because `followNotices` goes by the line's hidden flag.
    m_keySaved->show();
    followNotices();
    // The field that had the keyboard is gone with the key setup: typing goes on in the
    // composer instead of nowhere.
    if (m_state && !showsKeySetup())
        m_state->focusInput();
}

// Asks `isHidden`, the line's own flag, and not `isVisible`, which is false for every child of a
// hidden parent: once hidden, the strip could never come back.
void ChatPane::followNotices()
{
    m_notices->setVisible(!m_saveFailure->isHidden() || !m_keySaved->isHidden());
}

bool ChatPane::acceptsFiles() const
{
    return !showsKeySetup() && !(m_services.live && m_services.live->isStreaming());
}

// The folder is checked at each call, as it can be deleted or unmounted between two imports.
QString ChatPane::importerFolder() const
{
    if (!m_lastImportFolder.isEmpty() && QFileInfo(m_lastImportFolder).isDir())
        return m_lastImportFolder;
    return QDir::homePath();
}

QStringList ChatPane::importerFilters()
{
    const QStringList all = AttachmentService::namePatterns(AttachmentService::allowedTypes());
    const QStringList images = AttachmentService::namePatterns(AttachmentService::imageTypes());
    QStringList documents;
    for (const QString &pattern : all) {
        if (!images.contains(pattern))
            documents.append(pattern);
    }
    // Qt reads the patterns from the parentheses, separated by spaces.
    const auto filter = [](const QString &name, const QStringList &patterns) {
        return name + u" ("_s + patterns.join(u' ') + u')';
    };
    return {filter(u"Documents and images"_s, all), filter(u"Images"_s, images),
        filter(u"Documents"_s, documents)};
}

void ChatPane::openImporter()
{
    // One importer at a time. The guarded pointer turns null once the closed dialog has deleted
    // itself, and the next request can open a new one.
    if (m_importer)
        return;
    auto *dialog = new QFileDialog(window());
    m_importer = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(u"fileImporter"_s);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setDirectory(importerFolder());
    // Hundreds of extensions follow each name: the list shows the names alone.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setNameFilters(importerFilters());
    // Comes only when files were picked, so a cancelled dialog leaves the remembered folder alone.
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList &files) {
        if (!files.isEmpty())
            m_lastImportFolder = QFileInfo(files.first()).absolutePath();
        importFiles(files);
    });
    // Comes after a cancel as well, so the view state's flag goes down however the dialog was
    // closed.
    connect(dialog, &QDialog::finished, this, [this] {
        if (m_state)
            m_state->setShowFileImporter(false);
    });
    // `open` returns at once, unlike `exec`; the outcome arrives through the two connections
    // above.
    dialog->open();
}

// Ids count up from 1 and are not reused, so a running import still finds its own entry after
// others before it were removed and the indexes have shifted.
quint64 ChatPane::startReading(const QString &name)
{
    const quint64 id = ++m_lastReading;
    m_reading.append({id, name, CancelToken()});
    showReading();
    return id;
}

// An id that is no longer listed does nothing, so a file already finished or taken off can be
// ended again.
void ChatPane::endReading(quint64 id)
{
    if (m_reading.removeIf([id](const Reading &r) { return r.id == id; }) > 0)
        showReading();
}

// The entry leaves the list before its read is over. The import looks at its own token after the
// wait and then drops what was read.
void ChatPane::cancelImport(int index)
{
    if (index < 0 || index >= m_reading.size())
        return;
    const Reading reading = m_reading.takeAt(index);
    reading.cancel.cancel();
    showReading();
}

// Rebuilds the whole list of names, so that index 1 in the view state is index 1 in `m_reading`;
// `cancelImport` relies on that.
void ChatPane::showReading()
{
    if (!m_state)
        return;
    QStringList names;
    for (const Reading &reading : std::as_const(m_reading))
        names.append(reading.name);
    m_state->setImporting(names);
}

CancelToken ChatPane::readingToken(quint64 id) const
{
    for (const Reading &reading : m_reading) {
        if (reading.id == id)
            return reading.cancel;
    }
    // An entry that is gone answers with a cancelled token, so the import treats it like any other
    // cancelled file.
    CancelToken gone;
    gone.cancel();
    return gone;
}

// The paths are taken by value because the coroutine outlives the call: a reference could dangle
// after the first wait. Reading one file at a time keeps the results in the order given.
QCoro::Task<> ChatPane::importFiles(QStringList paths)
{
    QPointer<ChatPane> self = this;
    struct File {
        QString path;
        QString name;
        bool image;
        quint64 reading = 0;
    };
    QList<File> files;
    for (const QString &path : paths) {
        // The suffix is lowered first, so "Photo.PNG" is looked up as "png". A file whose
        // extension has no known type stays in the list and is tried as a document.
        const std::optional<QMimeType> type
            = AttachmentService::typeForExtension(QFileInfo(path).suffix().toLower());
        // What the importer does not offer (an archive, a song) is not read as text either; a
        // file dropped on the window can be anything.
        if (type && !AttachmentService::conformsToAny(*type, AttachmentService::allowedTypes()))
            continue;
        files.append({path, QFileInfo(path).fileName(),
            type && AttachmentService::conformsToAny(*type, AttachmentService::imageTypes())});
    }
    // Every file shows at once; a large document can take a while.
    for (File &file : files)
        file.reading = startReading(file.name);
    // What is left when the import ends early is taken off too, so that no message is held
    // for ever.
    const auto leftOver = qScopeGuard([self, &files] {
        // The guard is declared after `files` and so destroyed before it, which keeps the captured
        // reference valid. After a complete run the ids have all ended and this changes nothing.
        if (self) {
            for (const File &file : std::as_const(files))
                self->endReading(file.reading);
        }
    });
    for (const File &file : std::as_const(files)) {
        // Taken off while it waited or was read: its read is dropped.
        const CancelToken cancel = readingToken(file.reading);
        if (cancel.isCancelled())
            continue;
        if (file.image) {
            // An image that cannot be copied is dropped, not read as a document.
            QCoro::Task<std::optional<QString>> copy
                = AttachmentService::storeImageAsync(file.path, cancel);
            const std::optional<QString> stored = co_await copy;
            // `self` is asked first: `m_state` is a member and may not be touched once the pane is
            // gone.
            if (!self || !m_state)
                co_return;
            // The user can have taken the file off during the wait. The pending images are read
            // again here, not before the wait, so that changes made meanwhile are kept.
            if (stored && !cancel.isCancelled())
                m_state->setPendingImages(m_state->pendingImages() << *stored);
        } else {
            QCoro::Task<std::optional<AttachmentService::Attachment>> read
                = AttachmentService::extractAsync(file.path, cancel);
            const std::optional<AttachmentService::Attachment> document = co_await read;
            if (!self || !m_state)
                co_return;
            if (document && !cancel.isCancelled())
                m_state->setAttachments(m_state->attachments() << *document);
        }
        // Ended only after the result is in the view state, so a file read well does not vanish
        // from `importing` before it shows as attached.
        endReading(file.reading);
    }
}

void ChatPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout moves the backdrop, so it is fitted by hand at each resize.
    if (m_background)
        m_background->setGeometry(rect());
    // The notices line up with the composer's card, however wide the column.
    const int inset = Composer::cardInset(width());
    m_notices->layout()->setContentsMargins(inset, 8, inset, 0);
}
