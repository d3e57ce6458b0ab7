#pragma once

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

using KeyValueList = QList<QPair<QString, QString>>;

// The parsed command line of corvane. Options may stand before or after the command.
struct CliArguments
{
    // Global options.
    QString configFile; // --config; empty: none
    bool configFileSet = false;
    KeyValueList settings; // --setting KEY=VALUE, in the order given
    QString root;          // --root
    int logLevel = 3;      // --log-level
    QString pluginPath;    // --plugin
    bool help = false;
    bool version = false;

    // The command and its arguments.
    QString command; // "request", "demo", "operations"; empty with --help
    QStringList commandArguments;

    // Options of `request`.
    QString account; // --account: the text for "accountIndex"
    bool accountSet = false;
    KeyValueList fields; // --field NAME=VALUE
    QString json;        // --json
    bool jsonSet = false;
    quint32 seq = 1;
    int cancelAfterMs = -1;  // none
    double waitSeconds = -1; // default from the settings
    bool pretty = false;
    bool fail = false;              // --fail: exit status 4 when the response's code is not 200
    bool trace = false;             // --trace: each exchange on standard error
    QStringList requestOptionsUsed; // to refuse them with other commands

    // Options of `check`.
    bool checkJson = false; // --json (without a value)
    bool probe = false;     // --probe
    QStringList checkOptionsUsed;
};

struct CliParseResult
{
    CliArguments arguments;
    QString error; // empty when the command line is usable
};

// `arguments` without the program name.
CliParseResult parseCli(const QStringList &arguments);

// The request object of `request`: --json (an object), then --account, then --field.
// False with *error when --json is not a JSON object.
bool buildRequestObject(const CliArguments &arguments, QJsonObject *request, QString *error);

QString usageText();
// The help of one command; empty when the command has none of its own.
QString commandUsageText(const QString &command);
