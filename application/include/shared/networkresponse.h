#pragma once

#include <QMetaType>
#include <QString>

// The response record a requester receives for one request.
struct NetWorkResponse
{
    quint32 seq = 0;
    int code = 0;
    QString body;
    int kind = 0;
    bool valid = false;
};

Q_DECLARE_METATYPE(NetWorkResponse)
