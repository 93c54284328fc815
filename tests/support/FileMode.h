#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace testsupport {

//! The permission bits of a file or folder; 0xFFFF when it does not exist.
inline unsigned fileMode(const QString &path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0xFFFF;
    return st.st_mode & 07777;
}

//! Sets the process umask for its lifetime (0 shows files that rely on it for their privacy).
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask)
        : m_old(::umask(mask))
    {
    }
    ~UmaskGuard() { ::umask(m_old); }
    UmaskGuard(const UmaskGuard &) = delete;
    UmaskGuard &operator=(const UmaskGuard &) = delete;

private:
    mode_t m_old;
};

} // namespace testsupport
