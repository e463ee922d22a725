#include "liveUpdate/statistics_attachment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool WriteAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

StatisticsAttachment::StatisticsAttachment(const QString &path, const QString &folder)
{
    if (path.isEmpty())
        return;
    if (!folder.isEmpty() && QFileInfo(path).absolutePath() != QDir(folder).absolutePath())
        return;
    // O_NONBLOCK: a FIFO planted there must not hold the upload; it is refused below.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0)
        return;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        close(fd);
        return;
    }
    m_fd = fd;
}

StatisticsAttachment::~StatisticsAttachment()
{
    if (m_fd >= 0)
        close(m_fd);
}

QByteArray StatisticsAttachment::uploadPath() const
{
    return valid() ? QByteArray("/proc/self/fd/") + QByteArray::number(m_fd) : QByteArray();
}

bool StatisticsAttachment::copyTo(const QString &target) const
{
    if (!valid())
        return false;
    const QByteArray name = QFile::encodeName(target);
    const int out = open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return false;
    bool ok = true;
    char buffer[1 << 16];
    for (off_t offset = 0;;) {
        const ssize_t n = pread(m_fd, buffer, sizeof(buffer), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!WriteAll(out, buffer, static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
        offset += n;
    }
    ok = close(out) == 0 && ok;
    if (!ok)
        unlink(name.constData());
    return ok;
}
