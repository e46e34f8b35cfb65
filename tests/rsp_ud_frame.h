#pragma once
// An RSP_UD long frame around given user data, for tests of the record
// decoder and of what is made of its records.

#include "mbus_frame.h"

#include <QByteArray>
#include <cstdint>

// 68 L L 68, C field 0x08 (RSP_UD), the address, the user data (CI first),
// the checksum and 0x16.
inline QByteArray RspUd(const QByteArray &userData, uint8_t address = 5)
{
    QByteArray body;
    body.append(char(0x08)).append(char(address)).append(userData);
    QByteArray f;
    f.append(char(0x68)).append(char(body.size())).append(char(body.size())).append(char(0x68));
    f.append(body).append(char(mbus::Checksum(body))).append(char(0x16));
    return f;
}
