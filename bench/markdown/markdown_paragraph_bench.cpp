// A long paragraph streaming into one view in the pieces a frame brings, in every shape the
// differential harness makes (titled links, openers never closed, long words, spans of all kinds):
// streaming it costs a few times building the final text once. And the update that ends a
// paragraph of a million characters leaves it as it was built.

#include "BenchSupport.h"

#include "views/widgets/markdown/MarkdownBlocks.h"
#include "views/widgets/markdown/MarkdownText.h"

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWidth = 720;
constexpr qsizetype kLength = 60000;
constexpr qsizetype kFramePiece = 96; // what a fast reply brings in a frame
constexpr int kRuns = 3;

struct Shape {
    const char *name;
    QStringList tokens;
};

const std::vector<Shape> &shapes()
{
    static const std::vector<Shape> all = {
        {"titled links",
            {u"words and more words"_s, u"[a link](https://example.com/a \"a title\")"_s,
                u"[b](https://example.com/b 'one') and"_s, u"[c](https://example.com/c (two))"_s}},
        {"an opener never closed",
            {u"*never closed"_s, u"words and more words"_s, u"**bold** words"_s, u"`code` x"_s}},
        {"brackets never closed",
            {u"[never closed"_s, u"words and https://example.com/a words"_s, u"_em_ words"_s}},
        {"spans of all kinds",
            {u"**bold words**"_s, u"*em*"_s, u"~~struck~~"_s, u"`code span`"_s,
                u"<https://example.com>"_s, u"![alt](i.png)"_s, u"&amp; words"_s,
                u"\\*escaped\\*"_s, u"a < b"_s, u"snake_case_name"_s}},
        {"a long word", {u"words"_s, QString(2500, u'w')}},
    };
    return all;
}

QString paragraph(const Shape &shape)
{
    QString text = u"Start"_s;
    for (qsizetype i = 0; text.size() < kLength; ++i)
        text += u' ' + shape.tokens[i % shape.tokens.size()];
    return text;
}

double streamedMilliseconds(const QString &text, qint64 &parsed)
{
    QElapsedTimer timer;
    timer.start();
    const qint64 before = MarkdownBlocks::parseWork().characters;
    MarkdownText view(QString(), 15, Qt::black);
    view.show();
    for (qsizetype at = 0; at < text.size();) {
        at = std::min(text.size(), at + kFramePiece);
        view.setMarkdown(text.first(at));
        view.resize(kWidth, view.heightForWidth(kWidth));
    }
    parsed = MarkdownBlocks::parseWork().characters - before;
    return double(timer.nsecsElapsed()) / 1e6;
}

double wholeMilliseconds(const QString &text)
{
    QElapsedTimer timer;
    timer.start();
    MarkdownText view(text, 15, Qt::black);
    view.show();
    view.resize(kWidth, view.heightForWidth(kWidth));
    return double(timer.nsecsElapsed()) / 1e6;
}

void StreamedParagraphShapes(benchmark::State &state)
{
    for (auto _ : state) {
        for (const Shape &shape : shapes()) {
            const QString text = paragraph(shape);
            // The least of a few runs of each: one whole build takes a few tens of milliseconds,
            // which a busy machine can double.
            qint64 parsed = 0;
            double streamed = std::numeric_limits<double>::max();
            double whole = streamed;
            for (int run = 0; run < kRuns; ++run) {
                streamed = std::min(streamed, streamedMilliseconds(text, parsed));
                whole = std::min(whole, wholeMilliseconds(text));
            }
            benchsupport::reportFigure(
                std::string("Long paragraph streamed / built whole, ") + shape.name,
                streamed / whole, "x", 4);
            benchsupport::reportFigure(
                std::string("Long paragraph streamed: characters parsed / length, ") + shape.name,
                double(parsed) / double(text.size()), "x", 4);
        }
    }
}

void EndingAMillionCharacterParagraph(benchmark::State &state)
{
    for (auto _ : state) {
        QString text = paragraph(shapes()[3]);
        text = text.repeated(17).replace(u'\n', u' ');
        MarkdownText view(QString(), 15, Qt::black);
        view.show();
        for (qsizetype at = 0; at < text.size();) {
            at = std::min(text.size(), at + 20000);
            view.setMarkdown(text.first(at));
        }
        view.resize(kWidth, view.heightForWidth(kWidth));
        QElapsedTimer timer;
        timer.start();
        view.setMarkdown(text + u"\n\nThe next paragraph."_s);
        view.resize(kWidth, view.heightForWidth(kWidth));
        benchsupport::reportFigure(
            "Update that ends a 1 MB paragraph", double(timer.nsecsElapsed()) / 1e6, "ms", 50);
    }
}

BENCHMARK(StreamedParagraphShapes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(EndingAMillionCharacterParagraph)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
