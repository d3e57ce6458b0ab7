#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// corvane-sim as a child process: started, its listening URL read from its first line
// of output, stopped when this object goes away.
class SimulatorProcess
{
public:
    SimulatorProcess() = default;
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    // Starts `program` with `arguments` and waits up to `timeoutMs` for the port.
    // `showLog`: pass the simulator's request log through to standard error.
    bool start(const QString &program, const QStringList &arguments, bool showLog, int timeoutMs,
               QString *error);

    int port() const { return m_port; }
    QString url() const { return m_url; }

private:
    QProcess m_process;
    int m_port = 0;
    QString m_url;
};
