/*
 * Runs the end-to-end demo. run() first checks that the step plan names only known operations and
 * covers every operation in the table. It then writes fresh credentials into a private temporary
 * folder, starts the simulator and writes the plug-in settings for the simulator's port. Next it
 * starts the plug-in host and runs each step in order through runStep, which builds the request
 * with the step's prepare function and judges the answer with its check function. One Findings
 * value carries what earlier steps learn, such as a message or call id, to later steps, so the
 * order of the plan matters.
 */
#include "demorun.h"

#include "errorreport.h"
#include "exitcodes.h"
#include "hostsetup.h"
#include "installlayout.h"
#include "operations.h"
#include "pluginhost.h"
#include "simulatorprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTextStream>

namespace {

const QString kUser = QStringLiteral("demo");
const QString kSipName = QStringLiteral("demo-sip");
const QString kContactName = QStringLiteral("Demo Contact");
const QString kContactNumber = QStringLiteral("5550142");
// Each exchange waits up to 15 seconds for an answer before its step is reported as not answered
// in time.
const int kStepWaitMs = 15000;

// Takes 16 bytes from the system generator and hex-encodes them to 32 characters. The secret
// therefore holds no ':' or newline that could break the colon-separated lines of the users file.
QString randomSecret()
{
    QByteArray bytes(16, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(bytes.toHex());
}

// For example, entries(3, "contacts") gives "3 contacts".
QString entries(int n, const QString &what)
{
    return QStringLiteral("%1 %2").arg(n).arg(what);
}

} // namespace

DemoRun::DemoRun(const CliArguments &arguments) : m_arguments(arguments) {}

// Permissions are narrowed to owner read and write before any content is written, so the secrets
// go only into an owner-only file. A failed open, permission change or short write reports the
// path together with QFile's error text.
bool DemoRun::writePrivateFile(const QString &path, const QByteArray &content, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(content) != content.size()) {
        *error = QStringLiteral("cannot write \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// Both passwords are generated here and writeSettingsFile reuses them, so this must run first. The
// file gets a "user demo:<password>" line and a "sip demo:demo-sip:<sip password>" line.
bool DemoRun::writeUsersFile(QString *error)
{
    m_password = randomSecret();
    m_sipPassword = randomSecret();
    m_usersPath = m_dir.filePath(QStringLiteral("users"));
    const QString users =
        QStringLiteral("user %1:%2\nsip %1:%3:%4\n").arg(kUser, m_password, kSipName, m_sipPassword);
    return writePrivateFile(m_usersPath, users.toUtf8(), error);
}

// Needs the port of the running simulator, so it can only be called after the simulator has
// started. It gives account 1 the same user and passwords that the users file holds.
bool DemoRun::writeSettingsFile(int port, QString *error)
{
    m_settingsPath = m_dir.filePath(QStringLiteral("corvane.conf"));
    // The device's default scheme: the SIP credentials (method 0).
    const QString settings = QStringLiteral("CvOvqEnable=1\n"
                                            "PlatformMode=2\n"
                                            "CvOvqServerAddress=127.0.0.1\n"
                                            "CvOvqServerPort=%1\n"
                                            "CvOvqServerType=0\n"
                                            "PrivacyNetworkExpiredTime=10\n"
                                            "Account1OvqAuthMethod=0\n"
                                            "Account1OvqUser=%2\n"
                                            "Account1OvqPwd=%3\n"
                                            "SIPGroup1AuthenticationName=%4\n"
                                            "SIPGroup1AuthenticationPassword=%5\n")
                                 .arg(port)
                                 .arg(kUser, m_password, kSipName, m_sipPassword);
    return writePrivateFile(m_settingsPath, settings.toUtf8(), error);
}

// Builds the ordered plan. Each entry pairs an operation name with a prepare function that fills
// request fields and a check function that sets ok and returns a short text. none adds nothing to
// the request, and field makes a preparer that adds one fixed field.
QList<DemoRun::Step> DemoRun::steps()
{
    const auto none = [](const Findings &, QJsonObject &) {};
    const auto field = [](const QString &name, const QString &value) {
        return [name, value](const Findings &, QJsonObject &request) { request.insert(name, value); };
    };
    const auto contactFields = [](const Findings &, QJsonObject &request) {
        request.insert(QStringLiteral("name"), kContactName);
        request.insert(QStringLiteral("number"), kContactNumber);
    };
    const auto messageId = [](const Findings &found, QJsonObject &request) {
        request.insert(QStringLiteral("id"), found.messageId);
    };
    const auto callId = [](const Findings &found, QJsonObject &request) {
        request.insert(QStringLiteral("id"), found.callId);
    };
    // ok requires both the named root and at least one entry, and the text is the entry count, for
    // example "12 entries".
    const auto directory = [](const QString &root) {
        return [root](const XmlFacts &facts, Findings &, bool *ok) {
            *ok = facts.root() == root && facts.count(QStringLiteral("entry")) > 0;
            return entries(facts.count(QStringLiteral("entry")), QStringLiteral("entries"));
        };
    };
    // The count comes from the first "count" element. toInt gives 0 for missing or non-numeric
    // text, so either case fails the check.
    const auto result = [](const QString &what) {
        return [what](const XmlFacts &facts, Findings &, bool *ok) {
            const int count = facts.first(QStringLiteral("count")).toInt();
            *ok = facts.root() == QLatin1String("Result") && count > 0;
            return QStringLiteral("%1 %2").arg(count).arg(what);
        };
    };
    // For example, "2 new, 5 old", built from the first newMessages and oldMessages elements.
    const auto summary = [](const XmlFacts &facts) {
        return QStringLiteral("%1 new, %2 old")
            .arg(facts.first(QStringLiteral("newMessages")), facts.first(QStringLiteral("oldMessages")));
    };
    // ok holds only when the answer's id equals the call id that get-calls found and its state
    // equals the expected one.
    const auto callState = [](const QString &expected) {
        return [expected](const XmlFacts &facts, Findings &found, bool *ok) {
            const QString state = facts.first(QStringLiteral("state"));
            *ok = facts.first(QStringLiteral("id")) == found.callId && state == expected;
            return QStringLiteral("%1 %2").arg(found.callId, state);
        };
    };
    // Requires only the CallLogs root; each caller adds its own condition on the entry counts.
    const auto logs = [](const XmlFacts &facts, bool *ok) {
        *ok = facts.root() == QLatin1String("CallLogs");
        return QStringLiteral("%1 placed, %2 received, %3 missed")
            .arg(facts.count(QStringLiteral("placed/entry")))
            .arg(facts.count(QStringLiteral("received/entry")))
            .arg(facts.count(QStringLiteral("missed/entry")));
    };

    // The call-log steps depend on one another. The first get-call-logs must see missed entries,
    // delete-call-logs removes the missed type, and the second get-call-logs expects entries but
    // none missed.
    return {
        {QStringLiteral("get-call-logs"), none,
         [logs](const XmlFacts &facts, Findings &, bool *ok) {
             const QString text = logs(facts, ok);
             *ok = *ok && facts.count(QStringLiteral("missed/entry")) > 0;
             return text;
         }},
        {QStringLiteral("delete-call-logs"), field(QStringLiteral("type"), QStringLiteral("missed")),
         result(QStringLiteral("missed calls deleted"))},
        {QStringLiteral("get-call-logs"), none,
         [logs](const XmlFacts &facts, Findings &, bool *ok) {
             const QString text = logs(facts, ok);
             *ok = *ok && facts.count(QStringLiteral("entry")) > 0 &&
                   facts.count(QStringLiteral("missed/entry")) == 0;
             return text;
         }},
        {QStringLiteral("get-personal"), none,
         [](const XmlFacts &facts, Findings &found, bool *ok) {
             // Records the contact count so the second get-personal can require exactly one more
             // after add-personal.
             found.contacts = facts.count(QStringLiteral("entry"));
             *ok = facts.root() == QLatin1String("Personal");
             return entries(found.contacts, QStringLiteral("contacts"));
         }},
        {QStringLiteral("add-personal"), contactFields,
         [](const XmlFacts &facts, Findings &, bool *ok) {
             *ok = facts.first(QStringLiteral("entry/name")) == kContactName &&
                   facts.first(QStringLiteral("entry/number")) == kContactNumber;
             return QStringLiteral("added %1, %2").arg(kContactName, kContactNumber);
         }},
        {QStringLiteral("get-personal"), none,
         [](const XmlFacts &facts, Findings &found, bool *ok) {
             const int contacts = facts.count(QStringLiteral("entry"));
             *ok = contacts == found.contacts + 1 &&
                   facts.texts(QStringLiteral("entry/name")).contains(kContactName);
             return QStringLiteral("%1 contacts, %2 among them").arg(contacts).arg(kContactName);
         }},
        {QStringLiteral("delete-personal"), contactFields, result(QStringLiteral("contact deleted"))},
        {QStringLiteral("get-enterprise"), none, directory(QStringLiteral("Enterprise"))},
        {QStringLiteral("get-group-common"), none, directory(QStringLiteral("GroupCommon"))},
        {QStringLiteral("get-custom"), none, directory(QStringLiteral("CustomContact"))},
        {QStringLiteral("message-summary"), none,
         [summary](const XmlFacts &facts, Findings &found, bool *ok) {
             // ok is toInt's conversion flag, so a missing or non-numeric count fails the step.
             // The value is kept for the later message-summary check.
             found.newMessages = facts.first(QStringLiteral("newMessages")).toInt(ok);
             return summary(facts);
         }},
        {QStringLiteral("get-messages"), none,
         [](const XmlFacts &facts, Findings &found, bool *ok) {
             const QStringList ids = facts.texts(QStringLiteral("message/id"));
             const QStringList read = facts.texts(QStringLiteral("message/read"));
             // When no message reads "false", indexOf gives -1 and value(-1) gives an empty
             // string. That fails this step and leaves the later message steps with an empty id.
             found.messageId = ids.value(read.indexOf(QStringLiteral("false")));
             *ok = !found.messageId.isEmpty();
             return QStringLiteral("%1 messages, %2 unread")
                 .arg(ids.size())
                 .arg(read.count(QStringLiteral("false")));
         }},
        {QStringLiteral("mark-read"), messageId,
         [](const XmlFacts &facts, Findings &found, bool *ok) {
             *ok = facts.first(QStringLiteral("operation")) == QLatin1String("markAsRead");
             return QStringLiteral("%1 marked read").arg(found.messageId);
         }},
        {QStringLiteral("message-summary"), none,
         [summary](const XmlFacts &facts, Findings &found, bool *ok) {
             *ok = facts.first(QStringLiteral("newMessages")).toInt() == found.newMessages - 1;
             return summary(facts);
         }},
        {QStringLiteral("mark-unread"), none,
         [](const XmlFacts &facts, Findings &, bool *ok) {
             *ok = facts.first(QStringLiteral("operation")) == QLatin1String("markAllAsUnread");
             return QStringLiteral("all unread, %1 changed").arg(facts.first(QStringLiteral("count")));
         }},
        {QStringLiteral("delete-messages"), messageId,
         [](const XmlFacts &facts, Findings &found, bool *ok) {
             *ok = facts.first(QStringLiteral("count")) == QLatin1String("1");
             return QStringLiteral("%1 deleted").arg(found.messageId);
         }},
        {QStringLiteral("get-messages"), none,
         [](const XmlFacts &facts, Findings &found, bool *ok) {
             const QStringList ids = facts.texts(QStringLiteral("message/id"));
             *ok = facts.root() == QLatin1String("VoiceMessages") && !ids.contains(found.messageId);
             return QStringLiteral("%1 messages left").arg(ids.size());
         }},
        {QStringLiteral("get-calls"), none,
         [](const XmlFacts &facts, Findings &found, bool *ok) {
             const QStringList ids = facts.texts(QStringLiteral("call/id"));
             const QStringList states = facts.texts(QStringLiteral("call/state"));
             // Takes the first call in the "active" state, with the same empty-id result when none
             // is active. states.value(i) gives an empty state if there are fewer states than ids.
             found.callId = ids.value(states.indexOf(QStringLiteral("active")));
             *ok = !found.callId.isEmpty();
             QStringList parts;
             for (int i = 0; i < ids.size(); ++i)
                 parts.append(QStringLiteral("%1 %2").arg(ids.at(i), states.value(i)));
             return parts.join(QStringLiteral(", "));
         }},
        {QStringLiteral("park-call"), callId, callState(QStringLiteral("parked"))},
        {QStringLiteral("retrieve-call"), callId, callState(QStringLiteral("active"))},
    };
}

// Every request starts with accountIndex "1" before prepare adds its fields. The status becomes
// "none" when the exchange was not answered or timed out, "refused" when the response is not
// valid, and the HTTP code otherwise. Only code 200 runs the check; any other code leaves ok false
// and shows the answer's summary element.
DemoRun::Outcome DemoRun::runStep(PluginHost &host, const Step &step, quint32 seq, Findings &findings,
                                  qint64 *elapsedUs)
{
    Outcome outcome;
    const OperationInfo *operation = findOperation(step.operation);
    if (!operation) {
        outcome.status = QStringLiteral("none");
        outcome.what = QStringLiteral("no such operation");
        return outcome;
    }
    QJsonObject request{{QStringLiteral("accountIndex"), QStringLiteral("1")}};
    step.prepare(findings, request);
    const PluginHost::Exchange exchange =
        host.exchange(operation->requestKey(), request, seq, -1, kStepWaitMs);
    *elapsedUs = exchange.elapsedUs;
    if (exchange.kind != PluginHost::Exchange::Kind::Answered) {
        outcome.status = QStringLiteral("none");
        outcome.what = exchange.kind == PluginHost::Exchange::Kind::TimedOut
                           ? QStringLiteral("no response in time")
                           : QStringLiteral("not served by the plug-in");
    } else if (!exchange.response.valid) {
        outcome.status = QStringLiteral("refused");
        outcome.what = QStringLiteral("refused before sending");
    } else {
        const XmlFacts facts(exchange.response.body);
        outcome.status = QString::number(exchange.response.code);
        if (exchange.response.code == 200)
            outcome.what = step.check(facts, findings, &outcome.ok);
        else
            outcome.what = facts.first(QStringLiteral("summary"));
    }
    return outcome;
}

int DemoRun::run()
{
    QTextStream out(stdout);
    QString error;
    const QList<Step> plan = steps();
    QSet<QString> planned;
    // The whole plan is validated before anything is started, so a bad plan costs no process
    // launch.
    for (const Step &step : plan) {
        if (!findOperation(step.operation)) {
            reportError(QStringLiteral("the demo names an unknown operation \"%1\"").arg(step.operation));
            return ExitUsage;
        }
        planned.insert(step.operation);
    }
    // The closing line claims every operation of the plug-in's table was run.
    for (const OperationInfo &operation : operationTable()) {
        if (!planned.contains(operation.name)) {
            reportError(QStringLiteral("the demo has no step for the operation \"%1\"").arg(operation.name));
            return ExitUsage;
        }
    }
    // The temporary folder is created with the object; if that failed, the demo stops before
    // writing any files.
    if (!m_dir.isValid()) {
        reportError(QStringLiteral("cannot make a temporary folder: %1").arg(m_dir.errorString()));
        return ExitUsage;
    }
    if (!writeUsersFile(&error)) {
        reportError(error);
        return ExitUsage;
    }
    SimulatorProcess simulator;
    const QStringList simArguments{QStringLiteral("--port"),       QStringLiteral("0"),
                                   QStringLiteral("--bind"),       QStringLiteral("127.0.0.1"),
                                   QStringLiteral("--users"),      m_usersPath,
                                   QStringLiteral("--stdin-watch")};
    // The simulator's log is forwarded only when the log level is above 6 and discarded otherwise.
    if (!simulator.start(InstallLayout::simulatorPath(), simArguments,
                         m_arguments.logLevel > 6 ? SimulatorProcess::LogMode::Forward
                                                  : SimulatorProcess::LogMode::Discard,
                         10000, &error)) {
        reportError(error);
        return ExitUsage;
    }
    if (!writeSettingsFile(simulator.port(), &error)) {
        reportError(error);
        return ExitUsage;
    }

    HostOptions options = hostOptions(m_arguments);
    // Points the host at the generated settings instead of the configuration file named in the
    // options.
    options.configFile = m_settingsPath;
    PluginHost host;
    if (!startHost(host, options, &error)) {
        reportError(error);
        return ExitUsage;
    }

    out << QStringLiteral("corvane demo: simulator at %1, user \"%2\" (SIP credentials)\n")
               .arg(simulator.url(), kUser);
    out << QStringLiteral("plug-in %1\n\n").arg(options.pluginPath);
    // Negative widths left-align and positive ones right-align. The rows below use the same widths
    // so the columns line up.
    out << QStringLiteral("%1  %2  %3  %4  %5\n")
               .arg(QStringLiteral("#"), 2)
               .arg(QStringLiteral("operation"), -16)
               .arg(QStringLiteral("status"), -9)
               .arg(QStringLiteral("what came back"), -40)
               .arg(QStringLiteral("time"), 9);
    out.flush();

    QElapsedTimer total;
    total.start();
    Findings findings;
    int failures = 0;
    quint32 seq = 0;
    for (const Step &step : plan) {
        qint64 elapsedUs = 0;
        // seq is incremented before the call, so both the request sequence and the row number
        // start at 1.
        const Outcome outcome = runStep(host, step, ++seq, findings, &elapsedUs);
        if (!outcome.ok)
            ++failures;
        out << QStringLiteral("%1  %2  %3  %4  %5\n")
                   .arg(seq, 2)
                   .arg(step.operation, -16)
                   .arg(outcome.status + (outcome.ok ? QStringLiteral(" ok") : QStringLiteral(" FAIL")), -9)
                   .arg(outcome.what.left(40), -40)
                   .arg(QStringLiteral("%1 ms").arg(elapsedUs / 1000.0, 0, 'f', 1), 9);
        out.flush();
    }

    out << QLatin1Char('\n');
    // Returns ExitAnswered only when every step set ok and ExitRefused otherwise; setup failures
    // have already returned ExitUsage.
    if (failures == 0) {
        out << QStringLiteral("all %1 operations answered as expected (%2 steps, %3 ms)\n")
                   .arg(operationTable().size())
                   .arg(plan.size())
                   .arg(total.elapsed());
        return ExitAnswered;
    }
    out << QStringLiteral("%1 of %2 steps went wrong\n").arg(failures).arg(plan.size());
    return ExitRefused;
}
