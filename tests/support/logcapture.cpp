/*
 * Sends the root logger's lines and Qt messages into one live capture object, and restores the
 * earlier level and Qt handler on destruction. The constructor installs a sink lambda bound to
 * this, plus a static Qt handler that reaches the object through a file-level pointer. The design
 * allows only one live capture at a time, because the destructor clears the global pointer and the
 * sink rather than restoring another capture's.
 */
#include "logcapture.h"

namespace corvanetest {

namespace {

// The capture that onQtMessage feeds; a plain function-pointer handler has no other way to reach
// the object.
LogCapture *g_active = nullptr;
// The handler found at construction, kept so that non-debug messages still reach the test output.
QtMessageHandler g_forward = nullptr;

} // namespace

LogCapture::LogCapture(int level) : m_previousLevel(logger("")->level())
{
    logger("")->setLevel(level);
    // The lambda captures this, so the sink must be replaced before the object dies, as the
    // destructor does.
    logger("")->setSink([this](TavLogger::Severity severity, const QString &text) {
        m_lines.append(Line{severity, text});
        m_all.append(text);
    });
    g_active = this;
    m_previousHandler = qInstallMessageHandler(&LogCapture::onQtMessage);
    g_forward = m_previousHandler;
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previousHandler);
    g_active = nullptr;
    g_forward = nullptr;
    // An empty sink is set, not the one found at construction; only the level is put back as it
    // was.
    logger("")->setSink(TavLogger::Sink());
    logger("")->setLevel(m_previousLevel);
}

void LogCapture::onQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (g_active) {
        g_active->m_qtMessages.append(text);
        g_active->m_all.append(text);
    }
    // Debug lines stay quiet; everything else still reaches the test output.
    if (type != QtDebugMsg && g_forward)
        g_forward(type, context, text);
}

QStringList LogCapture::texts(TavLogger::Severity severity) const
{
    QStringList result;
    for (const Line &line : m_lines) {
        if (line.severity == severity)
            result.append(line.text);
    }
    return result;
}

QStringList LogCapture::nonErrors() const
{
    QStringList result;
    for (const Line &line : m_lines) {
        if (line.severity != TavLogger::Severity::Error)
            result.append(line.text);
    }
    return result;
}

int LogCapture::count(TavLogger::Severity severity, const QString &prefix) const
{
    int n = 0;
    for (const Line &line : m_lines) {
        if (line.severity == severity && line.text.startsWith(prefix))
            ++n;
    }
    return n;
}

void LogCapture::clear()
{
    m_lines.clear();
    m_qtMessages.clear();
    m_all.clear();
}

} // namespace corvanetest
