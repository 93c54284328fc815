#pragma once

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/DataFileNotices.h"
#include "models/JsonRecords.h"

#include <QList>
#include <QString>

//! The JSON file of a library of records in the application-support folder: one array, written
//! whole and atomically, with built-in defaults for a first start.
namespace LibraryFile {

//! Writes the records to `fileName` in the application-support folder.
template <typename T> AtomicFile::Result write(const QString &fileName, const QList<T> &records)
{
    const QString path = AppPaths::dataFile(fileName);
    const std::optional<QByteArray> json = JsonRecords::encode(records);
    if (!json)
        return AtomicFile::Result::failure(ServiceError::io(
            QStringLiteral("Could not write %1: a value cannot be stored.").arg(fileName)));
    return AtomicFile::write(path, *json);
}

//! What `load` does when the file does not exist yet.
enum class Missing { writeDefaults, leaveMissing };

//! The records of `fileName`. A missing file gives `defaults`, written at once unless
//! `missing` says otherwise; a file that cannot be read or decoded gives `defaults` too, after
//! being moved aside so that the next write cannot destroy it.
template <typename T>
QList<T> load(
    const QString &fileName, const QList<T> &defaults, Missing missing = Missing::writeDefaults)
{
    const QString path = AppPaths::dataFile(fileName);
    bool exists = false;
    const std::optional<QByteArray> bytes = AtomicFile::read(path, &exists);
    if (bytes) {
        if (std::optional<QList<T>> records = JsonRecords::decode<T>(*bytes))
            return std::move(*records);
    }
    if (exists)
        DataFileNotices::keepAside(path);
    else if (missing == Missing::writeDefaults)
        (void)write(fileName, defaults); // unwritten, the defaults still serve this run
    return defaults;
}

} // namespace LibraryFile
