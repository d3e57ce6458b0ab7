#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// The load generator `wrk`, when installed, against the same server and URL: the
// ceiling of what the server answers on this machine.
namespace wrkrun {

struct Result
{
    std::optional<double> perSecond;
    QString command; // as run, for the notes
    QString problem; // why there is no figure
};

Result run(const QString &url, const QList<QPair<QByteArray, QByteArray>> &headers, int seconds,
           int connections);

} // namespace wrkrun
