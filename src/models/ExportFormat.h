#pragma once

#include "models/RawEnum.h"

//! The file formats a conversation can be exported to, in menu order.
enum class ExportFormat { markdown, pdf, sharegpt };

template <> struct RawEnumTable<ExportFormat> {
    static constexpr std::array<RawEnumCase<ExportFormat>, 3> cases {{
        {ExportFormat::markdown, u"markdown", u"Markdown (.md)"},
        {ExportFormat::pdf, u"pdf", u"PDF (.pdf)"},
        {ExportFormat::sharegpt, u"sharegpt", u"ShareGPT (.json)"},
    }};
};

//! The file name extension of `format` ("md", "pdf", "json").
inline QString fileExtension(ExportFormat format)
{
    switch (format) {
    case ExportFormat::markdown:
        return QStringLiteral("md");
    case ExportFormat::pdf:
        return QStringLiteral("pdf");
    case ExportFormat::sharegpt:
        return QStringLiteral("json");
    }
    return {};
}
