#include "servercontrol.h"

#include <httplib.h>

#include <QElapsedTimer>

// Shutdown here keeps the server process from outliving the object.
ServerControl::~ServerControl()
{
    shutdown();
}

bool ServerControl::launch(const QString &program, QString *error, bool tls)
{
    m_tls = tls;
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(program, tls ? QStringList{QStringLiteral("--serve"), QStringLiteral("--tls")}
                                  : QStringList{QStringLiteral("--serve")});
    if (!m_process->waitForStarted(5000)) {
        *error = QStringLiteral("cannot start the loopback server: %1").arg(m_process->errorString());
        return false;
    }
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    // Reads until a newline shows or five seconds pass, and stops early when nothing arrived and
    // the process has stopped running.
    while (!output.contains('\n') && clock.elapsed() < 5000) {
        if (!m_process->waitForReadyRead(500) && m_process->state() != QProcess::Running)
            break;
        output += m_process->readAllStandardOutput();
    }
    // Expects "port 41234\n": trimmed and split on spaces it gives ["port", "41234"]. Any other
    // shape, or a port of zero or less, fails with the raw output in the error.
    const QList<QByteArray> words = output.trimmed().split(' ');
    if (words.size() != 2 || words.first() != "port" || words.last().toInt() <= 0) {
        *error = QStringLiteral("the loopback server did not report its port (output: \"%1\")")
                     .arg(QString::fromUtf8(output));
        return false;
    }
    m_port = words.last().toInt();
    return true;
}

void ServerControl::shutdown()
{
    // Nothing to do when no process was launched (including attach only) or after an earlier
    // shutdown; the reset at the end makes a repeated call a no-op.
    if (!m_process)
        return;
    // Closing its standard input ends the server; kill it if it lingers.
    m_process->closeWriteChannel();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(2000);
    }
    m_process.reset();
}

bool ServerControl::command(const char *name, QByteArray *reply)
{
    // Over HTTPS, the control requests' own handshakes are counted too.
    httplib::Client client((m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port));
    // Certificate verification is off, so the command works with whatever certificate the loopback
    // server offers. Connecting is bounded at two seconds and reading at five.
    client.enable_server_certificate_verification(false);
    client.set_tcp_nodelay(true);
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(5, 0);
    const auto result = client.Get((std::string("/_bench/") + name).c_str());
    // Only status 200 counts as success; the body is copied only when the caller asked for it.
    if (!result || result->status != 200)
        return false;
    if (reply)
        *reply = QByteArray::fromStdString(result->body);
    return true;
}

bool ServerControl::hold()
{
    return command("hold");
}

bool ServerControl::release()
{
    return command("release");
}

bool ServerControl::stats(Stats *out)
{
    QByteArray reply;
    if (!command("stats", &reply))
        return false;
    // "held=3 served=120" gives held 3 and served 120. Fields without exactly one '=' are skipped,
    // and keys not in the reply leave those fields of *out as they were.
    for (const QByteArray &field : reply.split(' ')) {
        const QList<QByteArray> pair = field.split('=');
        if (pair.size() != 2)
            continue;
        if (pair.first() == "held")
            out->held = pair.last().toInt();
        else if (pair.first() == "served")
            out->served = pair.last().toLong();
    }
    return true;
}

bool ServerControl::armCapture()
{
    return command("capture");
}

bool ServerControl::captured(Captured *out)
{
    QByteArray reply;
    if (!command("captured", &reply) || reply.isEmpty())
        return false;
    // An empty reply means nothing was captured. The first line is the request target; each later
    // line splits at its first ": ", and lines without it, or starting with it, such as a trailing
    // empty line, are skipped.
    QList<QByteArray> lines = reply.split('\n');
    out->target = lines.takeFirst();
    out->headers.clear();
    for (const QByteArray &line : lines) {
        const int colon = line.indexOf(": ");
        if (colon > 0)
            out->headers.append({line.left(colon), line.mid(colon + 2)});
    }
    return true;
}

bool ServerControl::slowEvery(int n)
{
    // For n = 5000 the path is /_bench/slow/5000.
    return command(("slow/" + std::to_string(n)).c_str());
}

bool ServerControl::tlsStats(TlsStats *out)
{
    QByteArray reply;
    if (!command("tls", &reply))
        return false;
    // The same key=value format as stats; here the keys read are handshakes and resumed.
    for (const QByteArray &field : reply.split(' ')) {
        const QList<QByteArray> pair = field.split('=');
        if (pair.size() != 2)
            continue;
        if (pair.first() == "handshakes")
            out->handshakes = pair.last().toLong();
        else if (pair.first() == "resumed")
            out->resumed = pair.last().toLong();
    }
    return true;
}
