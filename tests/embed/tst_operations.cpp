/*
 * Checks the operation table against the request configuration shipped with the device. It
 * requires every configured request to appear as exactly one form of one operation, with each
 * form's method, path and member list matching its config entry, and every operation name and
 * (event, operation) pair to be distinct. It also checks the two lookups, by operation name and by
 * request name. shippedConfig rereads the file on each call, and placeholders pulls the {name}
 * members out of an entry. The data function turns every form in operationTable into one row of
 * formsFollowShippedConfig.
 */
#include "operations.h"

#include "devicepaths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

// The request configuration the device ships.
QJsonObject shippedConfig()
{
    // The path joins the compile-time CORVANE_SOURCE_DIR, "/device" and the config's device path.
    // If the open fails the result is an empty object, so everyShippedEntryOnce fails its size
    // check with 0 instead of crashing.
    QFile file(QStringLiteral(CORVANE_SOURCE_DIR "/device") + QLatin1String(DevicePaths::kRequestConfig));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Malformed JSON gives a null document whose object() is empty, so it fails the same way as a
    // missing file.
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The members an entry's path and query name, less the ones the plug-in fills in.
QStringList placeholders(const QJsonObject &entry)
{
    // Matches braces that contain no other brace, and capture 1 is the name. For
    // "/user/{userid}/calls/{id}" it finds userid and id, and userid is then dropped, leaving
    // ["id"].
    static const QRegularExpression placeholder(QStringLiteral("\\{([^{}]+)\\}"));
    // Only the url and the query values are searched. Query keys and the body are never scanned.
    QString text = entry.value(QStringLiteral("url")).toString();
    const QJsonObject query = entry.value(QStringLiteral("query")).toObject();
    for (auto it = query.begin(); it != query.end(); ++it)
        text += it.value().toString();
    QStringList members;
    auto matches = placeholder.globalMatch(text);
    while (matches.hasNext()) {
        const QString member = matches.next().captured(1);
        // A name that occurs in both the path and the query is listed once.
        if (member != QLatin1String("userid") && member != QLatin1String("version") &&
            !members.contains(member))
            members.append(member);
    }
    // Sorted so the callers can compare against sorted member lists regardless of the order in the
    // text.
    members.sort();
    return members;
}

} // namespace

class OperationsTest : public QObject
{
    Q_OBJECT

private slots:
    void everyShippedEntryOnce();
    void formsFollowShippedConfig_data();
    void formsFollowShippedConfig();
    void namesAndKeysAreDistinct();
    void lookups();
};

void OperationsTest::everyShippedEntryOnce()
{
    const QJsonObject config = shippedConfig();
    QCOMPARE(config.size(), 18);
    QStringList inTable;
    for (const OperationInfo &info : operationTable()) {
        // The operation's name is the failure message, so an operation without forms is named in
        // the output.
        QVERIFY2(!info.forms.isEmpty(), qPrintable(info.name));
        for (const RequestForm &form : info.forms)
            inTable.append(form.requestName);
    }
    QCOMPARE(operationTable().size(), 16);
    // The set collapses duplicates, so equal sizes mean no request name is used by two forms.
    QCOMPARE(inTable.size(), QSet<QString>(inTable.begin(), inTable.end()).size());
    QStringList shipped = config.keys();
    shipped.sort();
    inTable.sort();
    // Sorted equality means the table covers every shipped key and nothing beyond them.
    QCOMPARE(inTable, shipped);
}

void OperationsTest::formsFollowShippedConfig_data()
{
    QTest::addColumn<QString>("requestName");
    // One row per form, named after its request name, so a mismatch reports the request that
    // failed.
    for (const OperationInfo &info : operationTable()) {
        for (const RequestForm &form : info.forms)
            QTest::addRow("%s", qPrintable(form.requestName)) << form.requestName;
    }
}

void OperationsTest::formsFollowShippedConfig()
{
    QFETCH(QString, requestName);
    const RequestForm *form = findRequestForm(requestName);
    QVERIFY(form);
    // Looks the entry up by request name; an absent key gives an empty object, whose method and
    // url then fail to match.
    const QJsonObject entry = shippedConfig().value(requestName).toObject();
    QCOMPARE(form->method, entry.value(QStringLiteral("method")).toString());
    QCOMPARE(form->path, entry.value(QStringLiteral("url")).toString());

    // The members it reads: what the path and query name, and the contact of the body.
    QStringList expected = placeholders(entry);
    // This request's members come from the contact in its body rather than from placeholders, so
    // its expected list is written out.
    if (requestName == QLatin1String("addPersonalContact"))
        expected = QStringList{QStringLiteral("name"), QStringLiteral("number")};
    QStringList members = form->members;
    members.sort();
    QCOMPARE(members, expected);

    // Needed: exactly the path's own placeholders.
    QStringList needed = form->neededMembers();
    needed.sort();
    // Wrapping just the url in an object makes placeholders skip the query values.
    QStringList inPath =
        placeholders(QJsonObject{{QStringLiteral("url"), entry.value(QStringLiteral("url"))}});
    QCOMPARE(needed, inPath);
}

void OperationsTest::namesAndKeysAreDistinct()
{
    QSet<QString> names;
    QSet<QPair<int, int>> keys;
    for (const OperationInfo &info : operationTable()) {
        names.insert(info.name);
        keys.insert(qMakePair(int(info.event), int(info.operation)));
    }
    QCOMPARE(names.size(), operationTable().size());
    QCOMPARE(keys.size(), operationTable().size());
}

void OperationsTest::lookups()
{
    // mark-read has two forms: the first needs the id from its path, and the second needs nothing.
    const OperationInfo *markRead = findOperation(QStringLiteral("mark-read"));
    QVERIFY(markRead);
    QCOMPARE(markRead->forms.size(), 2);
    QCOMPARE(markRead->forms.at(0).neededMembers(), QStringList{QStringLiteral("id")});
    QVERIFY(markRead->forms.at(1).neededMembers().isEmpty());
    // Operation names and request names are separate keys: the request-style name is not an
    // operation, and the operation name is not a request.
    QVERIFY(!findOperation(QStringLiteral("markAsRead")));
    QVERIFY(!findRequestForm(QStringLiteral("mark-read")));
    // The table gives this request the PUT method, which matches its shipped entry as checked
    // above.
    QCOMPARE(findRequestForm(QStringLiteral("getParkCalls"))->method, QStringLiteral("PUT"));
}

QTEST_GUILESS_MAIN(OperationsTest)
#include "tst_operations.moc"
