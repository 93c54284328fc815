#pragma once

#include <QWidget>

#include <functional>

//! What the canvas shows an HTML artifact in. The program supplies the sandboxed web view; where
//! none is supplied (tests, a build without the web engine) the canvas shows a note instead.
class HTMLPreviewSurface : public QWidget {
public:
    using QWidget::QWidget;
    //! Shows `html`, loading it only when it differs from what was last given.
    virtual void setHtml(const QString &html) = 0;

    using Factory = std::function<HTMLPreviewSurface *(QWidget *parent)>;
    static void setFactory(Factory factory);
    //! A new surface, or null without a factory.
    static HTMLPreviewSurface *make(QWidget *parent);
};
