#pragma once

#include <QByteArray>
#include <QIODevice>

// A request body that can be read once and never rewound. Qt sends a request again by
// itself when the server closes the connection after reading it without answering; it
// cannot do so with this body, and fails the request instead (ContentReSendError). For
// requests that must not reach the server twice (a POST adds a contact each time).
class OneShotBody : public QIODevice
{
public:
    explicit OneShotBody(QByteArray data);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    // Rewinding is refused quietly: Qt asks before it re-sends.
    bool reset() override { return false; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    QByteArray m_data;
    qint64 m_read = 0;
};
