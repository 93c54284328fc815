#pragma once

#include "TestSupport.h"

#include "core/AtomicFile.h"
#include "platform/Sealing.h"
#include "services/memory/MemoryService.h"
#include "services/memory/SentenceEmbedder.h"

#include <QDir>

#include <QHash>

#include <cmath>
#include <memory>

namespace memorytest {

inline QByteArray hostID()
{
    return QByteArray::fromHex("00112233445566778899aabbccddeeff");
}

//! Vectors given per text (lower-cased); every other text has none.
class TableEmbedder : public SentenceEmbedder {
public:
    QHash<QString, Embedding> table;
    std::optional<Embedding> vector(const QString &text) const override
    {
        const auto it = table.constFind(text);
        if (it == table.cend())
            return std::nullopt;
        return *it;
    }
};

//! A vector of the embedder's length with `x` and `y` first and zeros after.
inline Embedding planar(float x, float y)
{
    Embedding v(HashedEmbedder::kDimension, 0.0f);
    v[0] = x;
    v[1] = y;
    return v;
}

//! A vector whose similarity with planar(1, 0) is exactly `target` as a 32-bit float: `target`
//! beside the component that makes the norm exactly 1.
inline Embedding atSimilarity(float target)
{
    float y = std::sqrt(1.0f - target * target);
    for (int i = 0; i < 64 && target * target + y * y != 1.0f; ++i)
        y = std::nextafter(y, target * target + y * y < 1.0f ? 2.0f : 0.0f);
    return planar(target, y);
}

//! A memory service on the test's application-support folder, bound to a fixed host id, with
//! a clock that stands still.
class MemoryTest : public testsupport::TempEnvTest {
protected:
    QString dir() const { return tempEnv.appDataDir(); }
    QString memoryPath() const { return dir() + u"/memories.enc"_s; }
    QString saltPath() const { return dir() + u"/key.salt"_s; }

    Sealing::Binding binding() const
    {
        Sealing::Binding b = Sealing::defaultBinding(dir());
        b.hostID = [] { return std::optional<QByteArray>(hostID()); };
        return b;
    }

    MemoryService::Options options() { return {dir(), binding(), embedder, &clock, oneShot}; }

    //! A new service reading the folder as it is now (the old one is flushed first).
    MemoryService &reopen()
    {
        service.reset();
        service = std::make_unique<MemoryService>(options());
        return *service;
    }

    MemoryService &memory()
    {
        if (!service)
            reopen();
        return *service;
    }

    //! The plaintext of the file on disk, opened with the test's binding.
    std::optional<QByteArray> openedFile()
    {
        return Sealing::readFile(memoryPath(), binding()).plaintext;
    }

    //! Writes `plain` sealed under the test's binding, as a previous run would have.
    void writeSealed(const QByteArray &plain)
    {
        QDir().mkpath(dir());
        const Result<QByteArray> box = Sealing::sealWith(plain, binding());
        ASSERT_TRUE(box.ok()) << box.error->text.toStdString();
        ASSERT_TRUE(AtomicFile::write(memoryPath(), box.value(), 0600));
    }

    QStringList texts()
    {
        QStringList out;
        for (const MemoryItem &item : memory().items())
            out.append(item.text);
        return out;
    }

    QStringList setAside() const
    {
        return QDir(dir()).entryList({u"memories.enc.unreadable-*"_s}, QDir::Files);
    }

    testsupport::ManualClock clock;
    std::shared_ptr<const SentenceEmbedder> embedder = std::make_shared<HashedEmbedder>();
    OneShot::Function oneShot;
    std::unique_ptr<MemoryService> service;
};

} // namespace memorytest
