// The store of generateStore. Its code blocks are excerpts of this repository's own files (C++
// from src/, Python and Bash from scripts/), read once, so their lines, lengths and symbols are
// those of real source; JavaScript and SQL are written here.

#include "StoreGenerator.h"

#include "core/AtomicFile.h"
#include "models/ConversationCoding.h"
#include "models/JsonRecords.h"
#include "services/store/StoreFileCoding.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <cmath>
#include <random>

using namespace Qt::StringLiterals;

namespace benchsupport {
namespace {

// The last enumerator is the count and sizes kFence and Sources::files. A new language goes before
// it, with its fence name at the same position in kFence; if the Sources constructor finds no
// lines for it, it gets the JavaScript ones.
enum Language { cpp, python, javascript, bash, sql, languages };

const char *const kFence[languages] = {"cpp", "python", "javascript", "bash", "sql"};

// Raw text: it ends at the first closing parenthesis directly followed by a double quote, so the
// script must not contain that pair.
const char kJavaScript[] = R"(import { readFile } from 'node:fs/promises';
import path from 'node:path';

const DEFAULT_OPTIONS = { retries: 3, timeoutMs: 5000, backoff: 1.6 };

export class RequestQueue {
  constructor(fetcher, options = {}) {
    this.fetcher = fetcher;
    this.options = { ...DEFAULT_OPTIONS, ...options };
    this.pending = new Map();
    this.running = 0;
  }

  async enqueue(key, url) {
    if (this.pending.has(key)) {
      return this.pending.get(key);
    }
    const task = this.#run(url).finally(() => this.pending.delete(key));
    this.pending.set(key, task);
    return task;
  }

  async #run(url) {
    let delay = 200;
    for (let attempt = 0; attempt <= this.options.retries; attempt++) {
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(), this.options.timeoutMs);
      try {
        this.running++;
        const response = await this.fetcher(url, { signal: controller.signal });
        if (!response.ok) {
          throw new Error(`HTTP ${response.status} for ${url}`);
        }
        return await response.json();
      } catch (error) {
        if (attempt === this.options.retries) throw error;
        await new Promise((resolve) => setTimeout(resolve, delay));
        delay *= this.options.backoff;
      } finally {
        clearTimeout(timer);
        this.running--;
      }
    }
  }
}

export async function loadConfig(dir) {
  const file = path.join(dir, 'config.json');
  const text = await readFile(file, 'utf8');
  const config = JSON.parse(text);
  return Object.fromEntries(
    Object.entries(config).filter(([key, value]) => value !== null && !key.startsWith('_')),
  );
}

export function debounce(fn, waitMs) {
  let timer = null;
  return (...args) => {
    clearTimeout(timer);
    timer = setTimeout(() => fn(...args), waitMs);
  };
}

document.querySelectorAll('[data-copy]').forEach((button) => {
  button.addEventListener('click', async () => {
    const target = document.getElementById(button.dataset.copy);
    await navigator.clipboard.writeText(target.textContent);
    button.classList.add('copied');
    setTimeout(() => button.classList.remove('copied'), 1500);
  });
});

const totals = orders
  .filter((order) => order.status === 'paid')
  .reduce((sum, order) => sum + order.items.reduce((s, item) => s + item.price * item.qty, 0), 0);
console.log(`paid total: ${totals.toFixed(2)}`);
)";

// Kept as a single file, so an SQL excerpt is a window on this one text, and its length bounds how
// varied those blocks can be.
const char kSql[] = R"(CREATE TABLE customers (
    id          BIGSERIAL PRIMARY KEY,
    email       TEXT NOT NULL UNIQUE,
    name        TEXT NOT NULL,
    country     CHAR(2) NOT NULL DEFAULT 'FR',
    created_at  TIMESTAMPTZ NOT NULL DEFAULT now()
);

CREATE TABLE orders (
    id           BIGSERIAL PRIMARY KEY,
    customer_id  BIGINT NOT NULL REFERENCES customers (id) ON DELETE CASCADE,
    status       TEXT NOT NULL CHECK (status IN ('pending', 'paid', 'refunded')),
    total_cents  INTEGER NOT NULL,
    placed_at    TIMESTAMPTZ NOT NULL DEFAULT now()
);

CREATE INDEX orders_customer_placed ON orders (customer_id, placed_at DESC);

-- Monthly revenue per country, paid orders only.
SELECT c.country,
       date_trunc('month', o.placed_at) AS month,
       count(*)                         AS orders,
       sum(o.total_cents) / 100.0       AS revenue
FROM orders o
JOIN customers c ON c.id = o.customer_id
WHERE o.status = 'paid'
  AND o.placed_at >= now() - INTERVAL '12 months'
GROUP BY c.country, month
ORDER BY month DESC, revenue DESC;

-- Customers whose last order is older than 90 days.
WITH last_order AS (
    SELECT customer_id, max(placed_at) AS placed_at
    FROM orders
    GROUP BY customer_id
)
SELECT c.id, c.email, l.placed_at
FROM customers c
LEFT JOIN last_order l ON l.customer_id = c.id
WHERE l.placed_at IS NULL OR l.placed_at < now() - INTERVAL '90 days'
ORDER BY l.placed_at NULLS FIRST
LIMIT 100;

-- Running total per customer.
SELECT customer_id,
       placed_at,
       total_cents,
       sum(total_cents) OVER (PARTITION BY customer_id ORDER BY placed_at
                              ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS running
FROM orders
WHERE status <> 'refunded';

UPDATE orders SET status = 'refunded'
WHERE id IN (SELECT id FROM orders WHERE status = 'paid' AND total_cents < 0);

EXPLAIN ANALYZE
SELECT * FROM orders WHERE customer_id = 42 ORDER BY placed_at DESC LIMIT 20;
)";

// Files of one language, each as its lines; read once.
struct Sources {
    // Indexed by language, then file, then line. After construction no language has an empty list,
    // which excerpt() relies on when it picks a file.
    QList<QStringList> files[languages];

    Sources()
    {
        const QString root = QStringLiteral(TAVRINE_SOURCE_DIR);
        const auto read = [&](const QString &folder, const QStringList &patterns, Language into) {
            // In name order: the order a folder lists its files in differs between machines.
            QStringList paths;
            QDirIterator it(
                root + u'/' + folder, patterns, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                paths.append(it.next());
            paths.sort();
            for (const QString &path : std::as_const(paths)) {
                QFile file(path);
                // A file that cannot be opened is left out. split() keeps empty pieces, so an
                // empty file still counts as one line, and text ending in a newline has a last,
                // empty line.
                if (file.open(QIODevice::ReadOnly))
                    files[into].append(QString::fromUtf8(file.readAll()).split(u'\n'));
            }
        };
        read(u"src"_s, {u"*.cpp"_s, u"*.h"_s}, cpp);
        read(u"scripts"_s, {u"*.py"_s}, python);
        read(u"scripts"_s, {u"*.sh"_s}, bash);
        files[javascript].append(QString::fromUtf8(kJavaScript).split(u'\n'));
        files[sql].append(QString::fromUtf8(kSql).split(u'\n'));
        // Moved away from its checkout, the program still makes a store of about the same size.
        for (QList<QStringList> &list : files)
            if (list.isEmpty())
                list.append(QString::fromUtf8(kJavaScript).split(u'\n'));
    }
};

const Sources &sources()
{
    // Built on the first call, so the disk is read when the first excerpt is wanted, and later
    // calls share the same lists.
    static const Sources s;
    return s;
}

// Each piece but the last ends in one space: without it two words would run together, and a
// doubled one would make an empty word, whose first character sentence() reads.
const QStringList kWords
    = u"the a of to and in is it that for with this you on be as can "
      "function value request server client cache memory thread query "
      "index file path error return type list table row column build "
      "test config option default call loop string number array object "
      "class method handler event stream buffer timeout retry lock async "
      "await promise callback pointer reference copy move parse encode "
      "decode format output input user data model token key field record "
      "because when then else instead rather usually often faster slower "
      "simple correct safe unsafe first last each every only also still"_s.split(u' ');
// The emoji outside the basic plane take two UTF-16 units each. sentence() looks at the first unit
// alone, which is no lower-case letter there, so such a pair is left whole.
const QStringList kWordsAbroad = {u"caf\u00e9"_s, u"na\u00efve"_s, u"r\u00e9sum\u00e9"_s,
    u"Gr\u00f6\u00dfe"_s, u"\u00e9l\u00e8ve"_s, u"\u00e0"_s, u"\u00e7a"_s, u"donn\u00e9es"_s,
    u"\u65e5\u672c\u8a9e"_s, u"\u4e2d\u6587"_s, u"\u30c7\u30fc\u30bf"_s, u"\u5904\u7406"_s,
    u"\u0434\u0430\u043d\u043d\u044b\u0435"_s, u"\U0001F600"_s, u"\U0001F680"_s, u"\u2705"_s,
    u"\U0001F914"_s, u"\u2014"_s};
// These carry their own backticks and also fill the first column of table(), so an entry with a
// vertical bar would split its cell.
const QStringList kInline = {u"`std::optional`"_s, u"`QList::reserve`"_s, u"`await`"_s,
    u"`--release`"_s, u"`None`"_s, u"`npm ci`"_s, u"`O(n log n)`"_s, u"`SELECT *`"_s,
    u"`set -euo pipefail`"_s, u"`git rebase -i`"_s, u"`EXPLAIN ANALYZE`"_s, u"`const auto &`"_s};
// Each ends in a slash, since link() and generateStore append a page name directly.
const QStringList kHosts
    = {u"https://en.cppreference.com/w/cpp/"_s, u"https://docs.python.org/3/library/"_s,
        u"https://developer.mozilla.org/en-US/docs/Web/JavaScript/Reference/"_s,
        u"https://www.postgresql.org/docs/current/"_s,
        u"https://www.gnu.org/software/bash/manual/"_s, u"https://doc.qt.io/qt-6/"_s};

// One engine feeds all the choices made here, so a draw added, removed or moved shifts whatever is
// generated after it. Branches that draw only under a condition have the same effect.
class Writer {
public:
    explicit Writer(unsigned seed)
        : m_rng(seed)
    {
    }

    // From 0 to n - 1, both included; n must be at least 1, as the distribution needs a range that
    // is not reversed.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    // Zero can come up, one cannot: generateStore takes the logarithm of 1 minus this value, which
    // therefore stays above zero.
    double uniform() { return std::uniform_real_distribution<double>(0, 1)(m_rng); }
    std::mt19937 &rng() { return m_rng; }
    //! Whether the conversation being written mixes in accented, CJK and emoji words.
    bool abroad = false;

    QString word()
    {
        // The extra draw is made only in an abroad conversation, where about one word in five
        // comes from the other list.
        if (abroad && pick(5) == 0)
            return kWordsAbroad.at(pick(int(kWordsAbroad.size())));
        return kWords.at(pick(int(kWords.size())));
    }

    QString sentence(int least = 6, int spread = 16, QChar end = u'.')
    {
        QString s;
        // pick() leaves out its bound, so the defaults give 6 to 21 words, and the title's 2 and 6
        // give 2 to 7.
        const int n = least + pick(spread);
        for (int i = 0; i < n; ++i) {
            QString w = word();
            // One word in thirty becomes bold, one italic and one is replaced by inline code; the
            // other 27 cases leave it plain.
            switch (pick(30)) {
            case 0:
                w = u"**"_s + w + u"**"_s;
                break;
            case 1:
                w = u"_"_s + w + u"_"_s;
                break;
            case 2:
                w = kInline.at(pick(int(kInline.size())));
                break;
            default:
                break;
            }
            // Tested after the markup is added: a first word that now starts with an asterisk,
            // underscore or backtick stays as it is.
            if (i == 0 && w.at(0).isLower())
                w[0] = w.at(0).toUpper();
            s += (i ? u" "_s : QString()) + w;
        }
        return s + end;
    }

    QString paragraph(int least = 2, int spread = 4)
    {
        QString p;
        // The count is drawn once, in the loop's initialiser; in the condition it would be drawn
        // again at each turn. The defaults give 2 to 5 sentences.
        for (int i = 0, n = least + pick(spread); i < n; ++i)
            p += (i ? u" "_s : QString()) + sentence();
        return p;
    }

    QString link()
    {
        // Taken from kWords and not from word(), so the address stays plain ASCII in an abroad
        // conversation too. The word is both the label and the page: "lock" leads to lock.html.
        const QString w = kWords.at(pick(int(kWords.size())));
        return u"["_s + w + u"]("_s + kHosts.at(pick(int(kHosts.size()))) + w + u".html)"_s;
    }

    Language language()
    {
        // Out of twenty: 7 C++, 5 Python, 3 JavaScript, 3 Bash and 2 SQL.
        const int r = pick(20);
        return r < 7 ? cpp : r < 12 ? python : r < 15 ? javascript : r < 18 ? bash : sql;
    }

    //! `least` to `least + spread` lines of a real file of that language.
    QString excerpt(Language language, int least, int spread)
    {
        // A file is picked first and a place in it second, so a short file is as likely a source
        // as a long one.
        const QList<QStringList> &files = sources().files[language];
        const QStringList &lines = files.at(pick(int(files.size())));
        // The bound is left out here too: 8 and 45 ask for 8 to 52 lines.
        const int want = least + pick(spread);
        // With 100 lines and 20 wanted, the start lies between 0 and 79. A file no longer than
        // what is wanted starts at 0, which also keeps pick() from a bound below 1.
        const int start = lines.size() > want ? pick(int(lines.size()) - want) : 0;
        QString out;
        // The smaller end stops at the last line of a short file, which is then taken whole.
        for (qsizetype i = start; i < std::min<qsizetype>(lines.size(), start + want); ++i)
            out += lines.at(i) + u'\n';
        return out;
    }

    QString fenced(Language language, int least, int spread)
    {
        // excerpt() ends each line with a newline, so the closing fence lands on a line of its
        // own.
        return u"```"_s + QString::fromLatin1(kFence[language]) + u'\n'
            + excerpt(language, least, spread) + u"```"_s;
    }

    QString log()
    {
        static const QStringList levels = {u"INFO"_s, u"WARN"_s, u"ERROR"_s, u"DEBUG"_s};
        static const QStringList events = {u"connection reset by peer"_s,
            u"request timed out after 30000 ms"_s, u"retrying (attempt %1 of 5)"_s,
            u"pool exhausted: 64 of 64 connections in use"_s, u"GET /api/v2/items?page=%1 200"_s,
            u"segmentation fault in worker %1"_s, u"cache miss for key user:%1"_s,
            u"Traceback (most recent call last): File \"app.py\", line %1, in handle"_s};
        // arg() is called only where there is a %1 to fill; on a text without a marker Qt prints a
        // warning.
        const auto event = [this] {
            const QString &e = events.at(pick(int(events.size())));
            return e.contains(u"%1"_s) ? e.arg(pick(500)) : e;
        };
        QString out = u"```\n"_s;
        // From 8 to 32 lines. The day stops at 28, and each line draws its own time, so the stamps
        // are not in ascending order.
        for (int i = 0, n = 8 + pick(25); i < n; ++i)
            out += QString::asprintf("2026-03-%02dT%02d:%02d:%02d.%03dZ ", 1 + pick(28), pick(24),
                       pick(60), pick(60), pick(1000))
                + levels.at(pick(4)) + u" [worker-"_s + QString::number(pick(8)) + u"] "_s + event()
                + u'\n';
        return out + u"```"_s;
    }

    QString question()
    {
        QString q = sentence(6, 14, u'?');
        if (pick(3) == 0)
            q = paragraph(1, 3) + u' ' + q;
        // One draw decides between the attachments: 0 to 13 add code (14 %), 14 to 21 a log (8 %),
        // and the rest leave the question as it is.
        const int r = pick(100);
        if (r < 14)
            q += u"\n\n"_s + fenced(language(), 10, 40);
        else if (r < 22)
            q += u"\n\nHere is the log:\n\n"_s + log();
        return q;
    }

    QString list()
    {
        QString out;
        const bool numbered = pick(3) == 0;
        // From 3 to 6 items; about one in four ends with a link and one in six has an item beneath
        // it.
        for (int k = 0, m = 3 + pick(4); k < m; ++k) {
            out += (numbered ? QString::number(k + 1) + u". "_s : u"- "_s) + sentence();
            if (pick(4) == 0)
                out += u" See "_s + link() + u'.';
            out += u'\n';
            if (pick(6) == 0)
                out += u"  - "_s + sentence(4, 8) + u'\n';
        }
        // Drops the last newline, so that answer() separates the blocks by exactly one blank line.
        return out.trimmed();
    }

    QString table()
    {
        QString out = u"| Option | Default | Effect |\n|---|---:|---|\n"_s;
        // From 3 to 7 rows. The cells are built from kInline, numbers and sentence(), none of
        // which yields a vertical bar.
        for (int k = 0, m = 3 + pick(5); k < m; ++k)
            out += u"| "_s + kInline.at(pick(int(kInline.size()))) + u" | "_s
                + QString::number(pick(1000)) + u" | "_s + sentence(4, 8) + u" |\n"_s;
        return out.trimmed();
    }

    QString answer()
    {
        QStringList blocks {paragraph(1, 3)};
        // From 2 to 5 rounds, each with an even chance of a heading of level 2 or 3 before its
        // block.
        for (int i = 0, n = 2 + pick(4); i < n; ++i) {
            if (pick(2) == 0)
                blocks << QString(u"#"_s.repeated(2 + pick(2))) + u' '
                        + sentence(2, 5, u' ').trimmed();
            // Out of nine: 2 lists, 3 code blocks, 1 table, 1 quote and, by default, 2 paragraphs
            // with a link. Code is the most frequent and brings a short paragraph after it.
            switch (pick(9)) {
            case 0:
            case 1:
                blocks << list();
                break;
            case 2:
            case 3:
            case 4:
                blocks << fenced(language(), 8, 45);
                blocks << paragraph(1, 2);
                break;
            case 5:
                blocks << table();
                break;
            case 6:
                blocks << u"> "_s + sentence() + u' ' + sentence();
                break;
            default:
                blocks << paragraph() + u" See "_s + link() + u'.';
            }
        }
        if (pick(2) == 0)
            blocks << paragraph(1, 2);
        // The blank line matters to Markdown: a paragraph directly under a quote or a list item
        // would be read as its continuation.
        return blocks.join(u"\n\n"_s);
    }

private:
    std::mt19937 m_rng;
};

} // namespace

// Makes a random (version 4) UUID from the given engine instead of the system's generator, so that
// a seeded engine decides the ids. Each call takes five draws.
QUuid generatedID(std::mt19937 &rng)
{
    std::uniform_int_distribution<quint32> d;
    QUuid id(d(rng), quint16(d(rng)), quint16(d(rng)), 0, 0, 0, 0, 0, 0, 0, 0);
    const quint32 tail1 = d(rng), tail2 = d(rng);
    // The top two bits are set to 10, the variant of standard UUIDs, and six random bits stay: the
    // byte lies between 0x80 and 0xBF.
    id.data4[0] = uchar(0x80 | (tail1 & 0x3F));
    for (int i = 1; i < 4; ++i)
        id.data4[i] = uchar(tail1 >> (8 * i));
    // The first tail gives bytes 0 to 3 and the second bytes 4 to 7, so no random byte is used
    // twice.
    for (int i = 0; i < 4; ++i)
        id.data4[4 + i] = uchar(tail2 >> (8 * i));
    // The top four bits become the version and the other twelve stay random: 0xABCD turns into
    // 0x4BCD.
    id.data3 = quint16((id.data3 & 0x0FFF) | 0x4000);
    return id;
}

GeneratedStore generateStore(int conversations, unsigned seed)
{
    Writer text(seed);
    // The ids have an engine of their own, so rewording the text does not change their sequence.
    // Which message gets which id still follows from the message counts, but the folders draw
    // first and keep theirs for a given seed.
    std::mt19937 ids(seed + 1);
    // Goes with providers by position: one index picks both, and index 0 is the one the long chats
    // use.
    const QStringList models = {u"claude-opus-4-8"_s, u"gpt-4o"_s, u"gemini-2.5-pro"_s};
    const QStringList providers = {u"anthropic"_s, u"openai"_s, u"google"_s};
    const QStringList folderNames = {u"Work"_s, u"Research"_s, u"Side projects"_s, u"Database"_s,
        u"Front end"_s, u"Ops"_s, u"Reading"_s, u"Interviews"_s, u"Archive"_s, u"Recettes"_s};

    GeneratedStore store;
    // A fixed moment in seconds and not the clock, so the stamps do not depend on the day of the
    // run.
    const double now = 800'000'000.0;
    for (int f = 0; f < folderNames.size(); ++f) {
        ChatFolder folder(blankRecord);
        folder.id = generatedID(ids);
        folder.name = folderNames.at(f);
        // About 347 days before `now`, and 1,000 seconds apart in list order, so sorting by
        // creation keeps the order of the names.
        folder.createdAt = Timestamp {now - 3e7 + f * 1000.0};
        // Two of them inside another.
        if (f >= 8)
            folder.parentID = store.folders.first().id;
        store.folders.append(folder);
    }

    store.conversations.reserve(conversations);
    for (int c = 0; c < conversations; ++c) {
        ChatConversation conv(blankRecord);
        conv.id = generatedID(ids);
        // The long chats and the favourites fall on fixed places, the first of each at the top;
        // the long ones speak Anthropic's stream, as the benchmarks' provider does.
        const bool longChat = c % 300 == 0;
        const int which = longChat ? 0 : text.pick(3);
        // 300 is a multiple of 100, so each long chat is a favourite as well, and conversation 0
        // is the first of both.
        conv.favourite = c % 100 == 0;
        // Set before the title is drawn, because sentence() reads it through word(); about one
        // conversation in thirty is affected, title and messages alike.
        text.abroad = text.pick(30) == 0;
        conv.provider = providers.at(which);
        conv.model = models.at(which);
        // The space given as end mark is trimmed off again, which leaves a title without a full
        // stop.
        conv.title = text.sentence(2, 6, u' ').trimmed().left(60);
        conv.titleWasAutoGenerated = text.pick(5) != 0;
        // Favourites stay out of the folders; about a third of the others go into one, subfolders
        // included.
        if (!conv.favourite && text.pick(3) == 0)
            conv.folderID = store.folders.at(text.pick(int(store.folders.size()))).id;
        // From 0.0 to 1.0 in steps of 0.1; otherwise the field keeps the blank record's value.
        if (text.pick(6) == 0)
            conv.customTemperature = 0.1 * text.pick(11);
        // Needs at least three styles, and reaches the first three.
        conv.style = allCases<ConversationStyle>()[text.pick(3)];

        // Skewed short: half have at most 10 messages, few reach 80.
        const int pairs
            = longChat ? 500 : std::min(40, 1 + int(-std::log(1.0 - text.uniform()) * 7.2));
        // The newest first, an hour apart, each chat's messages up to its last.
        const double updated = now - c * 3600.0;
        // An ordinary chat spans at most 79 × 45 = 3,555 seconds, which fits in the hour between
        // two conversations. A long one spans 999 × 20 = 19,980 seconds and reaches back past its
        // neighbours.
        const double step = longChat ? 20.0 : 45.0;
        // There is at least one pair, so 2 to 80 messages, or 1,000 in a long chat. A draw of 0.5
        // gives -ln(0.5) × 7.2 = 4.99, cut to 4, hence 5 pairs and 10 messages.
        conv.messages.reserve(2 * pairs);
        for (int m = 0; m < 2 * pairs; ++m) {
            ClaudeChatMessage msg(blankRecord);
            msg.id = generatedID(ids);
            // Counted back from the end: the last message falls exactly on `updated`, and in a
            // chat of 10 the first is 9 × 45 = 405 seconds earlier.
            msg.timestamp = Timestamp {updated - (2 * pairs - 1 - m) * step};
            // User and assistant take turns, and as the count is even the chat ends on a reply.
            if (m % 2 == 0) {
                msg.role = u"user"_s;
                msg.content = text.question();
                if (text.pick(25) == 0)
                    msg.attachmentNames = {u"report-"_s + QString::number(m) + u".pdf"_s};
            } else {
                msg.role = u"assistant"_s;
                msg.content = text.answer();
                msg.model = conv.model;
                // The part that grows with m imitates a request that carries the history: 40
                // tokens more for each earlier message.
                msg.inputTokens = 200 + text.pick(6000) + 40 * m;
                msg.outputTokens = msg.content.size() / 4 + text.pick(20);
                // Needs both counts set above. The rates are 3 per million tokens in and 15 out,
                // whatever the model: 2,000 in and 400 out cost 0.006 + 0.006 = 0.012.
                msg.cost = msg.inputTokens / 1e6 * 3 + msg.outputTokens / 1e6 * 15;
                msg.liked = text.pick(15) == 0;
                if (text.pick(10) == 0)
                    msg.sources = {kHosts.at(text.pick(int(kHosts.size()))) + u"index.html"_s,
                        u"https://stackoverflow.com/questions/"_s + QString::number(1000000 + c)};
            }
            conv.messages.append(std::move(msg));
        }
        // first() needs a message to be there, which the minimum of one pair ensures.
        conv.createdAt = conv.messages.first().timestamp;
        conv.updatedAt = Timestamp {updated};
        store.conversations.append(std::move(conv));
    }
    return store;
}

// Returns the size in bytes of the conversations file alone, without the folders, or -1 when
// encoding or writing fails.
qint64 writeStore(const GeneratedStore &store, const QString &dataDir)
{
    QDir().mkpath(dataDir);
    const std::optional<QByteArray> conversations = encodeConversations(store.conversations);
    const std::optional<QByteArray> folders = JsonRecords::encode(store.folders);
    // Both lists are encoded before the first write, so an encoding failure leaves the files as
    // they were. The folders are written last: after a -1 the new conversations may already be in
    // place.
    if (!conversations || !folders
        || !AtomicFile::write(dataDir + u"/conversations.json"_s, *conversations)
        || !AtomicFile::write(dataDir + u"/folders.json"_s, *folders))
        return -1;
    return conversations->size();
}

} // namespace benchsupport
