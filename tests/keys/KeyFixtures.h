#pragma once

#include "TestSupport.h"

#include "core/AtomicFile.h"
#include "platform/SecureKeyStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

// The checked-in tests/fixtures/keys/keys.enc was sealed by an independent implementation
// (Python's `cryptography`) from these inputs; key.salt beside it holds `salt()`.
namespace keyfixtures {

inline QByteArray hostID()
{
    return QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
}
inline QByteArray salt()
{
    QByteArray s;
    for (char c = 0x20; c < 0x40; ++c)
        s.append(c);
    return s;
}
inline QByteArray nonce()
{
    return QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabac");
}
// Its plaintext, one compact JSON object with these two keys.
inline QString anthropicKey()
{
    return QStringLiteral("sk-ant-fixture-0001");
}
inline QString exaKey()
{
    return QStringLiteral("exa-fixture \u00E9\u20AC");
}

//! What either store keeps of a key: trimmed of white space and line breaks; nothing when that
//! leaves it empty.
struct TrimCase {
    const char *name;
    QString input;
    std::optional<QString> stored;
};

inline const TrimCase kTrimCases[] = {
    {"plain key", QStringLiteral("sk-plain"), QStringLiteral("sk-plain")},
    {"white space and line breaks around", QStringLiteral("  \t sk-padded \r\n"),
        QStringLiteral("sk-padded")},
    {"inner spaces kept", QStringLiteral(" a b "), QStringLiteral("a b")},
    {"non-ASCII", QStringLiteral("cl\u00E9-\u20AC"), QStringLiteral("cl\u00E9-\u20AC")},
    {"only spaces", QStringLiteral("    "), std::nullopt},
    {"only line breaks", QStringLiteral("\n\r\n\u2028"), std::nullopt},
    {"empty", QString(), std::nullopt},
};

inline QByteArray fixtureFile(const QString &name)
{
    return AtomicFile::read(testsupport::fixturePath(QStringLiteral("keys/") + name))
        .value_or(QByteArray());
}

//! Writes raw bytes to a file (creating folders), as a damaged or foreign file would be.
inline void putFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

//! The entries of a folder whose names begin with `prefix`.
inline QStringList entriesStartingWith(const QString &dir, const QString &prefix)
{
    return QDir(dir).entryList({prefix + QLatin1Char('*')},
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

//! Options for a store in `dir` with a fixed host id (or none) and a fixed nonce.
inline SecureKeyStore::Options storeOptions(const QString &dir,
    std::optional<QByteArray> host = hostID(), std::optional<QByteArray> fixedNonce = nonce())
{
    return {dir, [host] { return host; }, [fixedNonce] { return fixedNonce; }};
}

} // namespace keyfixtures
