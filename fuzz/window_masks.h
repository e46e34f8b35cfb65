#pragma once
// The masks of the window's masked fields and the shape every text of a mask
// must have, shared by the masked-edit fuzz targets.

#include "editmask.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <string>

inline constexpr std::array<const char *, 7> kWindowMasks{
    "!999;1; ",            // M-Bus address, primary address
    "!99999999;1; ",       // identification number
    ">lll;1; ",            // manufacturer letters
    "!00/00/00;1; ",       // fabrication date
    "!00/00/00_00:00;1; ", // clock, due dates
    "!999999.999;1; ",     // energies and powers
    "0000;0;_",            // literals left out of Text(), another blank
};

// Up to `maxBytes` of input as Latin-1 or UTF-8 text.
inline QString TakeText(FuzzedDataProvider &in, size_t maxBytes)
{
    const std::string bytes = in.ConsumeRandomLengthString(maxBytes);
    return in.ConsumeBool() ? QString::fromLatin1(bytes.data(), qsizetype(bytes.size()))
                            : QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// The mask's length, and every literal in its place.
inline bool Shaped(const TEditMask &mask, const QString &shown)
{
    if (shown.size() != mask.Length())
        return false;
    for (int i = 0; i < mask.Length(); ++i)
        if (mask.IsLiteral(i) && shown[i] != mask.Literal(i))
            return false;
    return true;
}
