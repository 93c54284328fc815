// The table cutter: a table past the cell budget whose rows the cutter reads before the parser
// shows the same blocks as when the parser reads every row itself. The input's text follows a
// table's rows, so it may go on with rows the cutter must cut as the parser does, or end the
// table in any way. The parser reads every row when the first row holds an emphasis: that row's
// emphasis, taken off the description, is the only difference.
//
// Input: a byte choosing the columns (2 to 9), then the text as UTF-8.

#include "FuzzApplication.h"
#include "FuzzInput.h"

#include "views/widgets/markdown/MarkdownBlocks.h"

#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace {

QString describe(const QString &markdown)
{
    MarkdownTheme theme;
    theme.textColor = Qt::black;
    theme.emPixels = 14;
    QStringList lines;
    for (const MarkdownBlock &block : MarkdownBlocks::parse(markdown, theme))
        for (const MarkdownSegment &segment : block.segments)
            lines << (segment.document ? MarkdownBlocks::describe(*segment.document)
                                       : MarkdownBlocks::describe(*segment.code));
    return lines.join(u'\n');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzinput::ensureApplication();
    fuzzinput::Input input(data, size);
    const int columns = 2 + input.byte() % 8;
    const QString text = QString::fromUtf8(input.rest());
    const QString mark = u"cutmark"_s;
    if (text.contains(mark))
        return 0;

    const QString head
        = u"|h"_s.repeated(columns) + u"|\n"_s + u"|-"_s.repeated(columns) + u"|\n"_s;
    const QString row = u"|x"_s.repeated(columns) + u"|\n"_s;
    const int rows = MarkdownBlocks::kTableCellBudget / columns;
    const QString body = row.repeated(rows) + text;
    const QString cut = head + u"|"_s + mark + u"|\n"_s + body;
    const QString parsed = head + u"|*"_s + mark + u"*|\n"_s + body;

    QString expected = describe(parsed);
    expected.replace(u"{i:"_s + mark + u'}', mark);
    FUZZ_CHECK(describe(cut) == expected, "rows cut before parsing show as the parser reads them");
    return 0;
}
