#pragma once

#include "core/Clock.h"
#include "models/AIProviderCatalog.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

//! One downloadable model of the local catalogue. Identified by `repo`; equal and hashed by
//! all fields.
struct MLXModelSpec {
    QString repo; //!< Hugging Face repository id, "mlx-community/…"
    QString displayName;
    QString params; //!< e.g. "8B · 4-bit"
    double downloadGB = 0;
    qint64 ramGB = 0;
    QString badge; //!< an emoji, or ""
    QString blurb;

    bool operator==(const MLXModelSpec &) const = default;
};

size_t qHash(const MLXModelSpec &spec, size_t seed = 0) noexcept;

//! The local model server as a provider entry ("mlx"), the scan of the installed models in the
//! Hugging Face model cache, and the catalogue of models offered for download. Starts nothing
//! and writes nothing; called on the GUI thread only.
namespace MLXLocal {

//! The local provider entry, built afresh: the loopback endpoint on the `mlxServerPort`
//! setting (10240 unless above 0), no key, one model per installed model.
AIProviderSpec providerSpec();

//! The repository ids of the complete local MLX models, catalogue models first (smallest
//! download first), then the others. The scan is reused for 15 seconds.
QStringList installedRepoIDs();

//! The download catalogue, in display order.
const QList<MLXModelSpec> &curated();

//! The catalogue row with exactly this `repo`.
std::optional<MLXModelSpec> curatedSpec(QStringView repo);

//! The shared model cache: ~/.cache/huggingface/hub of the current home folder.
QString hubDir();

//! The folder of a model in the cache: "models--" and the id with every "/" written "--".
QString modelFolder(QStringView repo);

//! The name a local model is shown under: its catalogue name, else the id without
//! "mlx-community/" and with every "-" turned into a space.
QString displayName(QStringView repo);

//! The port of the local server: the `mlxServerPort` setting when above 0, else 10240.
int serverPort();

//! Forgets the last scan, so that the next lookup rescans (the local engine calls it whenever
//! it rebuilds its own list of models).
void clearScanCache();

//! The clock that dates scans; nullptr restores the real clock. For tests.
void setClock(const Clock *clock);

} // namespace MLXLocal
