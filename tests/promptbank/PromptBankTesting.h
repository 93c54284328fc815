#pragma once

#include "TestSupport.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "models/JsonRecords.h"
#include "services/libraries/PromptLibrary.h"
#include "theme/ThemeManager.h"
#include "theme/ThemePalette.h"

#include <QApplication>

namespace promptbank {

inline PromptTemplate makeTemplate(const QString &name, const QString &content,
    const QString &category = u"General"_s, const QString &emoji = u"\U0001F4DD"_s)
{
    PromptTemplate t;
    t.name = name;
    t.content = content;
    t.category = category;
    t.emoji = emoji;
    t.createdAt = Timestamp {1000};
    return t;
}

//! What `prompts.json` holds once the library's pending changes are written.
inline QList<PromptTemplate> storedTemplates(PromptLibrary &library)
{
    library.flush();
    const std::optional<QByteArray> bytes
        = AtomicFile::read(AppPaths::dataFile(PromptLibrary::fileName()));
    if (!bytes)
        return {};
    return JsonRecords::decode<PromptTemplate>(*bytes).value_or(QList<PromptTemplate> {});
}

inline QStringList names(const QList<PromptTemplate> &templates)
{
    QStringList out;
    for (const PromptTemplate &t : templates)
        out << t.name;
    return out;
}

//! The application palette of one scheme for as long as it lives.
class ScopedScheme {
public:
    ScopedScheme(ColorScheme scheme, const QColor &accent)
        : m_saved(QApplication::palette())
    {
        QApplication::setPalette(themePalette(scheme, accent));
    }
    ~ScopedScheme() { QApplication::setPalette(m_saved); }

private:
    QPalette m_saved;
};

//! A temporary data folder with a prompt library and a theme of its own.
class LibraryTest : public testsupport::TempEnvTest {
protected:
    //! Replaces the library's templates, in memory and on disk.
    void useTemplates(const QList<PromptTemplate> &templates)
    {
        library.setTemplates(templates);
        library.flush();
        ASSERT_FALSE(library.saver().failure());
    }

    PromptLibrary library;
    ThemeManager theme {[] { return std::optional<ColorScheme>(ColorScheme::light); }, nullptr};
    testsupport::ManualClock clock;
};

} // namespace promptbank
