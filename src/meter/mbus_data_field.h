#pragma once
// The data field of a record (EN 13757-3): its coding by the DIF (integer,
// real, BCD, variable length), the LVAR ranges, and the value it gives,
// scaled as the VIF chain means it. Part of the record decoder
// (mbus_records.h).

#include "mbus_records.h"
#include "mbus_vif.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace meter::decoding {

// Multi-byte fields as least significant byte first, whatever the mode.
QByteArray LsbFirst(QByteArray bytes, bool msbFirst);

inline uint8_t At(const QByteArray &b, int i) { return uint8_t(b[i]); }

// Two's-complement integer of 1 to 8 bytes, least significant byte first.
int64_t SignedInteger(const QByteArray &lsbFirst);

// BCD of 2 digits per byte, least significant byte first. A top nibble 0xF
// marks a negative number; any other nibble above 9 makes the value invalid.
bool Bcd(const QByteArray &lsbFirst, bool negative, int64_t &out);

// Number kinds of the data field.
enum class Coding : uint8_t { None, Integer, Real, Bcd, Variable };

struct FieldCoding {
    Coding coding;
    int length;
};
// The coding and length the DIF's low four bits give.
FieldCoding DataFieldCoding(uint8_t dif);

// What an LVAR's data hold; `length` gets their length.
enum class LvarRange : uint8_t { Text, PositiveBcd, NegativeBcd, Binary, Reserved };
LvarRange Lvar(uint8_t lvar, int &length);

// Texts arrive with their last character first (least significant byte
// first); ISO 8859-1.
QString LatinText(const QByteArray &bytes, bool msbFirst);

// The number `raw` (exact integer, or real) scaled by `m`.
void SetNumber(DataRecord &r, const Meaning &m, double raw, bool isInteger, int64_t integer);

// Decodes the data field of record `r` by its coding (from the DIF) and
// the meaning of its VIF chain.
void DecodeValue(DataRecord &r, const Meaning &m, Coding coding, LvarRange range, bool msbFirst);

} // namespace meter::decoding
