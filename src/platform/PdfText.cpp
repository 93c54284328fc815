#include "platform/PdfText.h"

#include <QFile>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>
#include <mutex>

namespace PdfText {

namespace {

// Poppler writes its complaints about damaged files to stderr; a broken attachment is an
// ordinary outcome here, reported by the result alone.
void silencePoppler()
{
    static std::once_flag once;
    std::call_once(once,
        [] { poppler::set_debug_error_function([](const std::string &, void *) {}, nullptr); });
}

// Poppler ends every page with line breaks and a form feed; they mark the page's end, not
// its text.
QString pageText(const poppler::page &page)
{
    const poppler::byte_array utf8
        = page.text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == u'\f' || text[end - 1] == u'\n' || text[end - 1] == u'\r'))
        --end;
    text.truncate(end);
    return text;
}

} // namespace

bool readPages(const QString &path, const PageVisitor &visit)
{
    silencePoppler();
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_file(QFile::encodeName(path).toStdString()));
    if (!doc || doc->is_locked())
        return false;
    const int count = doc->pages();
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        std::optional<QString> text;
        if (page)
            text = pageText(*page);
        if (!visit(text))
            break;
    }
    return true;
}

} // namespace PdfText
