/*
 * Hands out the bytes it was given, once and in order, as a read-only sequential device; writing
 * fails with -1.
 */
#include "oneshotbody.h"

#include <cstring>
#include <utility>

OneShotBody::OneShotBody(QByteArray data) : m_data(std::move(data))
{
    open(QIODevice::ReadOnly);
}

qint64 OneShotBody::bytesAvailable() const
{
    return m_data.size() - m_read + QIODevice::bytesAvailable();
}

qint64 OneShotBody::readData(char *data, qint64 maxSize)
{
    const qint64 count = qMin(maxSize, qint64(m_data.size()) - m_read);
    // Zero while bytes remain but none were asked for; -1 once every byte was read, which marks
    // the end.
    if (count <= 0)
        return m_read < m_data.size() ? 0 : -1;
    std::memcpy(data, m_data.constData() + m_read, size_t(count));
    m_read += count;
    return count;
}

qint64 OneShotBody::writeData(const char *, qint64)
{
    return -1;
}
