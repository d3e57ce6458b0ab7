/*
 * Turns the simulator's command line into a SimOptions value or a message for the user, and
 * supplies the usage and version texts. parseSimOptions registers every option with a
 * QCommandLineParser and then checks in a fixed order: parse errors, --version, --help, stray
 * positional arguments, the ranges of --port and --delay-ms, and the pairing of --tls-cert with
 * --tls-key. The first failure or request fills message and returns with ok still false. Only a
 * command line that passes every check sets ok. parserErrorText rewords the parser's own errors to
 * match the other messages.
 */
#include "simoptions.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <httplib.h>

namespace {

// Accepts only text that parses whole as an int within minimum..maximum inclusive. On failure
// *value is left untouched, so the default already in SimOptions stays. With 0..65535, "70000",
// "-1" and "8o" all return false.
bool readInt(const QString &text, int minimum, int maximum, int *value)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok || number < minimum || number > maximum)
        return false;
    *value = number;
    return true;
}

// The parser's messages in the simulator's own style: lower case, names in double
// quotes, no closing full stop.
QString parserErrorText(const QCommandLineParser &parser)
{
    // Unknown options are named from the parser's list rather than its text, so the dash form can
    // be rebuilt. A one-letter name such as "x" becomes "-x" and a longer one such as "foo"
    // becomes "--foo". Only the first unknown name is reported.
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        const QString name = unknown.first();
        return QStringLiteral("unknown option \"%1%2\"")
            .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
    }
    QString text = parser.errorText();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // The static keeps the compiled expression across calls. A text such as "Missing value after
    // 'port'." leaves this function as "missing value after \"port\"": the full stop is chopped,
    // the quotes are swapped and the first letter is lowered.
    static const QRegularExpression singleQuoted(QStringLiteral("'([^']*)'"));
    text.replace(singleQuoted, QStringLiteral("\"\\1\""));
    // Guards the index: an empty error text is returned as it is.
    if (!text.isEmpty())
        text[0] = text.at(0).toLower();
    return text;
}

} // namespace

QString simVersionText()
{
    // The simulator's version comes from the CORVANE_VERSION macro, so the build must define it;
    // the text ends in a newline.
    return QStringLiteral("corvane-sim %1\nQt %2\ncpp-httplib %3\n")
        .arg(QStringLiteral(CORVANE_VERSION), QString::fromLatin1(qVersion()),
             QStringLiteral(CPPHTTPLIB_VERSION));
}

QString simUsage()
{
    return QStringLiteral("Usage: corvane-sim [OPTIONS]\n"
                          "A call-services server simulator with in-memory sample data.\n"
                          "\n"
                          "  --port N            port to listen on; 0 (default) picks a free port\n"
                          "  --bind ADDR         address to listen on (default 127.0.0.1)\n"
                          "  --tls-cert FILE     serve HTTPS with this PEM certificate (needs --tls-key)\n"
                          "  --tls-key FILE      PEM private key of the certificate\n"
                          "  --users FILE        users file: lines \"user USER:PASSWORD\" or\n"
                          "                      \"sip USER:SIPNAME:SIPPASSWORD\"; # starts a comment\n"
                          "  --user USER:PASSWORD            accept Basic credentials (repeatable)\n"
                          "  --sip-user USER:SIPNAME:SIPPWD  accept SIP credentials (repeatable)\n"
                          "  --delay-ms MS       wait MS milliseconds before every answer\n"
                          "  --stdin-watch       stop when standard input closes (for a parent process)\n"
                          "  --quiet             do not log requests\n"
                          "  --help              this text\n"
                          "  --version           the simulator's version, Qt's and cpp-httplib's\n"
                          "\n"
                          "Prints \"corvane-sim listening on URL\" on standard output once it accepts\n"
                          "connections; logs one line per request on standard error.\n");
}

SimOptionsResult parseSimOptions(const QStringList &arguments)
{
    SimOptionsResult result;
    QCommandLineParser parser;
    // A single dash before a word is read as that long option, so "-port 80" means "--port 80" and
    // is not split into one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("N"));
    const QCommandLineOption bind(QStringLiteral("bind"), QString(), QStringLiteral("ADDR"));
    const QCommandLineOption tlsCert(QStringLiteral("tls-cert"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption users(QStringLiteral("users"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption user(QStringLiteral("user"), QString(), QStringLiteral("USER:PASSWORD"));
    const QCommandLineOption sipUser(QStringLiteral("sip-user"), QString(), QStringLiteral("SPEC"));
    const QCommandLineOption delay(QStringLiteral("delay-ms"), QString(), QStringLiteral("MS"));
    const QCommandLineOption stdinWatch(QStringLiteral("stdin-watch"));
    const QCommandLineOption quiet(QStringLiteral("quiet"));
    // Help is the only option with a short name, "-h".
    const QCommandLineOption help(QStringList{QStringLiteral("help"), QStringLiteral("h")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions(
        {port, bind, tlsCert, tlsKey, users, user, sipUser, delay, stdinWatch, quiet, help, version});

    if (!parser.parse(arguments)) {
        result.message = parserErrorText(parser);
        return result;
    }
    // --version wins over --help, and both win over any later error such as a bad --port, because
    // they return before those checks run.
    if (parser.isSet(version)) {
        result.versionRequested = true;
        result.message = simVersionText();
        return result;
    }
    if (parser.isSet(help)) {
        result.helpRequested = true;
        result.message = simUsage();
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.message =
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first());
        return result;
    }

    SimOptions &options = result.options;
    // Port 0 passes and is left for SimServer::bind to mean any free port; an absent --port also
    // keeps 0.
    if (parser.isSet(port) && !readInt(parser.value(port), 0, 65535, &options.port)) {
        result.message =
            QStringLiteral("--port wants a number from 0 to 65535, not \"%1\"").arg(parser.value(port));
        return result;
    }
    // The cap of 600000 milliseconds limits the per-answer wait to ten minutes.
    if (parser.isSet(delay) && !readInt(parser.value(delay), 0, 600000, &options.delayMs)) {
        result.message =
            QStringLiteral("--delay-ms wants a number from 0 to 600000, not \"%1\"").arg(parser.value(delay));
        return result;
    }
    // Without --bind, the default address set in SimOptions stays.
    if (parser.isSet(bind))
        options.bind = parser.value(bind);
    options.tlsCert = parser.value(tlsCert);
    options.tlsKey = parser.value(tlsKey);
    // The two files must both be given or both be left out: exactly one non-empty value fails. An
    // option given an empty value counts as left out.
    if (options.tlsCert.isEmpty() != options.tlsKey.isEmpty()) {
        result.message = QStringLiteral("--tls-cert and --tls-key go together");
        return result;
    }
    options.usersFile = parser.value(users);
    // values() keeps every occurrence in command-line order. The entries are only collected here;
    // their USER:PASSWORD form is checked when they are added to a UserStore.
    options.basicUsers = parser.values(user);
    options.sipUsers = parser.values(sipUser);
    options.stdinWatch = parser.isSet(stdinWatch);
    options.quiet = parser.isSet(quiet);
    result.ok = true;
    return result;
}
