// corvane-bench: the CorVane plug-in measured side by side with an application that
// calls QNetworkAccessManager itself, in one run, against one loopback server.

#include "benchoptions.h"
#include "benchrun.h"
#include "instructionrun.h"
#include "loopbackserver.h"
#include "replymemory.h"
#include "sectionchild.h"

#include "devicepaths.h"

#include <QCoreApplication>
#include <QTextStream>

#include <chrono>
#include <cstdlib>
#include <cstring>

// Picks one mode for this process from its arguments: the loopback server, a reply-memory child, a
// scale, instructions or section child, or the whole bench run. The server check comes first and
// builds no QCoreApplication; every other mode needs one. Bad options print the error and usage
// and exit with status 2, while help prints usage and exits 0. The fallback device root is set
// before any child or run mode starts, so all of them see the same tree.
int main(int argc, char *argv[])
{
    // The server mode needs no Qt: keep it free of the application object.
    for (int i = 1; i < argc; ++i) {
        // "--serve" anywhere selects server mode; the inner loop then rescans every argument for
        // "--port" and "--tls" in any order.
        if (std::strcmp(argv[i], "--serve") == 0) {
            int port = 0;
            bool tls = false;
            for (int j = 1; j < argc; ++j) {
                // The j + 1 check stops a trailing "--port" from reading past argv; atoi gives 0
                // for a non-number, which binds any free port.
                if (j + 1 < argc && std::strcmp(argv[j], "--port") == 0)
                    port = std::atoi(argv[j + 1]);
                tls = tls || std::strcmp(argv[j], "--tls") == 0;
            }
            const LoopbackServer::Tls identity{CORVANE_BENCH_CERT_DIR "/selfsigned.pem",
                                               CORVANE_BENCH_CERT_DIR "/selfsigned.key"};
            // The server stops after 30 minutes at the latest, or earlier when standard input
            // closes.
            return runServeMode(port, std::chrono::minutes(30), tls ? &identity : nullptr);
        }
    }

    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int replyMemoryChild = arguments.indexOf(QLatin1String(replymemory::kChildOption));
    // Index 0 is the program name, so > 0 means the option was given; its value is the next
    // argument. Without "--plugin" the built-in library path is used.
    if (replyMemoryChild > 0) {
        const int plugin = arguments.indexOf(QStringLiteral("--plugin"));
        return replymemory::runChild(arguments.value(replyMemoryChild + 1),
                                     plugin > 0 ? arguments.value(plugin + 1)
                                                : QStringLiteral(CORVANE_BENCH_PLUGIN_PATH));
    }
    BenchOptions options;
    QString error;
    bool help = false;
    if (!options.parse(QCoreApplication::arguments(), &error, &help)) {
        QTextStream(stderr) << "corvane-bench: " << error << "\n\n" << BenchOptions::usage();
        return 2;
    }
    if (help) {
        QTextStream(stdout) << BenchOptions::usage();
        return 0;
    }
    // The request-configuration file of this source tree, unless CORVANE_ROOT names another.
    DevicePaths::setFallbackRoot(QStringLiteral(CORVANE_BENCH_DEVICE_TREE));
    // The child modes are tried in this order, and the first non-empty one wins.
    if (!options.scaleChild.isEmpty())
        return BenchRun::execScaleChild(options);
    if (!options.instructionsChild.isEmpty())
        return instructionrun::execChild(options);
    if (!options.sectionChild.isEmpty())
        return sectionchild::exec(options);
    BenchRun run(options);
    return run.exec();
}
