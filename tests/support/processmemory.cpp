#include "processmemory.h"

#include <QFile>

namespace corvanetest {

namespace {

// A "Name:   1234 kB" line of /proc/self/status, in bytes.
qint64 statusKiB(const QByteArray &name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = name + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith(prefix))
            continue;
        const QList<QByteArray> fields = line.mid(prefix.size()).simplified().split(' ');
        return fields.value(0).toLongLong() * 1024;
    }
    return 0;
}

} // namespace

qint64 residentBytes()
{
    return statusKiB("VmRSS");
}

qint64 peakResidentBytes()
{
    return statusKiB("VmHWM");
}

bool resetPeakResident()
{
    // "5" resets the peak resident size (VmHWM) to the present one.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

} // namespace corvanetest
