#pragma once

#include "BenchSupport.h"

#include "views/widgets/markdown/MarkdownText.h"

#include <QCoreApplication>
#include <QString>

#include <memory>

//! Times `text` shown once in a Markdown view at `width`: built, laid out, and its new widgets
//! polished, as the window's event loop does next. The view going, long after in the window, is
//! not timed: gone with those events still waiting, every widget would look through all the
//! others', which the window never does.
inline void timeRenderedOnce(benchmark::State &state, const QString &text, int width)
{
    for (auto _ : state) {
        auto view = std::make_unique<MarkdownText>(text, 15, Qt::black);
        view->resize(width, view->heightForWidth(width));
        QCoreApplication::sendPostedEvents();
        benchmark::DoNotOptimize(view->height());
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
}
