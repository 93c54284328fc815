#pragma once

#include <QColor>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

//! Colours the text of a fenced code block for display. There is no grammar: fixed regular
//! expression passes paint numbers, keywords, string literals and comments; one keyword set serves
//! every language, and the language tag only decides which comment syntaxes apply.
namespace SyntaxHighlighter {

enum class Role { Number, Keyword, String, Comment };

//! The role colours (sRGB, opaque). They do not follow the light or dark scheme.
QColor keywordColor();
QColor stringColor();
QColor numberColor();
QColor commentColor();
QColor colorFor(Role role);

//! One coloured stretch of the code, in UTF-16 units.
struct Run {
    qsizetype start = 0;
    qsizetype length = 0;
    Role role = Role::Number;
    friend bool operator==(const Run &, const Run &) = default;
};

//! The code unchanged, with its coloured runs: sorted, never overlapping, neighbours of the same
//! role merged. Text outside every run keeps the view's own text colour.
struct HighlightedCode {
    QString text;
    QList<Run> runs;

    std::optional<Role> roleAt(qsizetype position) const;
    friend bool operator==(const HighlightedCode &, const HighlightedCode &) = default;
};

//! The shared keyword set (compared with exact letter case).
const QSet<QString> &keywords();

//! Code longer than this many user-perceived characters is returned uncoloured.
inline constexpr qsizetype kMaxColouredLength = 19999;

//! `code` coloured by the passes, in order: numbers, keywords, string literals, "#" comments
//! (only for the "#"-comment languages and a block without a tag), "//" comments, block comments
//! and, for markup languages, "<!-- -->" comments. Each pass matches the unchanged code, and a
//! later pass overwrites the colour of an earlier one. `language` is the fence's tag as written.
HighlightedCode highlight(const QString &code, const QString &language);

} // namespace SyntaxHighlighter
