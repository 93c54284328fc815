/*
 * Tracks files from a failed save until a successful one. Each result passes through note, which
 * adds, updates or erases the file's entry and signals only real changes. The texts for display
 * are built from the entries at each call.
 */
#include "services/files/FailingSaves.h"

#include <algorithm>

using namespace Qt::StringLiterals;

void FailingSaves::note(const QString &fileName, bool ok, const QString &sentence)
{
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
        [&](const Entry &entry) { return entry.fileName == fileName; });
    if (ok) {
        if (found == m_entries.end())
            return;
        m_entries.erase(found);
        Q_EMIT changed();
        return;
    }
    if (found == m_entries.end()) {
        m_entries.append({fileName, sentence});
        Q_EMIT changed();
        return;
    }
    // An empty sentence does not wipe out the reason already held.
    if (sentence.isEmpty() || found->sentence == sentence)
        return;
    found->sentence = sentence;
    Q_EMIT changed();
}

QStringList FailingSaves::files() const
{
    QStringList names;
    for (const Entry &entry : m_entries)
        names.append(entry.fileName);
    names.sort();
    return names;
}

QString FailingSaves::notice() const
{
    QStringList sentences;
    for (const Entry &entry : m_entries) {
        // Two files failing with the same sentence give one line.
        if (!entry.sentence.isEmpty() && !sentences.contains(entry.sentence))
            sentences.append(entry.sentence);
    }
    return sentences.join(u'\n');
}
