#pragma once
// What a meter received, as tests compare it: the link controller resets a
// meter (SND_NKE) ahead of its first exchange with an address, which no
// command's own sequence counts.

#include "mbus_frame.h"

#include <QByteArray>
#include <QList>

// A SND_NKE short frame: 10 40 A CS 16.
inline bool IsLinkReset(const QByteArray &telegram)
{
    return telegram.size() == 5 && uint8_t(telegram[1]) == mbus::kCSndNke;
}

// The telegrams received, without the link resets.
inline QList<QByteArray> WithoutLinkResets(QList<QByteArray> telegrams)
{
    telegrams.removeIf(IsLinkReset);
    return telegrams;
}
