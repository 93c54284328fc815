#pragma once

#include "TestEnvironment.h"

#include <QFont>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QTextLayout>

namespace testsupport {

//! A monospaced font that joins "ff" into one sign (tests/fixtures/fonts), as many fonts made
//! for code join "->" or "==": what the desktop may hand us.
inline QFont ligatureFont()
{
    static const QString family = QFontDatabase::applicationFontFamilies(
        QFontDatabase::addApplicationFont(fixturePath(QStringLiteral("fonts/LigatureMono.ttf"))))
                                      .value(0);
    return QFont(family);
}

//! How many glyphs `text` is drawn with in `font`: fewer than its letters when some are joined.
inline qsizetype glyphCount(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    qsizetype count = 0;
    for (const QGlyphRun &run : layout.glyphRuns())
        count += run.glyphIndexes().size();
    return count;
}

} // namespace testsupport
