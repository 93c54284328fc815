#pragma once

#include "models/MemoryModels.h"
#include "platform/Sealing.h"
#include "services/chat/ChatMemory.h"
#include "services/chat/OneShot.h"
#include "services/files/DataFileSaver.h"
#include "services/memory/MemoryIndex.h"
#include "services/memory/MemoryText.h"
#include "services/memory/SentenceEmbedder.h"

#include <QDateTime>
#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Clock;
class SentenceEmbedder;

//! The long-term memory: short facts about the user, kept in the sealed file `memories.enc`,
//! injected into the turns that match them, and new facts learned after replies waiting as
//! suggestions until the user keeps or dismisses them.
//!
//! The file is read once, when the service is made; afterwards the list in memory is the truth.
//! Every change marks the list dirty and one save runs at the end of the event-loop turn
//! (`DataFileSaver`): a snapshot is encoded, sealed and written on a worker, so the file on
//! disk is always a whole old or new sealed file. A file that exists but cannot be opened or
//! read loads as an empty list and is moved aside at once (told through DataFileNotices); one
//! that cannot be opened for want of a key (an unusable salt, no host id) stays where it is
//! until a write can be sealed. A fact that could not be sealed is refused when added
//! (`lastError`); a failed write is told once through `saver().failed`.
class MemoryService : public ChatMemory {
    Q_OBJECT
public:
    struct Options {
        QString directory; //!< Holds memories.enc (and key.salt, through the binding).
        Sealing::Binding binding;
        std::shared_ptr<const SentenceEmbedder> embedder; //!< None: no vectors at all.
        const Clock *clock = nullptr;
        //! Where extraction asks its question; empty: `OneShot::ask`.
        OneShot::Function oneShot;
    };
    //! The application-support folder, the machine-bound sealing, the hashed embedder and the
    //! system clock.
    static Options defaultOptions();

    explicit MemoryService(QObject *parent = nullptr);
    explicit MemoryService(Options options, QObject *parent = nullptr);
    //! Writes what is pending: nothing the user changed is dropped at quit.
    ~MemoryService() override;

    QString filePath() const;

    //! Every stored fact, newest first.
    const QList<MemoryItem> &items() const { return m_items; }
    //! Learned facts awaiting a decision, oldest first.
    const QList<MemorySuggestion> &suggestions() const { return m_suggestions; }

    //! The `memoryEnabled` and `memoryAutoExtract` settings, read at every call (true unless
    //! they hold false).
    static bool globalEnabled();
    static bool autoExtractEnabled();
    static void setGlobalEnabled(bool on);
    static void setAutoExtractEnabled(bool on);

    //! The vector of `text` lower-cased; nothing without an embedder or for a text without
    //! words.
    std::optional<Embedding> embed(const QString &text) const;

    // ---- store operations (each saves)
    //! Stores the trimmed text, or refreshes the first fact that duplicates it (same text in
    //! any letter case, or a similar vector): its text, date, confidence (the larger) and
    //! vector change, everything else stays. Nothing for a blank text, and nothing when no
    //! sealing key can be made (then `lastError` says why and nothing changes).
    std::optional<MemoryItem> add(const QString &text, MemoryKind kind,
        std::optional<QUuid> scopeFolderID, const QString &source, double confidence);
    //! Replaces the fact with the same id (its vector made again from its text); an id no
    //! longer stored changes nothing.
    void update(const MemoryItem &item);
    void togglePin(const QUuid &id);
    void remove(const QUuid &id);
    //! Every fact and every suggestion.
    void eraseAll();
    //! The plain export document (not sealed).
    std::optional<QByteArray> exportJSON() const;

    // ---- suggestions (never stored)
    //! Stores it as a memory (confidence 0.8, its source) and drops it from the list.
    void acceptSuggestion(const MemorySuggestion &suggestion);
    void dismissSuggestion(const QUuid &id);
    //! Appends the first three of `facts` that are long enough and new, with `source`.
    void offerSuggestions(const QStringList &facts, const QString &source);

    // ---- the chat turn's link
    QString contextBlock(const QString &text, std::optional<QUuid> folderID, int limit) override;
    void autoExtract(const ChatConversation &conversation) override;

    //! Writes what is pending now and waits (quit, tests).
    void flush();
    //! Completed writes of the file (tests).
    quint64 writeCount() const;
    DataFileSaver &saver() { return m_saver; }
    //! Why the last add was refused or the last write failed, in words for the user.
    QString lastError() const { return m_lastError; }

    //! Replaces every fact without a duplicate check (tests and benchmarks).
    void replaceItemsForTesting(QList<MemoryItem> items);
    //! Whether retrieval can read the index now, without building it (tests and benchmarks).
    bool isIndexReady() const { return m_indexValid; }

Q_SIGNALS:
    void itemsChanged();
    void suggestionsChanged();
    //! One of the two settings changed.
    void settingsChanged();
    //! An extraction request ended, whatever it gave.
    void extractionFinished();

private:
    //! What the duplicate test and retrieval read, made from the facts: their vectors, their
    //! lower-cased texts and the texts' masks, by slot; how retrieval treats each, by position.
    struct Lookup {
        MemoryIndex index {HashedEmbedder::kDimension};
        //! How retrieval treats a fact, kept apart from the facts so that a turn reads these
        //! few bytes a fact rather than two cache lines of each.
        enum Role : quint8 { Ranked, Always, Scoped };
        struct Retrieval {
            Role role = Ranked;
            std::optional<QUuid> scope; // a Scoped fact's folder
        };
        std::vector<int> slotAt; // position in m_items → slot
        std::vector<Retrieval> retrievalAt; // position in m_items → how retrieval treats it
        std::vector<QString> loweredBySlot;
        std::vector<MemoryText::GramMask> gramsBySlot;
        int freedSlots = 0; // slots of removed facts, still in the index

        static Lookup of(const QList<MemoryItem> &items);
        static Retrieval retrievalOf(const MemoryItem &item);
        //! The lower-cased text and its mask for `slot` (a new slot when it is the next one).
        void setTextOf(int slot, const QString &lowered);
    };

    void load();
    //! Builds the lookup from the facts as they are now on a worker; until it lands, a caller
    //! that needs it waits for that build.
    void rebuildIndexInBackground();
    void ensureIndex();
    //! Position in `m_items` → similarity of its vector with `vector` (NaN: none).
    const std::vector<float> &similaritiesByPosition(const std::optional<Embedding> &vector);
    void changed();

    Options m_options;
    QList<MemoryItem> m_items;
    QList<MemorySuggestion> m_suggestions;
    std::optional<QDateTime> m_lastExtraction; // none: the distant past
    QString m_lastError;
    // After the list its snapshot reads.
    DataFileSaver m_saver;

    // A cache of m_items for the duplicate test and retrieval; built on a worker after a load or
    // a wholesale change, kept up to date by the changes of single facts.
    bool m_indexValid = false;
    Lookup m_lookup;
    QFuture<Lookup> m_pendingLookup; // the build whose result m_lookup waits for, if any
    QFutureWatcher<Lookup> m_lookupWatcher;
    std::vector<float> m_bySlot;
    std::vector<float> m_byPosition;
    //! A fact a turn may inject, by its position in `m_items`.
    struct Candidate {
        qsizetype position;
        float similarity;
        float score;
    };
    std::vector<Candidate> m_candidates; // kept from turn to turn, as the two above
    // Extraction questions still waiting end with the service.
    OneShot::Owner m_oneShots;
};
