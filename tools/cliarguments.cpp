/*
 * Turns the corvane command line into a CliArguments record and reports the first problem it
 * finds; it also builds the request object and the help texts from that record. Options are looked
 * up by exact long name in one table. Each entry says whether the option takes a value, which
 * commands it belongs to, and holds a function that stores the value or returns an error text.
 * parseCli first scans ahead with isCheckCommand, because --json is a switch under check and takes
 * a value elsewhere. It then walks the arguments once, collecting positionals and recording
 * command-specific options so they can be refused once the command is known.
 */
#include "cliarguments.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <functional>
#include <limits>
#include <map>

namespace {

// The names accepted as the command (the first positional argument); parseCli also checks this
// list when --help is given, to decide whether the first positional selects a per-command help.
const QStringList kCommands{QStringLiteral("request"), QStringLiteral("demo"), QStringLiteral("operations"),
                            QStringLiteral("check")};

// Which commands an option belongs to.
enum class OptionScope
{
    // Accepted with every command and never recorded in either used-options list.
    Global,
    // Recorded in requestOptionsUsed, so any command other than request rejects it after the loop.
    Request,
    // Recorded in checkOptionsUsed, so any command other than check rejects it.
    Check,
    // Only --trace: recorded for request unless the line is a check command, so check accepts it
    // too.
    RequestOrCheck,
};

// Splits at the first '=' only, so "a=b=c" gives key "a" and value "b=c", and "a=" gives an empty
// value; no '=' (index -1) or a leading '=' (index 0, empty key) fails and leaves *pair unchanged.
bool splitKeyValue(const QString &text, QPair<QString, QString> *pair)
{
    const int equals = text.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return false;
    *pair = qMakePair(text.left(equals), text.mid(equals + 1));
    return true;
}

// One option: whether it takes a value, whether it belongs to `request`, what it does.
struct OptionSpec
{
    bool takesValue;
    OptionScope scope;
    // An empty return means success; parseCli stops at the first non-empty text and returns it as
    // the parse error. Switches always receive an empty value.
    std::function<QString(CliArguments &, const QString &)> apply; // returns an error text
};

const std::map<QString, OptionSpec> &optionSpecs()
{
    // Built once on the first call as a function-local static and shared by isCheckCommand and
    // parseCli; lookups are exact, so an abbreviation such as "--conf" is an unknown option.
    static const std::map<QString, OptionSpec> specs{
        {QStringLiteral("--config"),
         {true, OptionScope::Global,
          [](CliArguments &a, const QString &v) {
              a.configFile = v;
              // Separates an explicit --config, even with an empty path, from no --config at all;
              // runDemoCommand refuses any given --config by this flag.
              a.configFileSet = true;
              return QString();
          }}},
        {QStringLiteral("--setting"),
         {true, OptionScope::Global,
          [](CliArguments &a, const QString &v) {
              QPair<QString, QString> pair;
              if (!splitKeyValue(v, &pair))
                  return QStringLiteral("--setting wants KEY=VALUE, not \"%1\"").arg(v);
              // Kept in command-line order with duplicates included; nothing here merges repeated
              // keys.
              a.settings.append(pair);
              return QString();
          }}},
        {QStringLiteral("--root"),
         {true, OptionScope::Global,
          [](CliArguments &a, const QString &v) {
              if (v.isEmpty())
                  return QStringLiteral("--root wants a folder");
              a.root = v;
              return QString();
          }}},
        {QStringLiteral("--log-level"),
         {true, OptionScope::Global,
          [](CliArguments &a, const QString &v) {
              bool ok = false;
              const int level = v.toInt(&ok);
              // toInt fails on text such as "3.5" or "x", so only whole numbers from 0 to 100
              // inclusive pass.
              if (!ok || level < 0 || level > 100)
                  return QStringLiteral("--log-level wants a number from 0 to 100, not \"%1\"").arg(v);
              a.logLevel = level;
              return QString();
          }}},
        {QStringLiteral("--plugin"),
         {true, OptionScope::Global,
          [](CliArguments &a, const QString &v) {
              if (v.isEmpty())
                  return QStringLiteral("--plugin wants the path of the plug-in library");
              a.pluginPath = v;
              return QString();
          }}},
        {QStringLiteral("--account"),
         {true, OptionScope::Request,
          [](CliArguments &a, const QString &v) {
              a.account = v;
              a.accountSet = true;
              return QString();
          }}},
        {QStringLiteral("--field"),
         {true, OptionScope::Request,
          [](CliArguments &a, const QString &v) {
              QPair<QString, QString> pair;
              if (!splitKeyValue(v, &pair))
                  return QStringLiteral("--field wants NAME=VALUE, not \"%1\"").arg(v);
              a.fields.append(pair);
              return QString();
          }}},
        {QStringLiteral("--json"),
         {true, OptionScope::Request,
          [](CliArguments &a, const QString &v) {
              a.json = v;
              a.jsonSet = true;
              return QString();
          }}},
        {QStringLiteral("--seq"),
         {true, OptionScope::Request,
          [](CliArguments &a, const QString &v) {
              bool ok = false;
              const qulonglong seq = v.toULongLong(&ok);
              // Parsed into 64 bits first so a value such as 4294967296 is caught here, before the
              // narrowing cast below could wrap it.
              if (!ok || seq > std::numeric_limits<quint32>::max())
                  return QStringLiteral("--seq wants a number from 0 to 4294967295, not \"%1\"").arg(v);
              a.seq = static_cast<quint32>(seq);
              return QString();
          }}},
        {QStringLiteral("--cancel-after"),
         {true, OptionScope::Request,
          [](CliArguments &a, const QString &v) {
              bool ok = false;
              const int ms = v.toInt(&ok);
              // -1 is the "no cancel" default in CliArguments, so negatives are refused and 0
              // remains a real value.
              if (!ok || ms < 0)
                  return QStringLiteral("--cancel-after wants milliseconds (0 or more), not \"%1\"").arg(v);
              a.cancelAfterMs = ms;
              return QString();
          }}},
        {QStringLiteral("--wait"),
         {true, OptionScope::Request,
          [](CliArguments &a, const QString &v) {
              bool ok = false;
              const double seconds = v.toDouble(&ok);
              // Written as !(seconds > 0) rather than seconds <= 0 so that a NaN also fails, since
              // every comparison with NaN is false; an infinite value fails the upper bound.
              if (!ok || !(seconds > 0) || seconds > 86400)
                  return QStringLiteral("--wait wants seconds (more than 0, at most 86400), not \"%1\"")
                      .arg(v);
              a.waitSeconds = seconds;
              return QString();
          }}},
        {QStringLiteral("--pretty"),
         {false, OptionScope::Request,
          [](CliArguments &a, const QString &) {
              a.pretty = true;
              return QString();
          }}},
        {QStringLiteral("--fail"),
         {false, OptionScope::Request,
          [](CliArguments &a, const QString &) {
              a.fail = true;
              return QString();
          }}},
        {QStringLiteral("--trace"),
         {false, OptionScope::RequestOrCheck,
          [](CliArguments &a, const QString &) {
              // The same flag serves request and check; only the bookkeeping in parseCli tells the
              // two apart.
              a.trace = true;
              return QString();
          }}},
        {QStringLiteral("--probe"),
         {false, OptionScope::Check,
          [](CliArguments &a, const QString &) {
              // Only check accepts --probe; with any other command parseCli reports it as an
              // option of check.
              a.probe = true;
              return QString();
          }}},
        {QStringLiteral("--help"),
         {false, OptionScope::Global,
          [](CliArguments &a, const QString &) {
              a.help = true;
              return QString();
          }}},
        {QStringLiteral("--version"),
         {false, OptionScope::Global,
          [](CliArguments &a, const QString &) {
              a.version = true;
              return QString();
          }}},
    };
    return specs;
}

// `check --json` is a switch; everywhere else --json takes the request object.
bool isCheckCommand(const QStringList &arguments)
{
    // Finds the first positional the same way parseCli will, by skipping each option and, for a
    // valued option in separate form, the argument after it. Example: ["--root", "check",
    // "request"] skips "check" as the value of --root and returns false. --json is never given a
    // value here, so "--json check" is found.
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // After "--" every argument is positional, so only the next one can be the command.
        if (argument == QLatin1String("--"))
            return arguments.value(i + 1) == QLatin1String("check");
        // A bare "-" counts as positional here, as it does in parseCli.
        if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-"))
            return argument == QLatin1String("check");
        const auto optionInfo = optionSpecs().find(argument);
        // "--root=x" is not a table key, so it is skipped on its own, which fits because its value
        // is inline; unknown options are also skipped without consuming a value.
        if (optionInfo != optionSpecs().end() && optionInfo->second.takesValue &&
            argument != QLatin1String("--json"))
            ++i;
    }
    return false;
}

} // namespace

// Returns at the first error with whatever was parsed so far; callers must test error before
// trusting arguments. After the loop, --version is checked first, then --help, then the command
// and the options that do not fit it.
CliParseResult parseCli(const QStringList &arguments)
{
    CliParseResult result;
    CliArguments &parsed = result.arguments;
    QStringList positional;
    bool optionsEnded = false;
    // Decided before the loop because --json changes meaning with the command, and the command may
    // come after the option, as in "corvane --json check".
    const bool checkCommand = isCheckCommand(arguments);
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            positional.append(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // "-h" is the only short form; any other single-dash word such as "-x" ends in the
        // unknown-option error below.
        QString name = argument == QLatin1String("-h") ? QStringLiteral("--help") : argument;
        QString value;
        bool inlineValue = false;
        const int equals = name.indexOf(QLatin1Char('='));
        // equals > 2 requires a non-empty name after "--", so "--=x" keeps its '=' and fails as an
        // unknown option; a single-dash word never gets an inline value.
        if (name.startsWith(QLatin1String("--")) && equals > 2) {
            value = name.mid(equals + 1);
            name = name.left(equals);
            inlineValue = true;
        }
        // Under check this runs before the table lookup, so the valued Request entry for --json is
        // never reached; the switch is recorded as a check option.
        if (checkCommand && name == QLatin1String("--json")) {
            if (inlineValue) {
                result.error = QStringLiteral("--json takes no value with check");
                return result;
            }
            parsed.checkJson = true;
            parsed.checkOptionsUsed.append(name);
            continue;
        }
        const auto optionInfo = optionSpecs().find(name);
        if (optionInfo == optionSpecs().end()) {
            result.error = QStringLiteral("unknown option \"%1\"").arg(name);
            return result;
        }
        // A valued option at the end of the line is an error. The next argument is taken even if
        // it starts with '-', so "--root --help" sets root to "--help".
        if (optionInfo->second.takesValue && !inlineValue) {
            if (i + 1 >= arguments.size()) {
                result.error = QStringLiteral("%1 wants a value").arg(name);
                return result;
            }
            value = arguments.at(++i);
        } else if (!optionInfo->second.takesValue && inlineValue) {
            result.error = QStringLiteral("%1 takes no value").arg(name);
            return result;
        }
        // Recording happens before the command is known; for example "demo --seq 2" records --seq
        // here and is rejected after the loop.
        switch (optionInfo->second.scope) {
        case OptionScope::Global:
            break;
        case OptionScope::Request:
            parsed.requestOptionsUsed.append(name);
            break;
        case OptionScope::Check:
            parsed.checkOptionsUsed.append(name);
            break;
        case OptionScope::RequestOrCheck:
            if (!checkCommand)
                parsed.requestOptionsUsed.append(name);
            break;
        }
        // apply writes into parsed directly, so on an error the fields set earlier stay set in the
        // returned result.
        const QString error = optionInfo->second.apply(parsed, value);
        if (!error.isEmpty()) {
            result.error = error;
            return result;
        }
    }

    // --version wins over everything else, including a missing or unknown command and any
    // unfitting options.
    if (parsed.version)
        return result;
    // Help needs no command, and the positional and option checks below are skipped, so extra or
    // unknown words are ignored here.
    if (parsed.help) {
        // `corvane request --help`: the help of that command.
        if (!positional.isEmpty() && kCommands.contains(positional.first()))
            parsed.command = positional.first();
        return result;
    }
    if (positional.isEmpty()) {
        result.error = QStringLiteral("no command given");
        return result;
    }
    // takeFirst removes the command, so positional and commandArguments then hold only the
    // command's own arguments.
    parsed.command = positional.takeFirst();
    parsed.commandArguments = positional;
    if (!kCommands.contains(parsed.command)) {
        result.error = QStringLiteral("unknown command \"%1\"").arg(parsed.command);
        return result;
    }
    // Check options are tested first, so "request --probe" is reported as an option of check.
    if (parsed.command != QLatin1String("check") && !parsed.checkOptionsUsed.isEmpty()) {
        result.error = QStringLiteral("%1 is an option of check, not of %2")
                           .arg(parsed.checkOptionsUsed.first(), parsed.command);
        return result;
    }
    if (parsed.command == QLatin1String("request")) {
        // Only the count is checked here; runRequestCommand checks whether the word names a known
        // operation.
        if (positional.size() != 1) {
            result.error = positional.isEmpty()
                               ? QStringLiteral("request wants an operation (see corvane operations)")
                               : QStringLiteral("request takes one operation, not \"%1\"")
                                     .arg(positional.join(QLatin1Char(' ')));
        }
        return result;
    }
    // check, demo and operations take no positionals; the error names the first extra one.
    if (!positional.isEmpty()) {
        result.error =
            QStringLiteral("%1 takes no arguments, not \"%2\"").arg(parsed.command, positional.first());
        return result;
    }
    // Under check, --trace was not recorded and --json became a switch, so those pass; any other
    // request option, such as --seq, fails.
    if (!parsed.requestOptionsUsed.isEmpty()) {
        result.error = QStringLiteral("%1 is an option of request, not of %2")
                           .arg(parsed.requestOptionsUsed.first(), parsed.command);
        return result;
    }
    return result;
}

// Starts from an empty object when --json was not given; *error is written only on failure and
// *request only on success.
bool buildRequestObject(const CliArguments &arguments, QJsonObject *request, QString *error)
{
    QJsonObject object;
    if (arguments.jsonSet) {
        QJsonParseError parseError;
        // The offset in the message counts into this UTF-8 encoding of the --json text.
        const QJsonDocument document = QJsonDocument::fromJson(arguments.json.toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            *error = QStringLiteral("--json is not valid JSON: %1 at offset %2")
                         .arg(parseError.errorString())
                         .arg(parseError.offset);
            return false;
        }
        if (!document.isObject()) {
            *error = QStringLiteral("--json wants a JSON object ({...})");
            return false;
        }
        object = document.object();
    }
    // Inserted as a JSON string and replacing any "accountIndex" from --json: --json
    // '{"accountIndex":2}' --account 1 gives "1".
    if (arguments.accountSet)
        object.insert(QStringLiteral("accountIndex"), arguments.account);
    // Fields come last, so a --field accountIndex=... overrides --account; for a repeated name the
    // last one wins, and every value is a string.
    for (const auto &field : arguments.fields)
        object.insert(field.first, field.second);
    *request = object;
    return true;
}

QString usageText()
{
    return QStringLiteral(
        "Usage: corvane [GLOBAL OPTIONS] COMMAND ...\n"
        "Loads the CorVane plug-in and sends call-services requests through it.\n"
        "\n"
        "Commands:\n"
        "  request OPERATION [--account N] [--field NAME=VALUE]... [--json OBJECT]\n"
        "          [--seq N] [--cancel-after MS] [--wait SECONDS] [--pretty] [--fail] [--trace]\n"
        "                        send one request and print its response record\n"
        "  check [--json] [--probe] [--trace]\n"
        "                        check the settings and device files; send nothing\n"
        "                        unless --probe asks for one get-call-logs request\n"
        "  operations            list the operations and their request keys\n"
        "  demo                  run every operation against a simulator started here\n"
        "\n"
        "Global options:\n"
        "  --config FILE         settings file, key=value lines (default: $CORVANE_CONFIG)\n"
        "  --setting KEY=VALUE   set one configuration key, after the file (repeatable)\n"
        "  --root DIR            root of the device's fixed files (default: $CORVANE_ROOT,\n"
        "                        else the built or installed device tree)\n"
        "  --log-level N         3 errors (default), 4 warnings, 7 debug lines\n"
        "  --plugin PATH         the plug-in library (default: the built or installed one)\n"
        "  --help, --version     (corvane COMMAND --help: the help of one command)\n"
        "\n"
        "Exit status: 0 the server answered (check: the plug-in can send requests);\n"
        "1 refused by the plug-in before sending; 2 usage, settings or plug-in error\n"
        "(check: a blocker); 3 no response in time; 4 with --fail, an HTTP code other\n"
        "than 200; 5 no HTTP answer; 6 time-out; 7 TLS failure.\n");
}

// Empty for demo, operations and any other text; only request and check have their own help.
QString commandUsageText(const QString &command)
{
    if (command == QLatin1String("request")) {
        return QStringLiteral(
            "Usage: corvane [GLOBAL OPTIONS] request OPERATION [OPTIONS]\n"
            "Sends one request through the plug-in and prints its response record as one JSON\n"
            "line: {\"seq\",\"code\",\"body\",\"kind\",\"valid\"}. `corvane operations` lists the\n"
            "operations. After a failed exchange one hint line on standard error says what to\n"
            "check.\n"
            "\n"
            "Options:\n"
            "  --account N           \"accountIndex\" of the request (text)\n"
            "  --field NAME=VALUE    add a string member to the request object (repeatable)\n"
            "  --json OBJECT         the request object; --account and --field apply on top\n"
            "  --seq N               sequence number (default 1)\n"
            "  --cancel-after MS     cancel the request after MS milliseconds\n"
            "  --wait SECONDS        how long to wait (default: PrivacyNetworkExpiredTime + 5)\n"
            "  --pretty              print the response for a person instead of one JSON line\n"
            "  --fail                exit with 4 when the server's code is not 200\n"
            "  --trace               show each exchange on standard error: method, URL,\n"
            "                        request headers (Authorization redacted), status, time\n"
            "                        to the first byte and in total, redirect hops\n"
            "\n"
            "A member that the operation's path needs ({name} in its \"url\" in the request\n"
            "configuration) must be given; otherwise nothing is sent and the exit status is 2.\n"
            "\n"
            "Exit status: 0 the server answered, whatever its code (see --fail), or the\n"
            "cancel asked for took effect; 1 refused by the plug-in before sending (valid\n"
            "false, or its own code 500 with nothing sent); 2 usage, settings or plug-in\n"
            "error; 3 no response within --wait; 4 with --fail, an HTTP code other than\n"
            "200; 5 no HTTP answer (code 0); 6 time-out (code 4); 7 TLS failure (code 0).\n");
    }
    if (command == QLatin1String("check")) {
        return QStringLiteral(
            "Usage: corvane [GLOBAL OPTIONS] check [--json] [--probe] [--trace]\n"
            "Reports what the plug-in makes of the settings and the device files: the server\n"
            "URL, each account's authorization method and whether its credentials are\n"
            "complete, the request configuration, the trust store, the device certificate\n"
            "and key, the User-Agent. Every blocker names the setting or file to fix.\n"
            "\n"
            "Options:\n"
            "  --json                the same as one JSON object\n"
            "  --probe               also send one get-call-logs request and report its\n"
            "                        outcome and time (nothing is sent otherwise)\n"
            "  --trace               with --probe: show the exchange on standard error\n"
            "\n"
            "Exit status: 0 the plug-in can send requests (and the probe got code 200);\n"
            "2 otherwise.\n");
    }
    return QString();
}
