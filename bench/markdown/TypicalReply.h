#pragma once

#include <QString>

//! A long model reply of the usual shape: sections under headings, paragraphs of prose with bold,
//! emphasis, inline code and links, bullet and numbered lists (some nested), a fenced code block
//! in one of a few languages in most sections, a quote now and then and a table in every fifth
//! section. The same `length` always gives the same text.
QString typicalReply(qsizetype length);
