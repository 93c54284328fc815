#pragma once

#include <QString>
#include <QStringList>

#include <utility>

// Opening paths below a folder held open. A folder of the tree that another process swaps for
// a symbolic link between the scope test and the open cannot lead the open outside the tree.
namespace BuiltinTools {

//! How a path below a held folder is resolved: by the kernel (openat2 with RESOLVE_BENEATH),
//! falling back to the walk where the kernel lacks it; or always by walking it one component
//! at a time without following any link.
enum class BeneathResolution { kernel, walk };

//! Tests only: chooses the resolution (the kernel's by default).
void setBeneathResolution(BeneathResolution resolution);

//! An owned descriptor, closed with the object.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    Fd(Fd &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Fd &operator=(Fd &&other) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd();

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

//! Opens `components` (names, none of them "." or "..") below the folder `dirFd` with `flags`;
//! no components opens the folder itself. A link on the way is followed only while it stays
//! below the folder (the walk follows none), the last component never. Fails with errno set.
Fd openBeneath(int dirFd, const QStringList &components, int flags);

//! The folder `components` below `dirFd`, held for its path, making each missing folder on the
//! way. On failure, an empty descriptor and the sentence for the user in `error`.
Fd makeFoldersBeneath(int dirFd, const QStringList &components, QString *error);

} // namespace BuiltinTools
