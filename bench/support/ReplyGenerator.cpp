/*
 * Builds sample Markdown by appending numbered copies of one section until the text is long
 * enough, then cutting it to size. Nothing is random, so the same length gives the same text.
 */
#include "ReplyGenerator.h"

using namespace Qt::StringLiterals;

namespace benchsupport {

QString markdownReply(qsizetype length)
{
    QString out;
    // The number goes into the headings, code and tables, so that no two sections are identical.
    for (int section = 1; out.size() < length; ++section) {
        const QString n = QString::number(section);
        out += u"## Section "_s + n + u"\n\nThis part explains **step "_s + n
            + u"** with `inline code`, _emphasis_ and a [reference](https://example.com/"_s + n
            + u"). It is long enough to wrap over a couple of lines in a chat window, "
              "as model replies usually are.\n\n"_s;
        out += u"- first point of "_s + n
            + u"\n- second point with `code`\n  - nested detail\n"
              "- [x] a finished task\n\n"_s;
        out += u"```python\ndef step_"_s + n
            + u"(items):\n    # keep the even ones\n"
              "    result = [x for x in items if x % 2 == 0]\n"
              "    return sorted(result)  # \"sorted\"\n```\n\n"_s;
        out += u"| Name | Value |\n|------|------:|\n| alpha | "_s + n + u" |\n| beta | "_s + n
            + u".5 |\n\n"_s;
        out += u"> A note about "_s + n + u" that the reader should keep in mind.\n\n"_s;
        out += u"```js\nconst total"_s + n
            + u" = values.reduce((a, b) => a + b, 0); // sum\n"
              "console.log(`total: ${total"_s
            + n + u"}`);\n```\n\n"_s;
    }
    // The cut can fall anywhere, even inside a code block whose fence then stays open. A length of
    // 0 gives an empty string; a negative one is not allowed.
    return out.first(length);
}

} // namespace benchsupport
