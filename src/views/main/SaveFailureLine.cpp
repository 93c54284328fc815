/*
 * Mirrors the current notice of the failing saves in an issue line, reading it again at each
 * change.
 */
#include "views/main/SaveFailureLine.h"

#include "services/files/FailingSaves.h"

using namespace Qt::StringLiterals;

SaveFailureLine::SaveFailureLine(FailingSaves *saves, QWidget *parent)
    : IssueLine(u"exclamationmark.triangle.fill"_s, Tone::error, parent)
    , m_saves(saves)
{
    setObjectName(u"saveFailureLine"_s);
    if (saves)
        connect(saves, &FailingSaves::changed, this, &SaveFailureLine::follow);
    // Shows a failure that began before this line existed.
    follow();
}

void SaveFailureLine::follow()
{
    // No source means no notice, which hides the line.
    const QString notice = m_saves ? m_saves->notice() : QString();
    setText(notice);
    setVisible(!notice.isEmpty());
}
