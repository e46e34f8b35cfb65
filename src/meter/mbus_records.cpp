#include "mbus_records.h"

#include "mbus_data_field.h"
#include "mbus_frame.h"
#include "mbus_vif.h"

#include <algorithm>

namespace meter {

using namespace decoding;

namespace {

// ---------------------------------------------------------------------------
// Reading with bounds

// A cursor over the user data. Every read asks first whether the bytes are
// there; nothing past `end` is ever touched.
class Cursor {
public:
    Cursor(const uint8_t *begin, int size) : m_begin(begin), m_pos(0), m_size(size < 0 ? 0 : size) {}
    int pos() const { return m_pos; }
    int left() const { return m_size - m_pos; }
    bool atEnd() const { return m_pos >= m_size; }
    uint8_t peek() const { return m_begin[m_pos]; }
    uint8_t next() { return m_begin[m_pos++]; }
    // The next `n` bytes, or false (and nothing consumed) when fewer are left.
    bool take(int n, QByteArray &out)
    {
        if (n < 0 || n > left())
            return false;
        out = QByteArray(reinterpret_cast<const char *>(m_begin + m_pos), n);
        m_pos += n;
        return true;
    }

private:
    const uint8_t *m_begin;
    int m_pos;
    int m_size;
};

// ---------------------------------------------------------------------------
// DIF and VIF chains: one record

// The VIF and its VIFEs from the cursor into `r`; the meaning they give.
Meaning ReadVif(Cursor &c, DataRecord &r, bool msbFirst)
{
    Meaning m;
    if (c.atEnd()) {
        r.error = RecordError::VifChainTruncated;
        return m;
    }
    const auto nextByte = [&c, &r]() -> int {
        if (c.atEnd()) {
            r.error = RecordError::VifChainTruncated;
            return -1;
        }
        const uint8_t b = c.next();
        r.vif.append(char(b));
        return b;
    };
    const uint8_t vif = uint8_t(nextByte());
    bool more = vif & 0x80;
    const uint8_t code = vif & 0x7F;
    bool interpret = true; // false once the chain is the manufacturer's
    bool plainText = false;
    if ((code == 0x7B || code == 0x7D) && more) {
        // The true VIF is the first VIFE, from the extension table.
        const int e = nextByte();
        if (e < 0)
            return m;
        m = code == 0x7B ? ExtensionFb(uint8_t(e & 0x7F)) : ExtensionFd(uint8_t(e & 0x7F));
        more = e & 0x80;
    } else if (code == 0x7C) {
        plainText = true;
        m = M("plain_text_unit", "");
    } else {
        m = PrimaryVif(code);
        interpret = code != 0x7F;
    }

    int vifes = 0;
    bool skipNext = false;
    while (more) {
        const int e = nextByte();
        if (e < 0)
            return m;
        more = e & 0x80;
        if (++vifes > kMaxExtensions) {
            r.error = RecordError::TooManyExtensions;
            interpret = false;
        }
        if (!interpret)
            continue;
        if (skipNext) {
            skipNext = false;
            continue;
        }
        interpret = ApplyOrthogonalVife(uint8_t(e & 0x7F), m, r.vifeErrorCode, skipNext);
    }

    if (plainText) {
        // Length byte, then the unit's characters, last one first.
        QByteArray text;
        if (c.atEnd() || !c.take(c.next(), text)) {
            r.error = RecordError::UnitTextTruncated;
            return m;
        }
        m.unit = LatinText(text, msbFirst) + m.unit; // "%RH" and a per-time VIFE: "%RH/h"
    }
    return m;
}

// One record from the cursor (whose next byte is a DIF other than the special
// ones handled by the caller).
DataRecord ReadRecord(Cursor &c, bool msbFirst)
{
    DataRecord r;
    r.offset = c.pos();
    const uint8_t dif = c.next();
    r.dif.append(char(dif));
    r.function = RecordFunction((dif >> 4) & 0x03);
    r.storage = (dif >> 6) & 0x01;
    bool more = dif & 0x80;
    for (int i = 0; more; ++i) {
        if (c.atEnd()) {
            r.error = RecordError::DifChainTruncated;
            return r;
        }
        const uint8_t dife = c.next();
        r.dif.append(char(dife));
        more = dife & 0x80;
        if (i >= kMaxExtensions) {
            r.error = RecordError::TooManyExtensions;
            continue;
        }
        r.storage |= uint64_t(dife & 0x0F) << (1 + 4 * i);
        r.tariff |= uint32_t((dife >> 4) & 0x03) << (2 * i);
        r.subunit |= uint32_t((dife >> 6) & 0x01) << i;
    }

    const Meaning m = ReadVif(c, r, msbFirst);
    r.quantity = m.quantity;
    r.unit = m.unit;
    if (LosesFraming(r.error))
        return r;

    FieldCoding fc = DataFieldCoding(dif);
    LvarRange range = LvarRange::Binary;
    if (fc.coding == Coding::Variable) {
        if (c.atEnd()) {
            r.error = RecordError::DataTruncated;
            return r;
        }
        range = Lvar(c.next(), fc.length);
        if (range == LvarRange::Reserved) {
            r.error = RecordError::ReservedCoding;
            return r;
        }
    }
    if (!c.take(fc.length, r.data)) {
        r.error = RecordError::DataTruncated;
        return r;
    }
    const RecordError before = r.error;
    DecodeValue(r, m, fc.coding, range, msbFirst);
    if (r.vifeErrorCode != 0 || r.error != before) {
        r.kind = ValueKind::None;
        r.exact = false;
        r.text.clear();
    }
    if (before == RecordError::TooManyExtensions)
        r.error = before;
    return r;
}

// The manufacturer-specific block after DIF 0x0F/0x1F as a record.
DataRecord ManufacturerRecord(int offset, const QByteArray &bytes, const QByteArray &dif = {})
{
    DataRecord r;
    r.offset = offset;
    r.dif = dif;
    r.data = bytes;
    r.quantity = QStringLiteral("manufacturer_specific");
    r.kind = ValueKind::Bytes;
    r.text = QString::fromLatin1(bytes.toHex().toUpper());
    return r;
}

// Header fields, in the structure's byte order.
uint16_t Word(const QByteArray &h, int pos, bool msbFirst)
{
    return uint16_t(SignedInteger(LsbFirst(h.mid(pos, 2), msbFirst)) & 0xFFFF);
}

// The identification number: eight BCD digits, as text.
QString IdText(const QByteArray &fourBytes, bool msbFirst)
{
    return QString::fromLatin1(LsbFirst(LsbFirst(fourBytes, msbFirst), true).toHex().toUpper());
}

// ---------------------------------------------------------------------------
// Fixed data structure (CI 0x73, or 0x77 with the identification number and
// the counters most significant byte first): after the CI the identification number,
// access number and status, two bytes of medium and units, and two 4-byte
// counters. Each unit byte names a counter's unit in its low six bits; their
// top two bits together give the medium, the second byte's the higher ones.

constexpr int kFixedHeaderLength = 16;
constexpr int kFixedCounterOffset = 9;  // of counter 1 in the user data, CI at 0
constexpr uint8_t kFixedStatusBinary = 0x01;  // counters signed binary, else BCD
constexpr uint8_t kFixedStatusStored = 0x02;  // counters stored at a fixed date, else current values
constexpr uint8_t kFixedUnitStoredAsCounter1 = 0x3E;

// The four-bit medium as the device type of the variable structure: codes 0
// to 8 are the same there; 10 to 14 name gas, heat, hot water, water and heat
// cost allocators once more; 9 and 15 are reserved.
uint8_t FixedMedium(uint8_t code)
{
    static constexpr uint8_t kDeviceType[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                                0x08, 0x0F, 0x03, 0x04, 0x06, 0x07, 0x08, 0x0F};
    return kDeviceType[code & 0x0F];
}

// A counter's six-bit unit code: runs of decades of one unit, then a few of
// their own. 0x3E (counter 1's unit, a stored value) is resolved by the
// caller.
Meaning FixedUnit(uint8_t code)
{
    struct Run {
        uint8_t first, last;
        const char *quantity, *unit;
        int exponent; // of the run's first code
    };
    static constexpr Run kRuns[] = {
        {0x02, 0x0A, "energy", "Wh", 0},       // Wh .. 100 MWh
        {0x0B, 0x13, "energy", "J", 3},        // kJ .. 100 GJ
        {0x14, 0x1C, "power", "W", 0},         // W .. 100 MW
        {0x1D, 0x25, "power", "J/h", 3},       // kJ/h .. 100 GJ/h
        {0x26, 0x2E, "volume", "m3", -6},      // ml .. 100 m3
        {0x2F, 0x36, "volume_flow", "m3/h", -6}, // ml/h .. 10 m3/h
    };
    for (const Run &run : kRuns)
        if (code >= run.first && code <= run.last)
            return M(run.quantity, run.unit, run.exponent + code - run.first);
    switch (code) {
    case 0x00: return M("time", "");  // hours, minutes, seconds as the counter's digits
    case 0x01: return M("date", "");  // day, month, year as the counter's digits
    case 0x37: return M("temperature", "°C", -3);
    case 0x38: return M("hca_units", "");
    case 0x3F: return M("dimensionless", "");
    default: return M("unknown", "");
    }
}

// Counter `index` (0 or 1) of the structure's 16 bytes `header` as a record
// without DIF and VIF: binary or BCD as the status says.
DataRecord FixedCounter(const QByteArray &header, int index, const Meaning &m, bool stored, bool msbFirst)
{
    DataRecord r;
    r.offset = kFixedCounterOffset + 4 * index;
    r.data = header.mid(r.offset - 1, 4);
    r.storage = stored ? 1 : 0;
    r.quantity = m.quantity;
    r.unit = m.unit;
    const QByteArray field = LsbFirst(r.data, msbFirst);
    int64_t v = 0;
    if (At(header, 5) & kFixedStatusBinary)
        SetNumber(r, m, double(SignedInteger(field)), true, SignedInteger(field));
    else if (Bcd(field, false, v))
        SetNumber(r, m, double(v), true, v);
    return r;
}

// The structure after its CI, `header` being its 16 bytes.
void DecodeFixedData(const QByteArray &header, VariableData &out)
{
    VariableDataHeader &h = out.header;
    h.id = IdText(header.left(4), h.msbFirst);
    h.accessNumber = At(header, 4);
    h.status = At(header, 5);
    const uint8_t unit1 = At(header, 6), unit2 = At(header, 7);
    h.medium = FixedMedium(uint8_t((unit1 >> 6) | ((unit2 >> 6) << 2)));
    const bool stored = h.status & kFixedStatusStored;
    const Meaning m1 = FixedUnit(unit1 & 0x3F);
    out.records.append(FixedCounter(header, 0, m1, stored, h.msbFirst));
    const bool likeCounter1 = (unit2 & 0x3F) == kFixedUnitStoredAsCounter1;
    out.records.append(FixedCounter(header, 1, likeCounter1 ? m1 : FixedUnit(unit2 & 0x3F), stored || likeCounter1,
                                    h.msbFirst));
}

// ---------------------------------------------------------------------------
// The variable data structure

// The header kind and length the CI field names; false for a CI that
// carries no variable data structure.
bool HeaderOfCi(VariableDataHeader &h, int &length)
{
    switch (h.ci) {
    case kCiVariableLong: h.kind = HeaderKind::Long; length = 12; return true;
    case kCiVariableLongMsb: h.kind = HeaderKind::Long; h.msbFirst = true; length = 12; return true;
    case kCiVariableShort: h.kind = HeaderKind::Short; length = 4; return true;
    case kCiVariableNoHeader: h.kind = HeaderKind::None; return true;
    case kCiFixedData: h.kind = HeaderKind::Fixed; length = kFixedHeaderLength; return true;
    case kCiFixedDataMsb: h.kind = HeaderKind::Fixed; h.msbFirst = true; length = kFixedHeaderLength; return true;
    default: return false;
    }
}

// The fields of a long or short header from its bytes after the CI.
void ReadHeaderFields(QByteArray hb, VariableDataHeader &h)
{
    if (h.kind == HeaderKind::Long) {
        h.id = IdText(hb.left(4), h.msbFirst);
        h.manufacturerCode = Word(hb, 4, h.msbFirst);
        h.manufacturer = mbus::ManufacturerLetters(h.manufacturerCode);
        h.version = At(hb, 6);
        h.medium = At(hb, 7);
        hb.remove(0, 8);
    }
    h.accessNumber = At(hb, 0);
    h.status = At(hb, 1);
    h.signature = Word(hb, 2, h.msbFirst);
}

// The records from the cursor up to the end of the user data, the
// manufacturer's block, or the first record that loses its framing.
void ReadRecords(Cursor &c, VariableData &out)
{
    while (!c.atEnd()) {
        const uint8_t dif = c.peek();
        if (dif == kDifIdleFiller) {
            c.next();
            continue;
        }
        if (dif == kDifManufacturerData || dif == kDifManufacturerDataMore) {
            const int offset = c.pos();
            c.next();
            c.take(c.left(), out.manufacturerData);
            out.moreRecordsFollow = dif == kDifManufacturerDataMore;
            out.records.append(ManufacturerRecord(offset, out.manufacturerData, QByteArray(1, char(dif))));
            return;
        }
        if ((dif & 0x0F) == 0x0F) {
            // 0x3F-0x7F and the special codes with the extension bit: reserved,
            // and nothing tells how long they are.
            DataRecord r;
            r.offset = c.pos();
            r.dif.append(char(c.next()));
            r.error = RecordError::ReservedCoding;
            out.records.append(r);
            return;
        }
        DataRecord r = ReadRecord(c, out.header.msbFirst);
        const bool stop = LosesFraming(r.error);
        out.records.append(std::move(r));
        if (stop)
            return;
    }
}

} // namespace

bool IsEncryptionMode(uint8_t mode)
{
    switch (mode) {
    case 2: case 3:                   // DES-CBC
    case 5: case 7: case 8: case 9: case 10: // AES-128: CBC, CTR, GCM, CCM
    case 13:                          // TLS
        return true;
    default:
        return false;
    }
}

bool LosesFraming(RecordError e)
{
    switch (e) {
    case RecordError::DifChainTruncated:
    case RecordError::VifChainTruncated:
    case RecordError::UnitTextTruncated:
    case RecordError::DataTruncated:
    case RecordError::ReservedCoding:
        return true;
    default:
        return false;
    }
}

VariableData DecodeUserData(const char *bytes, int size)
{
    VariableData out;
    Cursor c(reinterpret_cast<const uint8_t *>(bytes), size);
    if (c.atEnd()) {
        out.error = StructureError::NotVariableData;
        return out;
    }
    VariableDataHeader &h = out.header;
    h.ci = c.next();
    int headerLength = 0;
    if (!HeaderOfCi(h, headerLength)) {
        out.error = StructureError::NotVariableData;
        return out;
    }
    QByteArray hb;
    if (!c.take(headerLength, hb)) {
        // Nothing of a header that is not all there is taken.
        h.kind = HeaderKind::None;
        h.msbFirst = false;
        out.error = StructureError::HeaderTruncated;
        return out;
    }
    if (h.kind == HeaderKind::Fixed) {
        DecodeFixedData(hb, out);
        // Nothing more is defined; whatever follows is the meter's own.
        if (!c.atEnd()) {
            const int offset = c.pos();
            c.take(c.left(), out.manufacturerData);
            out.records.append(ManufacturerRecord(offset, out.manufacturerData));
        }
        return out;
    }
    if (h.kind != HeaderKind::None) {
        ReadHeaderFields(hb, h);
        // Decrypted data begin with two idle fillers: a gateway that
        // decrypted them may leave the configuration field as it was.
        const bool decrypted = c.left() >= 2 && c.peek() == kDifIdleFiller
            && uint8_t(bytes[c.pos() + 1]) == kDifIdleFiller;
        if (IsEncryptionMode(h.SecurityMode()) && !decrypted) {
            out.error = StructureError::Encrypted;
            return out;
        }
    }
    ReadRecords(c, out);
    // A configuration field that named no encryption was taken for a stray
    // one; records that lost their framing cast doubt on that.
    if (h.SecurityMode() != 0 && !out.records.isEmpty() && LosesFraming(out.records.last().error))
        out.error = StructureError::EncryptedOrUnreadable;
    return out;
}

VariableData DecodeVariableData(const QByteArray &frame)
{
    // 68 L L 68 C A CI ... CS 16: the user data run from the CI at 6 to L + 3.
    constexpr int kCiPos = 6;
    if (frame.size() <= kCiPos) {
        VariableData out;
        out.error = StructureError::NotVariableData;
        return out;
    }
    const int end = std::min(int(uint8_t(frame[1])) + 4, int(frame.size()));
    return DecodeUserData(frame.constData() + kCiPos, std::max(0, end - kCiPos));
}

QString FunctionKey(RecordFunction f)
{
    switch (f) {
    case RecordFunction::Instantaneous: return QStringLiteral("instantaneous");
    case RecordFunction::Maximum: return QStringLiteral("maximum");
    case RecordFunction::Minimum: return QStringLiteral("minimum");
    case RecordFunction::Error: return QStringLiteral("error");
    }
    return {};
}

QString RecordErrorKey(RecordError e)
{
    switch (e) {
    case RecordError::None: return {};
    case RecordError::DifChainTruncated: return QStringLiteral("dif_chain_truncated");
    case RecordError::VifChainTruncated: return QStringLiteral("vif_chain_truncated");
    case RecordError::UnitTextTruncated: return QStringLiteral("unit_text_truncated");
    case RecordError::DataTruncated: return QStringLiteral("data_truncated");
    case RecordError::ReservedCoding: return QStringLiteral("reserved_coding");
    case RecordError::TooManyExtensions: return QStringLiteral("too_many_extensions");
    case RecordError::TypeMismatch: return QStringLiteral("type_mismatch");
    }
    return {};
}

} // namespace meter
