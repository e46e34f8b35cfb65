#include "meter_model.h"

#include "mbus_records.h"
#include "secondary_address.h"

#include <algorithm>

namespace sim {

namespace {

constexpr int kResponseLength = 83;

// EN 13757-3 data record headers in front of the values of the answer.
// DIF 0x04: 32-bit integer, current value; DIF 0x44: the same, storage
// number 1 (the values at the last due date). VIF 0x6D: date and time type F;
// 0x03: energy in Wh; 0x2B: power in W. VIFE 0x7E marks a future value (the
// next due date), VIFE 0x3C the backward-flow register (export).
const QByteArray kHdrClock = QByteArray::fromHex("046D");
const QByteArray kHdrNextDueDate = QByteArray::fromHex("04ED7E");
const QByteArray kHdrImportEnergy = QByteArray::fromHex("0403");
const QByteArray kHdrImportPower = QByteArray::fromHex("042B");
const QByteArray kHdrLastDueDate = QByteArray::fromHex("446D");
const QByteArray kHdrDueImportEnergy = QByteArray::fromHex("4403");
const QByteArray kHdrExportEnergy = QByteArray::fromHex("04833C");
const QByteArray kHdrExportPower = QByteArray::fromHex("04AB3C");
const QByteArray kHdrDueExportEnergy = QByteArray::fromHex("44833C");
// DIF 0x0F: manufacturer-specific data up to the end of the telegram.
constexpr uint8_t kDifManufacturer = 0x0F;

// Data records a write (CI 0x51) carries, as DIF/VIF pairs.
constexpr uint8_t kDifInt8 = 0x01, kVifBusAddress = 0x7A;
constexpr uint8_t kDifBcd8 = 0x0C, kVifEnhancedId = 0x79;
constexpr uint8_t kDifInt32 = 0x04, kDifInt32Storage1 = 0x44, kVifDateTimeF = 0x6D;

// Tagged values of the manufacturer-specific block, behind the four bytes of
// the write-access value: tag 1 import energy, 2 export energy (int32, Wh),
// 3 fabrication date (type G), 4 characteristics byte, 5 manufacturer code.
constexpr int kTagWidth[] = {0, 4, 4, 2, 1, 2};
constexpr int kWriteAccessLength = 4;

void Append(QByteArray &to, uint8_t byte) { to.append(char(byte)); }

// The 12-byte fixed header of the variable data structure (CI 0x72): ID as
// BCD, manufacturer code, version, medium, access number, status and the
// signature, multi-byte fields least significant byte first.
QByteArray FixedHeader(const MeterState &s)
{
    QByteArray h = meter::PackBcdId(s.id);
    Append(h, uint8_t(s.manufacturer));
    Append(h, uint8_t(s.manufacturer >> 8));
    Append(h, s.version);
    Append(h, s.medium);
    Append(h, s.accessNumber);
    Append(h, s.status);
    Append(h, 0x00); // signature: no encryption
    Append(h, 0x00);
    return h;
}

// RSP_UD long frame around the user data behind the CI field:
// 68 L L 68 08 A 72 data CS 16.
QByteArray RspUdFrame(uint8_t address, const QByteArray &userData)
{
    const int l = 3 + int(userData.size());
    QByteArray r;
    r.reserve(l + 6);
    Append(r, mbus::kLongStart);
    Append(r, uint8_t(l));
    Append(r, uint8_t(l));
    Append(r, mbus::kLongStart);
    Append(r, mbus::kCRspUd);
    Append(r, address);
    Append(r, meter::kCiVariableLong);
    r.append(userData);
    Append(r, mbus::Checksum(r.constData() + 4, l));
    Append(r, mbus::kStop);
    return r;
}

} // namespace

QByteArray BuildResponse(const MeterState &s, int telegram)
{
    if (!s.answerFrame.isEmpty())
        return s.answerFrame;
    if (!s.telegrams.isEmpty()) {
        // A generic meter: its records behind the fixed header, as given.
        const QByteArray &records = s.telegrams.at(std::clamp(telegram, 0, int(s.telegrams.size()) - 1));
        return RspUdFrame(s.primaryAddress, FixedHeader(s) + records.left(kMaxGenericRecords));
    }
    // The QZR meter: fixed header at positions 7-18, data records 19-76.
    QByteArray d = FixedHeader(s);
    d.append(kHdrClock).append(meter::PackTypeF(s.clock));
    d.append(kHdrNextDueDate).append(meter::PackTypeF(s.nextDueDate));
    d.append(kHdrImportEnergy).append(meter::PackInt32(s.importEnergy));
    d.append(kHdrImportPower).append(meter::PackInt32(s.importPower));
    d.append(kHdrLastDueDate).append(meter::PackTypeF(s.lastDueDate));
    d.append(kHdrDueImportEnergy).append(meter::PackInt32(s.dueImportEnergy));
    d.append(kHdrExportEnergy).append(meter::PackInt32(s.exportEnergy));
    d.append(kHdrExportPower).append(meter::PackInt32(s.exportPower));
    d.append(kHdrDueExportEnergy).append(meter::PackInt32(s.dueExportEnergy));
    // Manufacturer-specific part, positions 77-80.
    Append(d, kDifManufacturer);
    Append(d, s.characteristics);
    d.append(meter::PackTypeG(s.fabricationDate));
    const QByteArray r = RspUdFrame(s.primaryAddress, d);
    Q_ASSERT(r.size() == kResponseLength);
    return r;
}

void MeterModel::linkReset(bool atSelectedAddress)
{
    ++state.linkResets;
    m_lastFcb = false;
    m_telegram = -1;
    if (atSelectedAddress)
        state.selected = false;
}

bool MeterModel::select(const QByteArray &selection)
{
    // A selection begins a read of its own, so a meter with several
    // telegrams starts again at its first.
    state.selected = meter::SelectionMatches(selection, state.id, state.manufacturer, state.version, state.medium);
    if (state.selected)
        m_telegram = -1;
    return state.selected;
}

bool MeterModel::takeReqUd2(uint8_t c)
{
    return state.telegrams.isEmpty() ? isRepetition(c) : !nextGenericTelegram(c);
}

QByteArray MeterModel::answer(bool repeated)
{
    if (repeated && !m_lastResponse.isEmpty())
        return m_lastResponse;
    // The answer carries the present access number, then it counts up.
    m_lastResponse = BuildResponse(state, std::max(0, m_telegram));
    ++state.accessNumber;
    return m_lastResponse;
}

int MeterModel::takeSndUd(uint8_t c, uint8_t ci, const QByteArray &data, bool broadcast)
{
    // A generic meter takes the telegram without acting on it; a repetition
    // was applied when it first came and is only acknowledged.
    if (!state.telegrams.isEmpty() || (!broadcast && isRepetition(c)))
        return 0;
    return apply(ci, data);
}

bool MeterModel::isRepetition(uint8_t c)
{
    if (!state.strictFcb || !(c & mbus::kCFcv))
        return false;
    const bool fcb = (c & mbus::kCFcb) != 0;
    if (fcb == m_lastFcb)
        return true;
    m_lastFcb = fcb;
    return false;
}

bool MeterModel::nextGenericTelegram(uint8_t c)
{
    // The first REQ_UD2 after a reset gets the first telegram; later ones the
    // next, wrapping after the last, when the FCB toggled (or is not valid);
    // an unchanged FCB asks for the same telegram again.
    const bool fcb = (c & mbus::kCFcb) != 0;
    const bool isNew = m_telegram < 0 || !(c & mbus::kCFcv) || fcb != m_lastFcb;
    if (isNew)
        m_telegram = (m_telegram + 1) % int(state.telegrams.size());
    m_lastFcb = fcb;
    return isNew;
}

int MeterModel::apply(uint8_t ci, const QByteArray &data)
{
    MeterState &s = state;
    switch (ci) {
    case mbus::kCiDataSend:
        applyDataRecords(data);
        break;
    case mbus::kCiApplicationReset:
        // The reset also ends the RTC calibration mode.
        ++s.applicationResets;
        s.rtcCalibration = false;
        break;
    case mbus::kCiFreeze:
        // The present energies become the due-date values, dated now.
        s.dueImportEnergy = s.importEnergy;
        s.dueExportEnergy = s.exportEnergy;
        s.lastDueDate = s.clock;
        ++s.freezes;
        break;
    case mbus::kCiRtcCalibrationOn:
        s.rtcCalibration = true;
        break;
    // A new baud rate takes effect once the acknowledgement is out.
    case mbus::kCiBaud300:
        return 300;
    case mbus::kCiBaud2400:
        return 2400;
    case mbus::kCiBaud9600:
        return 9600;
    default:
        break; // acknowledged, nothing to do
    }
    return 0;
}

void MeterModel::applyDataRecords(const QByteArray &data)
{
    MeterState &s = state;
    const int n = int(data.size());
    int i = 0;
    while (i < n) {
        const uint8_t dif = uint8_t(data[i]);
        if (dif == kDifManufacturer) {
            applyManufacturerBlock(data.mid(i + 1));
            return;
        }
        if (i + 2 > n)
            return;
        const uint8_t vif = uint8_t(data[i + 1]);
        const char *value = data.constData() + i + 2;
        const int left = n - i - 2;
        if (dif == kDifInt8 && vif == kVifBusAddress && left >= 1) {
            s.primaryAddress = uint8_t(value[0]);
            i += 3;
        } else if (dif == kDifBcd8 && vif == kVifEnhancedId && left >= 4) {
            s.id = meter::UnpackBcdId(value);
            i += 6;
        } else if (dif == kDifInt32 && vif == kVifDateTimeF && left >= 4) {
            s.clock = meter::UnpackTypeF(value);
            i += 6;
        } else if (dif == kDifInt32Storage1 && vif == kVifDateTimeF && left >= 4) {
            s.nextDueDate = meter::UnpackTypeF(value);
            i += 6;
        } else {
            // A record this meter does not know (or one cut short): its length
            // is unknown, so nothing behind it can be read.
            return;
        }
    }
}

void MeterModel::applyManufacturerBlock(const QByteArray &block)
{
    MeterState &s = state;
    // Without the right write-access value the meter ignores the whole block.
    if (block.size() < kWriteAccessLength || block.left(kWriteAccessLength) != s.writeAccess)
        return;
    const int n = int(block.size());
    int i = kWriteAccessLength;
    while (i < n) {
        const uint8_t tag = uint8_t(block[i]);
        if (tag == 0 || tag > 5 || i + 1 + kTagWidth[tag] > n)
            return;
        const char *value = block.constData() + i + 1;
        switch (tag) {
        case 1: s.importEnergy = meter::UnpackInt32(value); break;
        case 2: s.exportEnergy = meter::UnpackInt32(value); break;
        case 3: s.fabricationDate = meter::UnpackTypeG(value); break;
        case 4: s.characteristics = uint8_t(value[0]); break;
        case 5: s.manufacturer = uint16_t(uint8_t(value[0]) | (uint8_t(value[1]) << 8)); break;
        }
        i += 1 + kTagWidth[tag];
    }
}

} // namespace sim
