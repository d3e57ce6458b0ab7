#pragma once

#include "benchoptions.h"
#include "measure.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <vector>

class PluginHost;
class RequestSide;
class ServerControl;

// Sections that run in a child process of their own, with a freshly loaded plug-in and
// loopback servers of their own: post, https, http2, boot and soak. The child prints its
// measures as one JSON array; the parent adds them to its report.
namespace sectionchild {

// In the order they run; soak only when asked for by name.
QStringList sections();
bool runsByDefault(const QString &section);

// Parent side: runs `section` in a child and returns its measures (empty with *problem
// when the child failed).
std::vector<Measure> run(const QString &section, const BenchOptions &options, QString *problem);

// Child side (`--section-child NAME`): runs the section, prints the measures. Exit code.
int exec(const BenchOptions &options);

// Helpers shared by the sections.

// Starts the plug-in against `server` (HTTP or HTTPS, as the server speaks).
bool startPlugin(PluginHost &host, const BenchOptions &options, const ServerControl &server,
                 int expirySeconds, QString *error);

// One request through `side` alone, waited for (at most `timeoutMs`).
struct Timed
{
    bool answered = false;
    int status = 0;
    double ms = 0.0;
};
Timed once(RequestSide &side, quint32 seq, int timeoutMs);

// A request of the plug-in as the server saw it.
struct SeenRequest
{
    QString target;                               // path and query
    QList<QPair<QByteArray, QByteArray>> headers; // those the network layer does not write itself
    int bodySize = 0;
};
// Sends one request through `side` (sequence number 1) and reads it back from `server`.
bool seeRequest(RequestSide &side, ServerControl &server, SeenRequest *seen, QString *problem);

// Nearest-rank percentile of `values` (0 when empty).
double percentile(std::vector<double> values, double p);

} // namespace sectionchild
