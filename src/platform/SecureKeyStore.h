#pragma once

#include "platform/KeyResult.h"
#include "platform/Sealing.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>

#include <functional>
#include <optional>

//! API keys in the sealed file `keys.enc` of the application-support folder: one JSON object
//! from key id to key, sealed with AES-256-GCM under SHA-256(host id ‖ `key.salt`), stored as
//! nonce ‖ ciphertext ‖ tag and private (0600) from its first byte. The file is read once, when
//! the store is created; afterwards the cache in memory answers every read and every change
//! rewrites the whole file.
//!
//! Nothing is ever sealed with a made-up key: without a host id or a usable salt writing fails
//! and says why. A `keys.enc` that exists but cannot be opened loads as an empty store and is
//! moved aside (`keys.enc.unreadable-<time>`) before the first write.
class SecureKeyStore {
public:
    struct Options {
        QString directory; //!< Holds keys.enc and key.salt.
        std::function<std::optional<QByteArray>()> hostID; //!< 16 bytes, or nothing.
        std::function<std::optional<QByteArray>()> nonce; //!< 12 bytes for each write.
    };

    //! The application-support folder, the machine id and the secure random generator.
    static Options defaultOptions();

    explicit SecureKeyStore(Options options);
    SecureKeyStore(const SecureKeyStore &) = delete;
    SecureKeyStore &operator=(const SecureKeyStore &) = delete;

    //! The store of the process, created on first use. (When the application-support folder
    //! named by the environment changes, as between tests, a store for the new folder replaces
    //! it.)
    static SecureKeyStore &shared();
    //! Tests only: `adjust` edits the options of every shared store made from now on (an empty
    //! function stops that), and the current one is dropped so that the next use makes one.
    static void setSharedOptionsForTesting(std::function<void(Options &)> adjust);

    QString directory() const { return m_options.directory; }
    QString storePath() const;
    QString saltPath() const;

    //! The key, trimmed; nothing when missing or empty.
    std::optional<QString> key(const QString &id) const;

    //! Stores the key trimmed of white space and line breaks (an empty result removes the id)
    //! and rewrites keys.enc. On failure the change stays in memory for this run only and the
    //! reason is returned.
    KeyResult set(const QString &key, const QString &id);

private:
    Sealing::Binding binding() const;
    void load();
    KeyResult save(const QMap<QString, QString> &keys);

    Options m_options;
    mutable QMutex m_mutex;
    QMap<QString, QString> m_cache;
    bool m_moveAsideBeforeWrite = false; //!< keys.enc exists but could not be opened.
};
