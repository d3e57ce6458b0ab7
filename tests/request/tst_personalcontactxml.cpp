// The add-personal-contact body is written by hand; Qt's XML stream writer, as the body
// was written before, is the reference it must match byte for byte.

#include "request/personalcontactxml.h"

#include <QJsonArray>
#include <QXmlStreamWriter>
#include <QtTest>

namespace {

// Builds the reference body with QXmlStreamWriter. It writes the declaration by hand, turns
// auto-formatting on, and opens a Personal element with the namespace as its xmlns attribute.
// Inside goes one entry element. Each member is read with QJsonValue::toString, which gives an
// empty string for a value that is not a string.
QString writtenByStreamWriter(const QJsonObject &request, const QString &xmlNamespace)
{
    QString body = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    QXmlStreamWriter writer(&body);
    writer.setAutoFormatting(true);
    writer.writeStartElement(QStringLiteral("Personal"));
    writer.writeAttribute(QStringLiteral("xmlns"), xmlNamespace);
    writer.writeStartElement(QStringLiteral("entry"));
    // Name always comes before number, whatever order the members have in the object.
    for (const QString &member : {QStringLiteral("name"), QStringLiteral("number")}) {
        // A missing member writes no element at all, so the "neither" row yields an entry with no
        // children.
        if (request.contains(member))
            writer.writeTextElement(member, request.value(member).toString());
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return body;
}

} // namespace

class TestPersonalContactXml : public QObject
{
    Q_OBJECT

private slots:
    void sameAsStreamWriter_data();
    void sameAsStreamWriter();
    void everyCodeUnit_data();
    void everyCodeUnit();
};

// Each row feeds the same input to both builders. Whatever the stream writer does with odd
// characters, such as escaping or dropping them, the hand-written body must do exactly the same.
void TestPersonalContactXml::sameAsStreamWriter_data()
{
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<QString>("xmlNamespace");

    const QString ns = QStringLiteral("urn:corvane:ovq:personal");
    QTest::addRow("name and number") << QJsonObject{{"name", "Ann Lee"}, {"number", "+1 555 0100"}} << ns;
    QTest::addRow("name only") << QJsonObject{{"name", "Ann"}} << ns;
    QTest::addRow("number only") << QJsonObject{{"number", "100"}} << ns;
    QTest::addRow("neither") << QJsonObject{{"accountIndex", "1"}} << ns;
    QTest::addRow("empty values") << QJsonObject{{"name", ""}, {"number", ""}} << ns;
    QTest::addRow("values that are not strings") << QJsonObject{{"name", 5}, {"number", QJsonArray{1}}} << ns;
    QTest::addRow("markup in values")
        << QJsonObject{{"name", "<a href=\"x\">&amp;</a>'"}, {"number", ">"}} << ns;
    QTest::addRow("white space in values") << QJsonObject{{"name", "a\tb\nc\rd e"}} << ns;
    // The literal is split after \x1f because a hex escape takes every hex digit that follows it,
    // so "\x1fb" would be read as one escape.
    QTest::addRow("control characters left out") << QJsonObject{{"name", "a\x01\x0b\x0c\x1f"
                                                                         "b"}}
                                                 << ns;
    QTest::addRow("non-characters left out")
        << QJsonObject{{"name", QString(QChar(0xfffe)) + QChar(0xffff) + QChar(0xfffd)}} << ns;
    QTest::addRow("surrogate pair kept")
        << QJsonObject{{"name", QString::fromUtf8("\xf0\x9f\x93\x9e")}} << ns;
    QTest::addRow("lone surrogate") << QJsonObject{{"name", QString(QChar(0xd800))}} << ns;
    QTest::addRow("namespace escaped")
        << QJsonObject{{"name", "n"}} << QStringLiteral("urn:x\t\"<&>\n\r'\x01");
    // A null namespace still writes the xmlns attribute, with an empty value.
    QTest::addRow("empty namespace") << QJsonObject{{"number", "1"}} << QString();
}

void TestPersonalContactXml::sameAsStreamWriter()
{
    QFETCH(QJsonObject, request);
    QFETCH(QString, xmlNamespace);

    // The QString comparison is exact, so one differing character or line break fails the row.
    QCOMPARE(personalContactXml(request, xmlNamespace), writtenByStreamWriter(request, xmlNamespace));
}

void TestPersonalContactXml::everyCodeUnit_data()
{
    QTest::addColumn<bool>("inNamespace");

    QTest::addRow("in the values") << false;
    QTest::addRow("in the namespace") << true;
}

void TestPersonalContactXml::everyCodeUnit()
{
    QFETCH(bool, inNamespace);

    int differing = 0;
    QString firstDifference;
    // The counter is a uint: a ushort could never exceed 0xffff, so the loop would never end. All
    // 65536 UTF-16 units are tried, lone surrogates included, each wrapped as "a", unit, "z".
    for (uint unit = 0; unit <= 0xffff; ++unit) {
        const QString text = QStringLiteral("a") + QChar(ushort(unit)) + QStringLiteral("z");
        // In namespace mode the name is fixed at "n", so only the namespace and the number carry
        // the unit under test.
        const QJsonObject request{{"name", inNamespace ? QStringLiteral("n") : text}, {"number", text}};
        const QString xmlNamespace = inNamespace ? text : QStringLiteral("urn:x");
        // Every mismatch is counted, but only the first is kept for the message, because the
        // post-increment is zero just once.
        if (personalContactXml(request, xmlNamespace) != writtenByStreamWriter(request, xmlNamespace) &&
            differing++ == 0)
            firstDifference = QStringLiteral("U+%1").arg(unit, 4, 16, QLatin1Char('0'));
    }
    QVERIFY2(
        differing == 0,
        qPrintable(QStringLiteral("%1 code units differ, the first %2").arg(differing).arg(firstDifference)));
}

QTEST_GUILESS_MAIN(TestPersonalContactXml)
#include "tst_personalcontactxml.moc"
