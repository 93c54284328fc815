#pragma once

#include <QString>

namespace benchsupport {

//! A model reply of exactly `length` characters mixing Markdown and code: sections with a
//! heading, a paragraph with inline styles and a link, a nested list with a task, Python and
//! JavaScript code blocks, a table and a quote, over and over.
QString markdownReply(qsizetype length);

} // namespace benchsupport
