#include "cliarguments.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <functional>
#include <limits>
#include <map>

namespace {

const QStringList kCommands{QStringLiteral("request"), QStringLiteral("demo"), QStringLiteral("operations")};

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
    bool requestOnly;
    std::function<QString(CliArguments &, const QString &)> apply; // returns an error text
};

const std::map<QString, OptionSpec> &optionSpecs()
{
    static const std::map<QString, OptionSpec> specs{
        {QStringLiteral("--config"),
         {true, false,
          [](CliArguments &a, const QString &v) {
              a.configFile = v;
              a.configFileSet = true;
              return QString();
          }}},
        {QStringLiteral("--setting"),
         {true, false,
          [](CliArguments &a, const QString &v) {
              QPair<QString, QString> pair;
              if (!splitKeyValue(v, &pair))
                  return QStringLiteral("--setting wants KEY=VALUE, not \"%1\"").arg(v);
              a.settings.append(pair);
              return QString();
          }}},
        {QStringLiteral("--root"),
         {true, false,
          [](CliArguments &a, const QString &v) {
              if (v.isEmpty())
                  return QStringLiteral("--root wants a folder");
              a.root = v;
              return QString();
          }}},
        {QStringLiteral("--log-level"),
         {true, false,
          [](CliArguments &a, const QString &v) {
              bool ok = false;
              const int level = v.toInt(&ok);
              if (!ok || level < 0 || level > 100)
                  return QStringLiteral("--log-level wants a number from 0 to 100, not \"%1\"").arg(v);
              a.logLevel = level;
              return QString();
          }}},
        {QStringLiteral("--plugin"),
         {true, false,
          [](CliArguments &a, const QString &v) {
              if (v.isEmpty())
                  return QStringLiteral("--plugin wants the path of the plug-in library");
              a.pluginPath = v;
              return QString();
          }}},
        {QStringLiteral("--account"),
         {true, true,
          [](CliArguments &a, const QString &v) {
              a.account = v;
              a.accountSet = true;
              return QString();
          }}},
        {QStringLiteral("--field"),
         {true, true,
          [](CliArguments &a, const QString &v) {
              QPair<QString, QString> pair;
              if (!splitKeyValue(v, &pair))
                  return QStringLiteral("--field wants NAME=VALUE, not \"%1\"").arg(v);
              a.fields.append(pair);
              return QString();
          }}},
        {QStringLiteral("--json"),
         {true, true,
          [](CliArguments &a, const QString &v) {
              a.json = v;
              a.jsonSet = true;
              return QString();
          }}},
        {QStringLiteral("--seq"),
         {true, true,
          [](CliArguments &a, const QString &v) {
              bool ok = false;
              const qulonglong seq = v.toULongLong(&ok);
              if (!ok || seq > std::numeric_limits<quint32>::max())
                  return QStringLiteral("--seq wants a number from 0 to 4294967295, not \"%1\"").arg(v);
              a.seq = static_cast<quint32>(seq);
              return QString();
          }}},
        {QStringLiteral("--cancel-after"),
         {true, true,
          [](CliArguments &a, const QString &v) {
              bool ok = false;
              const int ms = v.toInt(&ok);
              if (!ok || ms < 0)
                  return QStringLiteral("--cancel-after wants milliseconds (0 or more), not \"%1\"").arg(v);
              a.cancelAfterMs = ms;
              return QString();
          }}},
        {QStringLiteral("--wait"),
         {true, true,
          [](CliArguments &a, const QString &v) {
              bool ok = false;
              const double seconds = v.toDouble(&ok);
              if (!ok || !(seconds > 0) || seconds > 86400)
                  return QStringLiteral("--wait wants seconds (more than 0, at most 86400), not \"%1\"")
                      .arg(v);
              a.waitSeconds = seconds;
              return QString();
          }}},
        {QStringLiteral("--pretty"),
         {false, true,
          [](CliArguments &a, const QString &) {
              a.pretty = true;
              return QString();
          }}},
        {QStringLiteral("--help"),
         {false, false,
          [](CliArguments &a, const QString &) {
              a.help = true;
              return QString();
          }}},
        {QStringLiteral("--version"),
         {false, false,
          [](CliArguments &a, const QString &) {
              a.version = true;
              return QString();
          }}},
    };
    return specs;
}

} // namespace

CliParseResult parseCli(const QStringList &arguments)
{
    CliParseResult result;
    CliArguments &parsed = result.arguments;
    QStringList positional;
    bool optionsEnded = false;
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
        QString name = argument == QLatin1String("-h") ? QStringLiteral("--help") : argument;
        QString value;
        bool inlineValue = false;
        const int equals = name.indexOf(QLatin1Char('='));
        if (name.startsWith(QLatin1String("--")) && equals > 2) {
            value = name.mid(equals + 1);
            name = name.left(equals);
            inlineValue = true;
        }
        const auto optionInfo = optionSpecs().find(name);
        if (optionInfo == optionSpecs().end()) {
            result.error = QStringLiteral("unknown option \"%1\"").arg(name);
            return result;
        }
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
        if (optionInfo->second.requestOnly)
            parsed.requestOptionsUsed.append(name);
        const QString error = optionInfo->second.apply(parsed, value);
        if (!error.isEmpty()) {
            result.error = error;
            return result;
        }
    }

    if (parsed.help || parsed.version)
        return result;
    if (positional.isEmpty()) {
        result.error = QStringLiteral("no command given");
        return result;
    }
    parsed.command = positional.takeFirst();
    parsed.commandArguments = positional;
    if (!kCommands.contains(parsed.command)) {
        result.error = QStringLiteral("unknown command \"%1\"").arg(parsed.command);
        return result;
    }
    if (parsed.command == QLatin1String("request")) {
        if (positional.size() != 1) {
            result.error = positional.isEmpty()
                               ? QStringLiteral("request wants an operation (see corvane operations)")
                               : QStringLiteral("request takes one operation, not \"%1\"")
                                     .arg(positional.join(QLatin1Char(' ')));
        }
        return result;
    }
    if (!positional.isEmpty()) {
        result.error =
            QStringLiteral("%1 takes no arguments, not \"%2\"").arg(parsed.command, positional.first());
        return result;
    }
    if (!parsed.requestOptionsUsed.isEmpty()) {
        result.error = QStringLiteral("%1 is an option of request, not of %2")
                           .arg(parsed.requestOptionsUsed.first(), parsed.command);
        return result;
    }
    return result;
}

bool buildRequestObject(const CliArguments &arguments, QJsonObject *request, QString *error)
{
    QJsonObject object;
    if (arguments.jsonSet) {
        QJsonParseError parseError;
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
    if (arguments.accountSet)
        object.insert(QStringLiteral("accountIndex"), arguments.account);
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
        "          [--seq N] [--cancel-after MS] [--wait SECONDS] [--pretty]\n"
        "                        send one request and print its response record\n"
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
        "  --help, --version\n"
        "\n"
        "Request options:\n"
        "  --account N           \"accountIndex\" of the request (text)\n"
        "  --field NAME=VALUE    add a string member to the request object (repeatable)\n"
        "  --json OBJECT         the request object; --account and --field apply on top\n"
        "  --seq N               sequence number (default 1)\n"
        "  --cancel-after MS     cancel the request after MS milliseconds\n"
        "  --wait SECONDS        how long to wait (default: PrivacyNetworkExpiredTime + 5)\n"
        "  --pretty              print the response for a person instead of one JSON line\n"
        "\n"
        "Exit status: 0 a response arrived; 1 refused before sending; 2 usage, settings or\n"
        "plug-in error; 3 no response in time.\n");
}
