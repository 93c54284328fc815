/*
 * Collects the texts of a widget tree and picks out those a translation left unchanged. The lists
 * from two runs of shownTexts, one per language, can serve as the first two arguments of
 * englishLeftovers, which compares whole texts exactly and ignores their positions.
 */
#include "ShownTexts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>

using namespace Qt::StringLiterals;

namespace testsupport {

QStringList shownTexts(const QWidget *root)
{
    QStringList out;
    // Blank texts are dropped, but the others keep their surrounding spaces.
    const auto add = [&out](const QString &text) {
        if (!text.trimmed().isEmpty())
            out.append(text);
    };
    // findChildren() leaves out the widget it is called on, so root is put in first.
    QList<const QWidget *> widgets {root};
    for (const QWidget *w : root->findChildren<QWidget *>())
        widgets.append(w);
    for (const QWidget *w : std::as_const(widgets)) {
        add(w->toolTip());
        if (w->isWindow())
            add(w->windowTitle());
        // For the two edit fields only the placeholder counts, not the content.
        if (const auto *label = qobject_cast<const QLabel *>(w))
            add(label->text());
        else if (const auto *button = qobject_cast<const QAbstractButton *>(w))
            add(button->text());
        else if (const auto *field = qobject_cast<const QLineEdit *>(w))
            add(field->placeholderText());
        else if (const auto *editor = qobject_cast<const QPlainTextEdit *>(w))
            add(editor->placeholderText());
        else if (const auto *box = qobject_cast<const QComboBox *>(w))
            for (int i = 0; i < box->count(); ++i)
                add(box->itemText(i));
        else if (const auto *tabs = qobject_cast<const QTabWidget *>(w))
            for (int i = 0; i < tabs->count(); ++i)
                add(tabs->tabText(i));
    }
    return out;
}

QStringList englishLeftovers(
    const QStringList &english, const QStringList &translated, const QStringList &sameInBoth)
{
    // "Open file" matches through "file", while "OK" and "Save" do not: the capital leaves no word
    // boundary before "ave".
    static const QRegularExpression word(u"\\b[a-z]{3,}\\b"_s);
    const QSet<QString> englishTexts(english.cbegin(), english.cend());
    const QSet<QString> allowed(sameInBoth.cbegin(), sameInBoth.cend());
    QStringList out;
    // Keeps the order of the translated texts and lists a repeated one once.
    for (const QString &text : translated) {
        if (englishTexts.contains(text) && !allowed.contains(text) && word.match(text).hasMatch()
            && !out.contains(text))
            out.append(text);
    }
    return out;
}

} // namespace testsupport
