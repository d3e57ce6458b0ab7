/*
 * Maps paths seen by the device onto a root directory on the host, and reads files from there
 * within a size limit. root() chooses the prefix in this order: the root set with setRoot, then
 * the CORVANE_ROOT environment variable, then the fallback root, then "/". resolve() joins that
 * prefix to a device path. readFile() opens the file and checks it before reading it.
 */
#include "devicepaths.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct RootState
{
    QString explicitRoot;
    QString fallbackRoot;
};

RootState &state()
{
    // A function-local static, created the first time it is used; both setters and root() share
    // it.
    static RootState rootState;
    return rootState;
}

} // namespace

namespace DevicePaths {

QString root()
{
    if (!state().explicitRoot.isEmpty())
        return state().explicitRoot;
    const QString fromEnvironment = qEnvironmentVariable("CORVANE_ROOT");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    if (!state().fallbackRoot.isEmpty())
        return state().fallbackRoot;
    return QStringLiteral("/");
}

void setRoot(const QString &root)
{
    state().explicitRoot = root;
}

void setFallbackRoot(const QString &root)
{
    state().fallbackRoot = root;
}

QString resolve(const QString &devicePath)
{
    const QString prefix = root();
    // With the plain "/" root, the path is returned exactly as given, without cleanPath.
    if (prefix == QLatin1String("/"))
        return devicePath;
    // Keep a trailing "/" of the device path: callers append file patterns to folders.
    QString joined = QDir::cleanPath(prefix + QLatin1Char('/') + devicePath);
    // With root "/r", "etc/x/" cleans to "/r/etc/x", and the trailing "/" is then put back.
    if (devicePath.endsWith(QLatin1Char('/')) && !joined.endsWith(QLatin1Char('/')))
        joined += QLatin1Char('/');
    return joined;
}

} // namespace DevicePaths

namespace DevicePaths {

bool readFile(const QString &path, QByteArray *data, QString *error, qint64 maxBytes)
{
    // data is emptied first, so it is empty on every failure; error must not be null.
    data->clear();
    const auto fail = [error](const QString &cause) {
        *error = cause;
        return false;
    };
    // Opened without blocking, then looked at: a FIFO would otherwise wait for a writer,
    // and a check before the open could be raced.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(errno == ENOENT ? QStringLiteral("no such file")
                                    : QString::fromLocal8Bit(std::strerror(errno)));
    // The destructor closes the descriptor on every return below.
    struct FdCloser
    {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISDIR(info.st_mode))
        return fail(QStringLiteral("a folder"));
    if (!S_ISREG(info.st_mode))
        return fail(QStringLiteral("not a regular file"));
    if (info.st_size > maxBytes)
        return fail(QStringLiteral("%1 bytes, more than the %2 a device file may hold")
                        .arg(qint64(info.st_size))
                        .arg(maxBytes));
    // The file may grow while it is read: never more than the bound and one byte.
    QByteArray content(int(info.st_size), Qt::Uninitialized);
    qint64 total = 0;
    char spill = 0;
    for (;;) {
        // Once the buffer is full, reads go one byte at a time into spill. For example, with
        // st_size 10 and maxBytes 10, an eleventh byte fails on the 10 + 1 > 10 check.
        char *into = total < content.size() ? content.data() + total : &spill;
        const size_t room = total < content.size() ? size_t(content.size() - total) : 1;
        const ssize_t got = ::read(fd, into, room);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        // End of file; if the file shrank while being read, the truncate below drops the unfilled
        // tail.
        if (got == 0)
            break;
        if (into == &spill) {
            if (total + 1 > maxBytes)
                return fail(QStringLiteral("more than the %1 bytes a device file may hold").arg(maxBytes));
            content.append(spill);
            total += 1;
            continue;
        }
        total += got;
    }
    content.truncate(int(total));
    *data = content;
    return true;
}

} // namespace DevicePaths
