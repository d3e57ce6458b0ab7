#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <functional>

// One way of getting the get-call-logs answer from the server: the plug-in's whole
// road, or an application calling QNetworkAccessManager itself. The drivers measure
// both through this interface, so they do exactly the same around each.
class RequestSide
{
public:
    // Status as the plug-in reports it: 200 success, 4 cancelled, else the HTTP status.
    using Done = std::function<void(quint32 seq, int status, int bodySize)>;

    virtual ~RequestSide() = default;

    virtual QString name() const = 0;
    // Starts one request named `seq`. The answer comes through the Done callback.
    virtual void issue(quint32 seq) = 0;
    // Asks to cancel the request `seq`; its answer (status 4) comes through Done.
    virtual void cancel(quint32 seq) = 0;
    // Requests this side holds in its own table.
    virtual std::size_t pending() const = 0;

    void setDone(Done done) { m_done = std::move(done); }

protected:
    void finish(quint32 seq, int status, int bodySize)
    {
        if (m_done)
            m_done(seq, status, bodySize);
    }

private:
    Done m_done;
};
