// corvane-sim: serves the call-services API with in-memory sample data.

#include "simoptions.h"
#include "simserver.h"
#include "startupcheck.h"
#include "userstore.h"

#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "corvane-sim: %s\n", message.toLocal8Bit().constData());
    return 2;
}

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const SimOptionsResult parsed = parseSimOptions(arguments);
    if (parsed.helpRequested || parsed.versionRequested) {
        std::fputs(parsed.message.toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!parsed.ok)
        return fail(parsed.message + QStringLiteral(" (see --help)"));
    const SimOptions &options = parsed.options;

    // What stops serving is named first, before the users are read.
    QString startupError;
    if (!checkTlsFiles(options, &startupError) || !checkBindAddress(options.bind, &startupError))
        return fail(startupError);

    UserStore users;
    QString error;

    if (!options.usersFile.isEmpty() && !users.loadFile(options.usersFile, &error))
        return fail(error);
    for (const QString &userText : options.basicUsers) {
        if (!users.addBasic(userText, &error))
            return fail(QStringLiteral("--user: ") + error);
    }
    for (const QString &userText : options.sipUsers) {
        if (!users.addSip(userText, &error))
            return fail(QStringLiteral("--sip-user: ") + error);
    }
    if (users.isEmpty())
        return fail(QStringLiteral("no users: give --user, --sip-user or --users FILE"));

    // Stop signals are taken by one thread with sigwait; block them everywhere else
    // before the server starts its worker threads.
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    SimServer server(options, std::move(users));
    if (!server.bind(&error))
        return fail(error);
    std::printf("corvane-sim listening on %s\n", server.url().toLocal8Bit().constData());
    std::fflush(stdout);

    std::thread signalWaiter([&server, signals]() {
        int received = 0;
        sigwait(&signals, &received);
        server.stop();
    });
    if (options.stdinWatch) {
        // A parent that goes away closes our standard input: stop with it.
        std::thread([]() {
            char buffer[256];
            while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
            }
            ::kill(::getpid(), SIGTERM);
        }).detach();
    }

    const bool ran = server.run();
    // Wake the signal thread if the server ended on its own.
    ::kill(::getpid(), SIGTERM);
    signalWaiter.join();
    return ran ? 0 : fail(QStringLiteral("the server stopped with an error"));
}
