/*
 * Tries the machine id files in order and turns the first well-formed id into raw bytes, so that a
 * bad first file does not hide a good second one.
 */
#include "platform/HostIdentity.h"

#include "core/AtomicFile.h"

using namespace Qt::StringLiterals;

namespace HostIdentity {

QStringList defaultPaths()
{
    return {u"/etc/machine-id"_s, u"/var/lib/dbus/machine-id"_s};
}

static bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<QByteArray> read(const QStringList &paths)
{
    for (const QString &path : paths) {
        const std::optional<QByteArray> bytes = AtomicFile::read(path);
        if (!bytes)
            continue;
        const QByteArray text = bytes->trimmed();
        // fromHex skips characters that are not digits instead of failing, so malformed text must
        // be refused before it.
        if (text.size() != 32 || !std::all_of(text.begin(), text.end(), isHexDigit))
            continue;
        return QByteArray::fromHex(text);
    }
    return std::nullopt;
}

} // namespace HostIdentity
