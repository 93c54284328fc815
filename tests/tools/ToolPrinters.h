/*
 * Overloads reach GoogleTest by argument-dependent lookup, so each sits in the namespace of the
 * type it prints, and the printer of a call hands a finished result on to the record printer.
 */
#pragma once

// Lets GoogleTest print tool records in failure messages.

#include "services/tools/FileTools.h"
#include "services/tools/ToolCallRunner.h"

#include <ostream>

inline void PrintTo(const ToolCallRecord &r, std::ostream *os)
{
    *os << "{" << r.toolName.toStdString() << ", args " << r.arguments.toStdString() << ", \""
        << r.result.toStdString() << "\", " << (r.isError ? "error" : "ok") << "}";
}

inline void PrintTo(const ToolCall &c, std::ostream *os)
{
    *os << c.id.toStdString() << " " << c.name.toStdString() << ": ";
    // The result is dereferenced only when there is one.
    if (c.result)
        PrintTo(*c.result, os);
    else
        *os << "not handled";
}

namespace BuiltinTools {
inline void PrintTo(const ToolOutput &o, std::ostream *os)
{
    *os << "{\"" << o.text.toStdString() << "\", " << (o.isError ? "error" : "ok") << "}";
}
} // namespace BuiltinTools
