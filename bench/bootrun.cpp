/*
 * Measures a cold start inside the current process. It starts the server through ServerControl
 * with this executable's path and reads the idle resident size. It then times loading and starting
 * the plug-in until its client exists, and one request until its first 200 answer, then reads the
 * resident size again. run gives the plug-in's lines, with the library's ELF mapped size in a
 * note. runPlain gives the same first-answer and memory lines for plain QNetworkAccessManager, and
 * setPeers copies those values into the plug-in's lines as peers.
 */
#include "bootrun.h"

#include "eventspin.h"
#include "memoryprobe.h"
#include "plainside.h"
#include "pluginhost.h"
#include "pluginside.h"
#include "sectionchild.h"
#include "servercontrol.h"

#include "factory.h"
#include "proxymanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <elf.h>

namespace bootrun {

namespace {

// Bounds the single first request; past it `answered` stays false and the first-answer value is
// left empty.
constexpr int kFirstAnswerTimeoutMs = 10000;

// What the loader maps of the library: the sum of its loadable segments.
qint64 mappedSize(const QString &path)
{
    // Reads the whole file and walks its program header table; any failure (unreadable, not 64-bit
    // ELF, a header past the end) gives 0 rather than a partial sum.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = file.readAll();
    // Magic and class are checked before the cast so the Elf64 layouts apply; a 32-bit library
    // gives 0.
    if (bytes.size() < int(sizeof(Elf64_Ehdr)) || !bytes.startsWith(ELFMAG) ||
        bytes.at(EI_CLASS) != ELFCLASS64)
        return 0;
    const auto *header = reinterpret_cast<const Elf64_Ehdr *>(bytes.constData());
    qint64 total = 0;
    for (int i = 0; i < header->e_phnum; ++i) {
        // Entry offset is e_phoff plus i times e_phentsize, e.g. 64 + 2 × 56 = 176; the bound
        // check keeps each cast inside the buffer.
        const qint64 at = qint64(header->e_phoff) + qint64(i) * header->e_phentsize;
        if (at + qint64(sizeof(Elf64_Phdr)) > bytes.size())
            return 0;
        const auto *segment = reinterpret_cast<const Elf64_Phdr *>(bytes.constData() + at);
        // p_memsz rather than p_filesz, so zero-filled parts of a segment count in full.
        if (segment->p_type == PT_LOAD)
            total += qint64(segment->p_memsz);
    }
    return total;
}

double kib(double bytes)
{
    return bytes / 1024.0;
}

} // namespace

// A server that will not start gives one unavailable line. Otherwise there are always three lines,
// with empty values where the plug-in did not start or did not answer.
std::vector<Measure> run(const BenchOptions &options)
{
    std::vector<Measure> result;
    QTextStream(stderr) << "corvane-bench: boot: load, start and first answer in a fresh process" << Qt::endl;
    const QString path =
        options.pluginPath.isEmpty() ? QStringLiteral(CORVANE_BENCH_PLUGIN_PATH) : options.pluginPath;
    ServerControl server;
    QString problem;
    if (!server.launch(QCoreApplication::applicationFilePath(), &problem)) {
        result.push_back(
            measures::unavailable(QStringLiteral("boot.first_answer"), QStringLiteral("ms"), problem));
        return result;
    }
    // The idle host: its application object and event loop, nothing of the plug-in yet.
    EventSpin::settle(100);
    memoryprobe::releaseFreeHeap();
    const double idle = double(memoryprobe::residentBytes());

    // The wait for the client ends the moment the proxy manager makes it, not at the wait's
    // next coarse re-check.
    const QMetaObject::Connection made = QObject::connect(
        factory::getInstance<ProxyManager>(), &ProxyManager::proxyCreated, [] { EventSpin::poke(); });
    // One clock covers both phases: startMs is read after the start, and firstAnswerMs on the same
    // clock, so the first-answer time includes loading and starting.
    QElapsedTimer clock;
    clock.start();
    PluginHost host;
    const bool started = sectionchild::startPlugin(host, options, server, 120, &problem);
    const double startMs = clock.nsecsElapsed() / 1e6;
    // The connection only serves the start-up wait and is dropped before any request is made.
    QObject::disconnect(made);
    std::optional<double> firstAnswerMs;
    int status = 0;
    std::optional<double> added;
    double afterAnswer = 0.0;
    if (started) {
        PluginSide side(host);
        const sectionchild::Timed first = sectionchild::once(side, 1, kFirstAnswerTimeoutMs);
        status = first.status;
        if (first.answered && first.status == 200)
            firstAnswerMs = clock.nsecsElapsed() / 1e6;
        EventSpin::settle(200);
        memoryprobe::releaseFreeHeap();
        afterAnswer = double(memoryprobe::residentBytes());
        // Added memory is the difference of the two readings, e.g. 52,000 KiB idle and 55,500 KiB
        // after gives 3,500 KiB.
        added = kib(afterAnswer - idle);
    }
    // All readings are taken, so the host is stopped and its clients dropped before the lines are
    // built.
    host.stop();
    host.dropClients();

    Measure first = measures::versus(QStringLiteral("boot.first_answer"), firstAnswerMs, std::nullopt,
                                     QStringLiteral("ms"));
    // When the start failed, the note carries the start problem instead of the timings.
    first.note = started
                     ? QStringLiteral("load and start %1 ms (library loaded, plug-in started, client made), "
                                      "then one get-call-logs request on a new connection; status %2")
                           .arg(formatNumber(startMs))
                           .arg(status)
                     : problem;
    result.push_back(first);
    Measure memory =
        measures::versus(QStringLiteral("boot.memory_added"), added, std::nullopt, QStringLiteral("KiB"));
    memory.note =
        QStringLiteral("resident size of the host process idle %1 KiB, with the plug-in started and "
                       "one request answered %2 KiB (free heap given back before each reading)")
            .arg(formatNumber(kib(idle)), formatNumber(kib(afterAnswer)));
    result.push_back(memory);
    // The note shows both sizes: the mapped sum counts zero-filled memory and leaves out file
    // parts that are not loaded.
    const qint64 fileSize = QFile(path).size();
    Measure size = measures::versus(QStringLiteral("boot.library_size"), kib(double(fileSize)), std::nullopt,
                                    QStringLiteral("KiB"));
    size.note =
        QStringLiteral("%1: file %2 KiB, loadable segments %3 KiB")
            .arg(path, formatNumber(kib(double(fileSize))), formatNumber(kib(double(mappedSize(path)))));
    result.push_back(size);
    return result;
}

// A failed launch returns an empty list, so setPeers then leaves the plug-in's lines without
// peers.
std::vector<Measure> runPlain(const BenchOptions &)
{
    std::vector<Measure> result;
    QTextStream(stderr) << "corvane-bench: boot: plain Qt's first answer in a fresh process" << Qt::endl;
    ServerControl server;
    QString problem;
    if (!server.launch(QCoreApplication::applicationFilePath(), &problem))
        return result;
    EventSpin::settle(100);
    memoryprobe::releaseFreeHeap();
    const double idle = double(memoryprobe::residentBytes());

    QElapsedTimer clock;
    // This clock starts before the plain side exists, so its time covers making the manager
    // through to the first answer, as the peer note says.
    clock.start();
    std::optional<double> firstAnswerMs;
    double after = 0.0;
    {
        // The memory reading is taken inside this block, while the plain side still exists.
        PlainSide plain;
        // Any path: the server answers every GET alike.
        plain.setRequest(QUrl(server.baseUrl() + QStringLiteral("/boot")), {});
        const sectionchild::Timed first = sectionchild::once(plain, 1, kFirstAnswerTimeoutMs);
        if (first.answered && first.status == 200)
            firstAnswerMs = clock.nsecsElapsed() / 1e6;
        EventSpin::settle(200);
        memoryprobe::releaseFreeHeap();
        after = double(memoryprobe::residentBytes());
    }
    result.push_back(measures::versus(QStringLiteral("boot.first_answer"), firstAnswerMs, std::nullopt,
                                      QStringLiteral("ms")));
    // Unlike the plug-in's, this memory line always has a value.
    result.push_back(measures::versus(QStringLiteral("boot.memory_added"), kib(after - idle), std::nullopt,
                                      QStringLiteral("KiB")));
    return result;
}

void setPeers(std::vector<Measure> *plugin, const std::vector<Measure> &plain)
{
    // Lines are matched by name; a plain line without a value sets no peer, and library_size has
    // no plain line, so it keeps no peer.
    for (Measure &line : *plugin) {
        for (const Measure &peer : plain) {
            if (peer.name == line.name && peer.value) {
                line.peer = peer.value;
                line.note += QStringLiteral("; peer: an application calling QNetworkAccessManager itself, "
                                            "from its manager made to its first answer");
            }
        }
    }
}

} // namespace bootrun
