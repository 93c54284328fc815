/*
 * Colours code by painting one role onto each UTF-16 unit and then reading the painted array back
 * as runs. The passes run in the order of their table over the same unchanged text, so a pass's
 * place in the table is its precedence. The language tag only switches the hash and markup comment
 * passes on or off, and a match that would cut a user-perceived character is dropped before it
 * paints. The tables are function-local statics, built at first use and only read afterwards.
 */
#include "views/widgets/markdown/SyntaxHighlighter.h"

#include "core/TextUtil.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <array>
#include <vector>

using namespace Qt::StringLiterals;

namespace SyntaxHighlighter {

QColor colorFor(Role role)
{
    // Created once; indexed by Role.
    static const QColor colors[] = {
        QColor::fromRgbF(0.32f, 0.55f, 0.86f), // number
        QColor::fromRgbF(0.72f, 0.38f, 0.85f), // keyword
        QColor::fromRgbF(0.82f, 0.44f, 0.28f), // string
        QColor::fromRgbF(0.50f, 0.56f, 0.52f), // comment
    };
    // The index is not checked: the array must keep the enumerators' order, and a new role needs
    // its colour at the same place.
    return colors[int(role)];
}

QColor keywordColor()
{
    return colorFor(Role::Keyword);
}
QColor stringColor()
{
    return colorFor(Role::String);
}
QColor numberColor()
{
    return colorFor(Role::Number);
}
QColor commentColor()
{
    return colorFor(Role::Comment);
}

// Relies on the runs being sorted: the scan ends at the first run that starts past `position`.
// With runs covering 0 to 2 and 5 to 6, position 3 lies behind the first and before the second, so
// it has no role.
std::optional<Role> HighlightedCode::roleAt(qsizetype position) const
{
    for (const Run &run : runs) {
        if (position < run.start)
            break;
        if (position < run.start + run.length)
            return run.role;
    }
    return std::nullopt;
}

const QSet<QString> &keywords()
{
    // simplified() folds the literal's line breaks and indentation into single spaces, so the
    // split gives no empty words. An empty word would become an empty alternative in the keyword
    // expression.
    static const QSet<QString> set = [] {
        const QStringList words = uR"(let var func function def fn class struct enum interface trait
            impl extension protocol return if else elif elseif for while do switch case default
            break continue guard import from as in of is not and or try catch except finally throw
            throws raise async await yield new delete this self super public private protected
            internal static final const mut override abstract virtual lazy weak true false nil null
            None True False undefined void int float double bool string String char type typedef
            package namespace use using pub go chan defer map range match where select with lambda
            pass global export require echo then fi done esac local SELECT FROM WHERE INSERT UPDATE
            DELETE CREATE TABLE JOIN ORDER GROUP BY LIMIT)"_s.simplified()
                                      .split(u' ');
        return QSet<QString>(words.cbegin(), words.cend());
    }();
    return set;
}

namespace {

struct Pass {
    QRegularExpression expression;
    Role role;
    enum Scope { Always, HashLanguages, MarkupLanguages } scope;
};

const std::array<Pass, 7> &passes()
{
    // ICU and PCRE agree on \d and \b once Unicode properties are on.
    static const std::array<Pass, 7> all = [] {
        const auto unicode = QRegularExpression::UseUnicodePropertiesOption;
        // The dot has to match line breaks for block comments to span lines. The lazy `.*?` ends
        // at the first terminator; a comment that is never closed does not match.
        const auto dotAll = unicode | QRegularExpression::DotMatchesEverythingOption;
        // The set's order is arbitrary, which does no harm: the closing \b makes "do" fail inside
        // "double", and the engine goes on to the longer word. The words are plain letters, so
        // they go in unescaped; one with regex characters would need escaping.
        const QStringList words(keywords().cbegin(), keywords().cend());
        return std::array<Pass, 7> {{
            {QRegularExpression(uR"(\b\d+(?:\.\d+)?\b)"_s, unicode), Role::Number, Pass::Always},
            {QRegularExpression(uR"(\b(?:)"_s + words.join(u'|') + uR"()\b)"_s, unicode),
                Role::Keyword, Pass::Always},
            {QRegularExpression(uR"("[^"\n]*"|'[^'\n]*')"_s, unicode), Role::String, Pass::Always},
            {QRegularExpression(uR"(#[^\n]*)"_s, unicode), Role::Comment, Pass::HashLanguages},
            {QRegularExpression(uR"(//[^\n]*)"_s, unicode), Role::Comment, Pass::Always},
            {QRegularExpression(uR"(/\*.*?\*/)"_s, dotAll), Role::Comment, Pass::Always},
            {QRegularExpression(uR"(<!--.*?-->)"_s, dotAll), Role::Comment, Pass::MarkupLanguages},
        }};
    }();
    return all;
}

// Compares the whole tag, already in lower case: "py" is found, "python3" is not.
bool isHashCommentLanguage(const QString &lowered)
{
    static const QSet<QString> names {u"python"_s, u"py"_s, u"ruby"_s, u"rb"_s, u"shell"_s,
        u"bash"_s, u"sh"_s, u"zsh"_s, u"yaml"_s, u"yml"_s, u"toml"_s, u"r"_s, u"perl"_s,
        u"makefile"_s, u""_s};
    return names.contains(lowered);
}

bool isMarkupLanguage(const QString &lowered)
{
    static const QSet<QString> names {u"html"_s, u"xml"_s, u"svg"_s, u"markdown"_s, u"md"_s};
    return names.contains(lowered);
}

// Which UTF-16 positions are user-perceived character boundaries. A match that starts or ends
// inside a character (a surrogate pair, a combining sequence, CR LF) is not coloured.
std::vector<bool> characterBoundaries(const QString &text)
{
    // One entry more than there are units, because the exclusive end of a match can equal the
    // text's size.
    std::vector<bool> boundary(size_t(text.size()) + 1, true);
    // In ASCII without CR each unit is a character of its own, so the finder can be skipped. CR is
    // ruled out because CR LF counts as one character.
    const bool simple = std::all_of(
        text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80 && c != u'\r'; });
    if (simple)
        return boundary;
    std::fill(boundary.begin(), boundary.end(), false);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    boundary.front() = true;
    // The finder starts at 0 and reports only later boundaries, hence the front entry set by hand.
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
        boundary[size_t(at)] = true;
    boundary.back() = true;
    return boundary;
}

} // namespace

HighlightedCode highlight(const QString &code, const QString &language)
{
    HighlightedCode result {code, {}};
    // A text never has more characters than UTF-16 units, so the cheap size test spares short code
    // the count. 25,000 units made of surrogate pairs are at most 12,500 characters and are still
    // coloured.
    if (code.size() > kMaxColouredLength && TextUtil::graphemeCount(code) > kMaxColouredLength)
        return result;

    const QString lowered = language.toLower();
    const bool hashComments = isHashCommentLanguage(lowered);
    const bool markup = isMarkupLanguage(lowered);
    const std::vector<bool> boundary = characterBoundaries(code);

    constexpr int kNone = -1;
    std::vector<int> roles(size_t(code.size()), kNone);
    for (const Pass &pass : passes()) {
        if ((pass.scope == Pass::HashLanguages && !hashComments)
            || (pass.scope == Pass::MarkupLanguages && !markup) || !pass.expression.isValid())
            continue;
        auto matches = pass.expression.globalMatch(code);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            const qsizetype start = match.capturedStart();
            const qsizetype end = match.capturedEnd();
            // If a combining accent follows the closing quote of `"a"`, the match ends at 3,
            // inside a character, and is not painted.
            if (!boundary[size_t(start)] || !boundary[size_t(end)])
                continue;
            std::fill(roles.begin() + start, roles.begin() + end, int(pass.role));
        }
    }

    // Joins equal neighbours into runs. `return 1 // 2` gives a keyword at 0 of length 6, a number
    // at 7 of length 1 and a comment at 9 of length 4; the 2 was a number until the comment pass
    // painted over it.
    for (qsizetype i = 0; i < code.size();) {
        const int role = roles[size_t(i)];
        qsizetype j = i + 1;
        while (j < code.size() && roles[size_t(j)] == role)
            ++j;
        if (role != kNone)
            result.runs.append(Run {i, j - i, Role(role)});
        i = j;
    }
    return result;
}

} // namespace SyntaxHighlighter
