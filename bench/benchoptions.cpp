/*
 * Turns the benchmark's command line into BenchOptions fields and supplies its usage text. parse
 * walks the arguments flag by flag; a flag that takes a value hands the shared index to takeInt or
 * takeText, which step it past the value so the loop resumes at the next flag. The first bad or
 * unknown argument ends parsing with an error, while --help ends it at once with success. A field
 * keeps its prior value unless a flag sets it, so order matters: "--quick --requests 500" leaves
 * 500 requests, "--requests 500 --quick" leaves 2000.
 */
#include "benchoptions.h"

namespace {

// Reads the argument after *index as a decimal int of at least `minimum`. Fails when no argument
// follows, when the text is no number, or when the value is below the minimum; *out changes only
// on success. Example: ["bench", "--pending", "10"] with minimum 20 moves the index from 1 to 2,
// reads 10, and returns false.
bool takeInt(const QStringList &arguments, int *index, int minimum, int *out)
{
    // Checked before the index moves, so a flag given last with no value fails instead of reading
    // past the end.
    if (*index + 1 >= arguments.size())
        return false;
    bool ok = false;
    const int value = arguments.at(++*index).toInt(&ok);
    if (!ok || value < minimum)
        return false;
    *out = value;
    return true;
}

// Takes the next argument as it stands: empty text or text beginning with "--" is accepted as the
// value.
bool takeText(const QStringList &arguments, int *index, QString *out)
{
    if (*index + 1 >= arguments.size())
        return false;
    *out = arguments.at(++*index);
    return true;
}

} // namespace

bool BenchOptions::parse(const QStringList &arguments, QString *error, bool *help)
{
    *help = false;
    // Index 0 is the program name.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        bool ok = true;
        if (arg == QLatin1String("--json")) {
            json = true;
        } else if (arg == QLatin1String("--no-wrk")) {
            wrk = false;
        } else if (arg == QLatin1String("--quick")) {
            // Sets every count at once; a later count flag still overrides its own field.
            rounds = 1;
            requests = 2000;
            latencyRequests = 200;
            pending = 1000;
            sendSamples = 50;
            postRequests = 10;
            soakRequests = 60000;
            instructionRequests = 500;
        } else if (arg == QLatin1String("--rounds")) {
            ok = takeInt(arguments, &i, 1, &rounds);
        } else if (arg == QLatin1String("--requests")) {
            ok = takeInt(arguments, &i, 1, &requests);
        } else if (arg == QLatin1String("--latency-requests")) {
            ok = takeInt(arguments, &i, 1, &latencyRequests);
        } else if (arg == QLatin1String("--pending")) {
            // A minimum of 20 here, unlike the 1 the other counts require.
            ok = takeInt(arguments, &i, 20, &pending);
        } else if (arg == QLatin1String("--send-samples")) {
            ok = takeInt(arguments, &i, 1, &sendSamples);
        } else if (arg == QLatin1String("--post-requests")) {
            ok = takeInt(arguments, &i, 1, &postRequests);
        } else if (arg == QLatin1String("--soak-requests")) {
            ok = takeInt(arguments, &i, 1, &soakRequests);
        } else if (arg == QLatin1String("--instruction-requests")) {
            ok = takeInt(arguments, &i, 1, &instructionRequests);
        } else if (arg == QLatin1String("--instructions-child")) {
            ok = takeText(arguments, &i, &instructionsChild);
        } else if (arg == QLatin1String("--section-child")) {
            ok = takeText(arguments, &i, &sectionChild);
        } else if (arg == QLatin1String("--plugin")) {
            ok = takeText(arguments, &i, &pluginPath);
        } else if (arg == QLatin1String("--only")) {
            QString sections;
            ok = takeText(arguments, &i, &sections);
            // Empty pieces are dropped, so "timers,,post" names two sections, and a list of only
            // commas leaves `only` empty.
            only = sections.split(QLatin1Char(','), Qt::SkipEmptyParts);
            static const QStringList known{
                QStringLiteral("timers"),      QStringLiteral("translation"), QStringLiteral("throughput"),
                QStringLiteral("latency"),     QStringLiteral("wrk"),         QStringLiteral("scale"),
                QStringLiteral("post"),        QStringLiteral("https"),       QStringLiteral("http2"),
                QStringLiteral("boot"),        QStringLiteral("soak"),        QStringLiteral("reply_memory"),
                QStringLiteral("instructions")};
            // Each named section must be a known one, and a failed takeText stays a failure;
            // "timers,foo" is refused because of "foo".
            for (const QString &section : only)
                ok = ok && known.contains(section);
        } else if (arg == QLatin1String("--serve")) {
            serve = true;
        } else if (arg == QLatin1String("--port")) {
            ok = takeInt(arguments, &i, 1, &port);
        } else if (arg == QLatin1String("--scale-child")) {
            // The value must be "plain" or "plugin"; any other text is refused, though it has
            // already been stored in scaleChild.
            ok = takeText(arguments, &i, &scaleChild) &&
                 (scaleChild == QLatin1String("plain") || scaleChild == QLatin1String("plugin"));
        } else if (arg == QLatin1String("--plain-request")) {
            ok = takeText(arguments, &i, &plainRequest);
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            *help = true;
            // Returns before later arguments are looked at, so "--help --rounds 0" still succeeds;
            // the caller tells help apart through *help.
            return true;
        } else {
            ok = false;
        }
        if (!ok) {
            *error = QStringLiteral("bad argument \"%1\"").arg(arg);
            return false;
        }
    }
    return true;
}

QString BenchOptions::usage()
{
    return QStringLiteral(
        "usage: corvane-bench [--json] [--quick] [--no-wrk] [--rounds N] [--requests N]\n"
        "                     [--latency-requests N] [--pending N] [--plugin PATH] [--only LIST]\n"
        "       corvane-bench --serve [--port N]\n"
        "\n"
        "Measures the CorVane plug-in side by side with plain QNetworkAccessManager on one\n"
        "loopback server and prints a table, or with --json one JSON object per measure.\n"
        "  --json              one {\"name\",\"value\",\"unit\",\"peer\",\"ratio\"} object per line\n"
        "  --quick             smaller counts, for a smoke run (figures are not comparable)\n"
        "  --no-wrk            skip the wrk ceiling\n"
        "  --rounds N          throughput and latency rounds (default 3; the median round counts)\n"
        "  --requests N        requests per throughput round (default 20000)\n"
        "  --latency-requests N  sequential requests per side (default 2000)\n"
        "  --pending N         requests left pending at once (default 10000)\n"
        "  --post-requests N   sequential add-personal requests per side and protocol (default 50)\n"
        "  --soak-requests N   requests of the soak section (default 500000)\n"
        "  --instruction-requests N  requests per side counted under callgrind (default 2500)\n"
        "  --plugin PATH       the plug-in library (default: the one of this build)\n"
        "  --only LIST         run only these sections (comma-separated): timers, translation,\n"
        "                      throughput, latency, wrk, scale, post, https, http2, boot,\n"
        "                      reply_memory,\n"
        "                      soak and instructions\n"
        "                      (soak and instructions, minutes long, run only when named here;\n"
        "                      instructions needs valgrind)\n"
        "  --serve             run only the loopback server until standard input closes\n");
}
