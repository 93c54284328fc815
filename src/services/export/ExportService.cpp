#include "services/export/ExportService.h"

#include "core/FileNames.h"
#include "core/FontLigatures.h"
#include "core/Saturating.h"
#include "core/TextUtil.h"
#include "models/AIProviderCatalog.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace ExportService {

namespace {

constexpr qsizetype kFileNameLength = 40;

// US Letter in points, and the text area inside a 48-point margin.
constexpr qreal kPageMargin = 48;
constexpr QSizeF kTextArea(612 - 2 * kPageMargin, 792 - 2 * kPageMargin);

bool isUser(const ClaudeChatMessage &message)
{
    return message.role == u"user";
}

QString providerName(const ChatConversation &conversation)
{
    return AIProviderCatalog::provider(conversation.provider).name;
}

//! Appends styled runs to a document; "\n" starts a new paragraph.
class RunWriter {
public:
    RunWriter(QTextDocument *document, const QFont &base)
        : m_cursor(document)
        // The text is read back from the file (copied, searched): "#ffecd2" must stay itself.
        , m_base(withoutLigatures(base))
    {
    }

    void add(const QString &text, qreal points, bool bold, const QColor &colour)
    {
        QFont font = m_base;
        font.setPointSizeF(points);
        font.setBold(bold);
        QTextCharFormat format;
        format.setFont(font);
        format.setForeground(colour);
        m_cursor.insertText(text, format);
    }

private:
    QTextCursor m_cursor;
    QFont m_base;
};

void fillDocument(QTextDocument &document, const ChatConversation &conversation, const QFont &font)
{
    const QString provider = providerName(conversation);
    const QColor black(Qt::black);
    RunWriter runs(&document, font);
    runs.add(conversation.title + u'\n', 20, true, black);
    runs.add(provider + u" \u00B7 "_s + conversation.model + u"\n\n"_s, 10, false,
        QColor(0x55, 0x55, 0x55));
    for (const ClaudeChatMessage &message : conversation.messages) {
        runs.add((isUser(message) ? u"You"_s : provider) + u'\n', 12, true, black);
        runs.add(message.content + u"\n\n"_s, 11, false, black);
    }
}

} // namespace

QString markdown(const ChatConversation &conversation)
{
    const QString provider = providerName(conversation);
    QString text = u"# "_s + conversation.title + u"\n\n_"_s + provider + u" \u00B7 "_s
        + conversation.model + u'_';
    double total = 0;
    for (const ClaudeChatMessage &message : conversation.messages)
        total = Saturating::add(total, message.cost);
    if (total > 0)
        text += TextUtil::cformat(" \u00B7 $%.4f", total);
    text += u"\n\n---\n\n"_s;
    for (const ClaudeChatMessage &message : conversation.messages) {
        text += isUser(message) ? u"## You\n\n"_s : u"## "_s + provider + u"\n\n"_s;
        text += message.content + u"\n\n"_s;
    }
    return text;
}

QByteArray shareGPT(const ChatConversation &conversation)
{
    QJsonArray items;
    for (const ClaudeChatMessage &message : conversation.messages) {
        items.append(QJsonObject {
            {u"from"_s, isUser(message) ? u"human"_s : u"gpt"_s},
            {u"value"_s, message.content},
        });
    }
    const QJsonObject top {{u"title"_s, conversation.title}, {u"items"_s, items}};
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

QFont pdfFont()
{
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
}

QByteArray pdf(const ChatConversation &conversation, const QFont &font)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return {};
    {
        QPdfWriter writer(&buffer);
        // One device unit per point, so the document's layout is in points too.
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait,
            QMarginsF(kPageMargin, kPageMargin, kPageMargin, kPageMargin), QPageLayout::Point));

        QTextDocument document;
        document.setDocumentMargin(0);
        QTextOption option = document.defaultTextOption();
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document.setDefaultTextOption(option);
        document.documentLayout()->setPaintDevice(&writer);
        fillDocument(document, conversation, font);
        // The layout moves a line that would cross the bottom of the area to the next page.
        document.setPageSize(kTextArea);

        // Each line goes to the page its top lies on. The layout's own drawing also draws the
        // lines just outside a clip, which would put them in the file twice.
        QList<QList<std::pair<QTextLine, QPointF>>> pages(std::max(document.pageCount(), 1));
        QAbstractTextDocumentLayout *layout = document.documentLayout();
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const QPointF origin = layout->blockBoundingRect(block).topLeft();
            const QTextLayout *lines = block.layout();
            for (int i = 0; i < lines->lineCount(); ++i) {
                const QTextLine line = lines->lineAt(i);
                const qsizetype page = std::max(
                    qsizetype((origin.y() + line.y() + 0.5) / kTextArea.height()), qsizetype(0));
                if (page >= pages.size())
                    pages.resize(page + 1);
                pages[page].append({line, origin});
            }
        }

        QPainter painter;
        if (!painter.begin(&writer))
            return {};
        for (qsizetype page = 0; page < pages.size(); ++page) {
            if (page > 0 && !writer.newPage())
                return {};
            painter.save();
            painter.translate(0, -page * kTextArea.height());
            for (const auto &[line, origin] : pages[page])
                line.draw(&painter, origin);
            painter.restore();
        }
        if (!painter.end())
            return {};
    }
    return bytes;
}

QByteArray contents(const ChatConversation &conversation, ExportFormat format, const QFont &font)
{
    switch (format) {
    case ExportFormat::markdown:
        return markdown(conversation).toUtf8();
    case ExportFormat::pdf:
        return pdf(conversation, font);
    case ExportFormat::sharegpt:
        return shareGPT(conversation);
    }
    return {};
}

QString proposedFileName(const ChatConversation &conversation, ExportFormat format)
{
    return FileNames::stem(conversation.title, u"Conversation"_s, kFileNameLength) + u'.'
        + fileExtension(format);
}

AtomicFile::Result write(const ChatConversation &conversation, ExportFormat format,
    const QString &path, const QFont &font)
{
    const QByteArray bytes = contents(conversation, format, font);
    // An empty file would pass for an export; only a PDF that could not be made is empty.
    if (bytes.isEmpty())
        return AtomicFile::Result::failure(ServiceError::io(
            u"Could not make the PDF of \u201C%1\u201D."_s.arg(conversation.title)));
    // An exported document is the user's own file, not private data of the app.
    return AtomicFile::write(path, bytes, 0644);
}

} // namespace ExportService
