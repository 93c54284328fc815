/*
 * Keeps one process-wide factory that makes the preview widget, and yields null until a factory is
 * set.
 */
#include "views/canvas/HTMLPreviewSurface.h"

namespace {

HTMLPreviewSurface::Factory &factory()
{
    static HTMLPreviewSurface::Factory f;
    return f;
}

} // namespace

void HTMLPreviewSurface::setFactory(Factory f)
{
    factory() = std::move(f);
}

HTMLPreviewSurface *HTMLPreviewSurface::make(QWidget *parent)
{
    return factory() ? factory()(parent) : nullptr;
}
