#include "core/SseLineReader.h"

std::optional<QString> SseLineReader::finish()
{
    if (m_buffer.isEmpty())
        return std::nullopt;
    QString last = decode(m_buffer.constData(), m_buffer.size());
    m_buffer.clear();
    return last;
}
