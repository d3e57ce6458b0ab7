// Text from servers and settings made fit for one log line: secrets and URL passwords out,
// control characters escaped.

#include "client/logtext.h"

#include <QtTest>

using namespace corvaneclient;

class TestLogText : public QObject
{
    Q_OBJECT

private slots:
    void logText_data();
    void logText();
    void requestSecrets();
    // A server may echo a secret in another encoding than it was sent in.
    void echoedForms_data();
    void echoedForms();
};

void TestLogText::logText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("secrets");
    QTest::addColumn<QString>("logged");

    const QStringList none;
    QTest::addRow("plain text") << "not found" << none << "not found";
    QTest::addRow("line breaks") << "a\r\n[error] forged\nb" << none << "a\\r\\n[error] forged\\nb";
    QTest::addRow("tab, escape, DEL, NUL")
        << QStringLiteral("a\tb\x1b[2J\x7f") + QChar(0) << none << "a\\tb\\x1b[2J\\x7f\\x00";
    QTest::addRow("C1 control and line separators")
        << QStringLiteral("a") + QChar(0x85) + QChar(0x2028) + QChar(0x2029) << none
        << "a\\x85\\u2028\\u2029";
    QTest::addRow("text beyond Latin-1 kept")
        << QStringLiteral("gr\u00fc\u00df \u4e2d") << none << QStringLiteral("gr\u00fc\u00df \u4e2d");
    QTest::addRow("secret, any case")
        << "Authorization: Basic YWxpY2U6cHc= and ALICEPW" << QStringList{"Basic YWxpY2U6cHc=", "alicepw"}
        << "Authorization: <redacted> and <redacted>";
    QTest::addRow("longest secret first")
        << "pw in Basic cHdwdw==" << QStringList{"pw", "Basic cHdwdw=="} << "<redacted> in <redacted>";
    QTest::addRow("URL password")
        << "Error transferring http://carl:s3cret@host:8/x - server replied: Not Found" << none
        << "Error transferring http://carl@host:8/x - server replied: Not Found";
    QTest::addRow("URL password, twice")
        << "https://a:b@h/ and http://c:d@i/x" << none << "https://a@h/ and http://c@i/x";
    QTest::addRow("user without password kept") << "http://carl@host/x" << none << "http://carl@host/x";
    QTest::addRow("an at sign in the path is no user info")
        << "http://host/a:b@c" << none << "http://host/a:b@c";
    QTest::addRow("no at sign: port and colons kept")
        << "http://host:8//x?t=1:2" << none << "http://host:8//x?t=1:2";
    QTest::addRow("secret and a line break")
        << "pw\nnext http://u:pw@h/" << QStringList{"pw"} << "<redacted>\\nnext http://u@h/";
}

void TestLogText::logText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, secrets);
    QFETCH(QString, logged);
    QCOMPARE(corvaneclient::logText(text, secrets), logged);
}

void TestLogText::requestSecrets()
{
    const QStringList secrets = corvaneclient::requestSecrets("Basic YWxpY2U6cCBA", "YWxpY2U6cCBA",
                                                              QStringLiteral("p @"), QStringLiteral("u:rl@"));
    for (const char *secret : {"Basic YWxpY2U6cCBA", "YWxpY2U6cCBA", "p @", "u:rl@", "u%3Arl%40"})
        QVERIFY2(secrets.contains(QLatin1String(secret)), secret);
    QVERIFY(corvaneclient::requestSecrets(QByteArray(), QByteArray(), QString(), QString()).isEmpty());
}

void TestLogText::echoedForms_data()
{
    QTest::addColumn<QString>("echoed");

    // "bob:p/ss&\"'<w>?" in Base64 holds a "/", which JSON encoders may write as "\/".
    QTest::addRow("password as sent") << QStringLiteral("p/ss&\"'<w>?");
    QTest::addRow("Base64 credential") << QStringLiteral("Ym9iOnAvc3MmIic8dz4/");
    QTest::addRow("Base64 credential, JSON-escaped") << QStringLiteral("Ym9iOnAvc3MmIic8dz4\\/");
    QTest::addRow("authorization, JSON-escaped") << QStringLiteral("Basic Ym9iOnAvc3MmIic8dz4\\/");
    QTest::addRow("password, JSON-escaped") << QStringLiteral("p\\/ss&\\\"'<w>?");
    QTest::addRow("password Base64") << QString::fromLatin1(QByteArray("p/ss&\"'<w>?").toBase64());
    QTest::addRow("password percent-encoded")
        << QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("p/ss&\"'<w>?")));
    QTest::addRow("password percent-encoded, lower case")
        << QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("p/ss&\"'<w>?"))).toLower();
    QTest::addRow("password HTML-escaped") << QStringLiteral("p/ss&amp;&quot;&#39;&lt;w&gt;?");
    QTest::addRow("password HTML-escaped, PHP") << QStringLiteral("p/ss&amp;&quot;&#039;&lt;w&gt;?");
    QTest::addRow("password HTML-escaped, OWASP") << QStringLiteral("p/ss&amp;&quot;&#x27;&lt;w&gt;?");
    QTest::addRow("password HTML-escaped, decimal") << QStringLiteral("p/ss&#38;&#34;&#39;&#60;w&#62;?");
    QTest::addRow("password HTML-escaped, hexadecimal")
        << QStringLiteral("p/ss&#x26;&#x22;&#x27;&#x3c;w&#x3e;?");
    QTest::addRow("password XML-escaped") << QStringLiteral("p/ss&amp;&quot;&apos;&lt;w&gt;?");
    QTest::addRow("URL password percent-encoded") << QStringLiteral("u%3Arl%40");
}

void TestLogText::echoedForms()
{
    QFETCH(QString, echoed);
    const corvaneclient::RequestSecrets secrets{"Basic Ym9iOnAvc3MmIic8dz4/",
                                                "Ym9iOnAvc3MmIic8dz4/",
                                                QStringLiteral("p/ss&\"'<w>?"),
                                                {QStringLiteral("u:rl@")}};
    const QString logged =
        corvaneclient::logText(QStringLiteral("{\"error\":\"%1\"}").arg(echoed), secrets.forms());
    QCOMPARE(logged, QStringLiteral("{\"error\":\"<redacted>\"}"));
}

QTEST_GUILESS_MAIN(TestLogText)
#include "tst_logtext.moc"
