#include "models/PromptVariables.h"

#include "core/TextUtil.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace PromptVariables {

namespace {

const QRegularExpression &placeholderPattern()
{
    // A name is anything but braces and the bar (line breaks included); a default anything but
    // braces, so further bars belong to it.
    static const QRegularExpression pattern(uR"(\{([^{}|]+)(\|([^{}]*))?\})"_s);
    return pattern;
}

// Replacing the variables one after another over the whole text costs a pass per variable, and
// a template may hold many. Instead the text is kept as a list of tokens: '{', '}' and runs of
// other characters. A placeholder holds no brace inside, so each occurrence of one is a '{', a
// run and a '}' in a row (a group), and a group stays as it is until its variable is filled
// in. Filling a group in can form a new group only where the value meets the text around it
// ("{{x}y}" with x empty becomes "{y}"). So every group is classified once, when it appears,
// and each variable's groups are replaced in its turn, which gives the same text as the
// replacements one after another.
class FilledText {
public:
    FilledText(const QList<PromptVariable> &variables, const QList<QString> &values,
        const QString &content)
        : m_values(values)
        , m_pending(size_t(variables.size()), {-1, -1})
        , m_templates(size_t(variables.size()))
    {
        m_index.reserve(variables.size());
        for (qsizetype i = 0; i < variables.size(); ++i) {
            m_index.insert(QStringView(variables.at(i).raw), i);
            m_longest = std::max(m_longest, variables.at(i).raw.size());
        }
        const Template whole = tokens(content);
        // Room for the text and as much again for the values, so that few fills copy it all.
        m_nodes.reserve(2 * whole.tokenCount + 2);
        m_pieces.reserve(2 * whole.tokenCount);
        m_nodes.push_back({Kind::End, false, -1, 1});
        m_nodes.push_back({Kind::End, false, 0, -1});
        insert(whole, content, 0, -1);
        for (qsizetype i = 0; i < variables.size(); ++i) {
            // Groups of this variable that form while it is filled in stay, as they would in
            // a replacement of all its occurrences at once.
            for (int open = m_pending[size_t(i)].first; open >= 0; open = m_nodes[open].waiting)
                replace(open, i);
        }
    }

    QString result() const
    {
        qsizetype size = 0;
        for (int n = m_nodes[0].next; m_nodes[n].kind != Kind::End; n = m_nodes[n].next)
            size += m_nodes[n].kind == Kind::Run ? m_nodes[n].length : 1;
        QString out;
        out.reserve(size);
        for (int n = m_nodes[0].next; m_nodes[n].kind != Kind::End; n = m_nodes[n].next) {
            const Node &node = m_nodes[n];
            if (node.kind == Kind::Open)
                out += u'{';
            else if (node.kind == Kind::Close)
                out += u'}';
            else
                for (int p = node.first; p >= 0; p = m_pieces[p].next)
                    out += m_pieces[p].text;
        }
        return out;
    }

private:
    enum class Kind : quint8 { End, Open, Close, Run };
    struct Node {
        Kind kind;
        bool classified = false; // an Open whose group was looked up
        int prev = -1;
        int next = -1;
        // A run: its pieces (a list through Piece::next) and their length.
        int first = -1;
        int last = -1;
        int waiting = -1; // an Open: the next group waiting for the same variable
        qsizetype length = 0;
    };
    struct Piece {
        QStringView text;
        int next = -1;
    };
    struct Token {
        Kind kind;
        qsizetype from;
        qsizetype size;
    };
    struct Group {
        size_t token; // of its '{', within its template
        qsizetype variable;
    };
    // A text cut into tokens, with the variables its own groups stand for: stretches of
    // m_tokens and m_groups.
    struct Template {
        size_t tokens = 0;
        size_t tokenCount = 0;
        size_t groups = 0;
        size_t groupCount = 0;
    };

    Template tokens(QStringView text)
    {
        Template t {m_tokens.size(), 0, m_groups.size(), 0};
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == u'{' || c == u'}')
                m_tokens.push_back({c == u'{' ? Kind::Open : Kind::Close, i, 1});
            else if (m_tokens.size() > t.tokens && m_tokens.back().kind == Kind::Run)
                ++m_tokens.back().size;
            else
                m_tokens.push_back({Kind::Run, i, 1});
        }
        t.tokenCount = m_tokens.size() - t.tokens;
        for (size_t k = 0; k + 2 < t.tokenCount; ++k) {
            const Token *token = &m_tokens[t.tokens + k];
            if (token[0].kind == Kind::Open && token[1].kind == Kind::Run
                && token[2].kind == Kind::Close) {
                const qsizetype i = variableOf(text.mid(token[0].from, token[1].size + 2));
                if (i >= 0)
                    m_groups.push_back({k, i});
            }
        }
        t.groupCount = m_groups.size() - t.groups;
        return t;
    }

    qsizetype variableOf(QStringView group) const
    {
        if (group.size() > m_longest)
            return -1;
        const auto it = m_index.constFind(group);
        return it == m_index.cend() ? -1 : *it;
    }

    // The group opened at `open`, of variable `i`, waits for i's turn when that is after `step`.
    void wait(int open, qsizetype i, qsizetype step)
    {
        if (i <= step)
            return;
        auto &[first, last] = m_pending[size_t(i)];
        (last < 0 ? first : m_nodes[last].waiting) = open;
        last = open;
    }

    int newNode(Kind kind)
    {
        m_nodes.push_back({kind});
        return int(m_nodes.size()) - 1;
    }

    void link(int a, int b)
    {
        m_nodes[a].next = b;
        m_nodes[b].prev = a;
    }

    // Puts the tokens of `t` (over `text`) after node `after`; their groups of variables later
    // than `step` wait for their turn.
    void insert(const Template &t, QStringView text, int after, qsizetype step)
    {
        const int end = m_nodes[after].next;
        const int base = int(m_nodes.size()); // token k becomes node base + k
        int prev = after;
        for (size_t k = 0; k < t.tokenCount; ++k) {
            const Token token = m_tokens[t.tokens + k];
            const int n = newNode(token.kind);
            if (token.kind == Kind::Run) {
                m_pieces.push_back({text.mid(token.from, token.size)});
                m_nodes[n].first = m_nodes[n].last = int(m_pieces.size()) - 1;
                m_nodes[n].length = token.size;
            }
            link(prev, n);
            prev = n;
        }
        link(prev, end);
        for (size_t g = t.groups; g < t.groups + t.groupCount; ++g) {
            const int open = base + int(m_groups[g].token);
            m_nodes[open].classified = true;
            wait(open, m_groups[g].variable, step);
        }
    }

    // Joins node `n` to the run before it when both are runs; the node that stays.
    int joinPrevious(int n)
    {
        const int p = m_nodes[n].prev;
        if (m_nodes[n].kind != Kind::Run || m_nodes[p].kind != Kind::Run)
            return n;
        m_pieces[m_nodes[p].last].next = m_nodes[n].first;
        m_nodes[p].last = m_nodes[n].last;
        m_nodes[p].length += m_nodes[n].length;
        link(p, m_nodes[n].next);
        return p;
    }

    // A group whose run is `n`, met for the first time: it waits when a later variable's.
    void classify(int n, qsizetype step)
    {
        const Node &run = m_nodes[n];
        const int open = run.prev;
        if (run.kind != Kind::Run || m_nodes[open].kind != Kind::Open
            || m_nodes[run.next].kind != Kind::Close || m_nodes[open].classified)
            return;
        m_nodes[open].classified = true;
        if (run.length + 2 > m_longest)
            return;
        m_group.clear();
        m_group += u'{';
        for (int p = run.first; p >= 0; p = m_pieces[p].next)
            m_group += m_pieces[p].text;
        m_group += u'}';
        if (const qsizetype i = variableOf(m_group); i >= 0)
            wait(open, i, step);
    }

    // Replaces the group opened at `open` by variable `i`'s value.
    void replace(int open, qsizetype i)
    {
        const int close = m_nodes[m_nodes[open].next].next;
        const int before = m_nodes[open].prev;
        const int after = m_nodes[close].next;
        link(before, after);
        std::optional<Template> &value = m_templates[size_t(i)];
        if (!value)
            value = tokens(m_values.at(i));
        const bool empty = value->tokenCount == 0;
        insert(*value, m_values.at(i), before, i);
        // New groups can only cross the two places where the value meets the text.
        const int left = joinPrevious(m_nodes[before].next);
        classify(left, i);
        classify(m_nodes[left].prev, i);
        if (!empty) {
            const int right = joinPrevious(after);
            classify(right, i);
            classify(m_nodes[right].prev, i);
        }
    }

    const QList<QString> &m_values;
    QHash<QStringView, qsizetype> m_index; // over the variables' own texts
    qsizetype m_longest = 0;
    std::vector<Node> m_nodes; // 0 and 1: the text's two ends
    std::vector<Piece> m_pieces;
    // Per variable, the first and last '{' of the groups waiting for it (a list through
    // Node::waiting).
    std::vector<std::pair<int, int>> m_pending;
    std::vector<std::optional<Template>> m_templates; // per variable, its value's tokens
    std::vector<Token> m_tokens;
    std::vector<Group> m_groups;
    QString m_group; // a group's text being looked up
};

} // namespace

QList<PromptVariable> extract(const QString &text)
{
    QList<PromptVariable> variables;
    if (!placeholderPattern().isValid())
        return variables;
    QSet<QString> seen;
    auto matches = placeholderPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString raw = match.captured(0);
        if (seen.contains(raw))
            continue;
        seen.insert(raw);
        PromptVariable variable {raw, TextUtil::trimSpacesAndTabs(match.captured(1)), std::nullopt};
        if (match.hasCaptured(3))
            variable.defaultValue = match.captured(3);
        variables.append(variable);
    }
    return variables;
}

QString effectiveValue(const PromptVariable &variable, const PromptVariableValues &values)
{
    const QString typed = values.value(variable.raw);
    if (!typed.isEmpty())
        return typed;
    return variable.defaultValue.value_or(QString());
}

QString fill(const QString &content, const PromptVariableValues &values)
{
    const QList<PromptVariable> variables = extract(content);
    if (variables.isEmpty())
        return content;
    QList<QString> effective;
    effective.reserve(variables.size());
    for (const PromptVariable &variable : variables)
        effective.append(effectiveValue(variable, values));
    return FilledText(variables, effective, content).result();
}

bool canInsert(const QString &content, const PromptVariableValues &values)
{
    const QList<PromptVariable> variables = extract(content);
    return std::all_of(variables.begin(), variables.end(), [&](const PromptVariable &variable) {
        return !values.value(variable.raw).isEmpty()
            || !variable.defaultValue.value_or(QString()).isEmpty();
    });
}

QString titleCase(const QString &name)
{
    QString result;
    result.reserve(name.size());
    const qsizetype size = name.size();
    qsizetype i = 0;
    while (i < size) {
        if (name.at(i).isSpace()) {
            result += name.at(i++);
            continue;
        }
        qsizetype end = i;
        while (end < size && !name.at(end).isSpace())
            ++end;
        // Whole-string case mapping: surrogate pairs and letters such as "ß" map correctly.
        const qsizetype first = name.at(i).isHighSurrogate() && i + 1 < end ? 2 : 1;
        result += name.mid(i, first).toUpper() + name.mid(i + first, end - i - first).toLower();
        i = end;
    }
    return result;
}

} // namespace PromptVariables
