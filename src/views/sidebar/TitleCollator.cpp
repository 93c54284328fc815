#include "views/sidebar/TitleCollator.h"

#include <QCollator>
#include <QLocale>

#include <memory>

namespace TitleCollator {

namespace {

struct State {
    QLocale locale;
    std::unique_ptr<QCollator> collator;
    int generation = 0;
};

// The collator of the current default locale.
State &current()
{
    static State state;
    const QLocale locale;
    if (!state.collator || state.locale != locale) {
        state.locale = locale;
        // The C locale has no collation (and its sort keys ignore the case setting): titles then
        // sort as in English, the interface's own language.
        const QLocale collation
            = locale.language() == QLocale::C ? QLocale(QLocale::English) : locale;
        state.collator = std::make_unique<QCollator>(collation);
        state.collator->setCaseSensitivity(Qt::CaseInsensitive);
        ++state.generation;
    }
    return state;
}

} // namespace

int compare(const QString &a, const QString &b)
{
    return current().collator->compare(a, b);
}

QCollatorSortKey sortKey(const QString &title)
{
    return current().collator->sortKey(title);
}

int generation()
{
    return current().generation;
}

} // namespace TitleCollator
