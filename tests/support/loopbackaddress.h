#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace corvanetest {

// 127.0.0.1 and `port` as a socket address, for tests that open raw sockets.
inline sockaddr_in loopbackAddress(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace corvanetest
