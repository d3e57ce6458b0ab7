#pragma once

#include <QString>
#include <QStringList>

// Command line of corvane-bench.
struct BenchOptions
{
    bool json = false;
    bool wrk = true;
    int rounds = 3;                 // throughput rounds per side
    int requests = 20000;           // per throughput round
    int window = 64;                // requests in flight at most
    int latencyRequests = 2000;     // per side
    int pending = 10000;            // scale: issued at once
    int few = 10;                   // scale: the small pending count
    int sendSamples = 200;          // scale: samples of one more request
    int timers = 10000;             // running timers beside the 1 ms tick
    int postRequests = 50;          // post: sequential add-personal requests per side and protocol
    int soakRequests = 500000;      // soak: requests through the plug-in
    int instructionRequests = 2500; // instructions: requests per side inside callgrind's window
    QString pluginPath;
    QStringList only; // sections to run; empty: all

    bool wants(const char *section) const { return only.isEmpty() || only.contains(QLatin1String(section)); }

    // Internal modes.
    bool serve = false;
    int port = 0;
    QString scaleChild;        // "plain" or "plugin"
    QString plainRequest;      // the plain side's URL and headers (scale child)
    QString sectionChild;      // a section run in a child process of its own
    QString instructionsChild; // one side's window under callgrind

    // Returns false with *error for an unknown or malformed argument; *help on --help.
    bool parse(const QStringList &arguments, QString *error, bool *help);
    static QString usage();
};
