#pragma once
// A simulated meter without a line: what it knows about itself, the RSP_UD it
// builds from that, what a SND_UD applies, how it keeps the frame count bit,
// and the telegrams of a generic meter in turn. No sockets and no timers: the
// bus (meter_simulator.h) decides which meters a telegram reaches and puts
// their answers on the line.

#include "mbus_frame.h"
#include "mbus_types.h"
#include "write_command.h"

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace sim {

// What the meter knows about itself. Energies and powers count thousandths of
// kWh or kW.
struct MeterState {
    uint8_t primaryAddress = 1;
    uint32_t id = 0x12345678;          // eight BCD digits, written as hex digits
    uint16_t manufacturer = 0x4752;    // "QZR"
    uint8_t version = 0x01;
    uint8_t medium = 0x02;             // electricity
    uint8_t accessNumber = 0;          // counts up with every RSP_UD
    uint8_t status = 0x00;
    meter::DateTimeParts clock{7, 13, 5, 3, 9};
    meter::DateTimeParts nextDueDate{0, 0, 1, 1, 11};
    meter::DateTimeParts lastDueDate{0, 0, 1, 1, 10};
    int32_t importEnergy = 12345;
    int32_t exportEnergy = 678;
    int32_t importPower = 1500;
    int32_t exportPower = 0;
    int32_t dueImportEnergy = 10000;
    int32_t dueExportEnergy = 500;
    uint8_t characteristics = 0x2F;    // A3, U7, K2250
    meter::DateTimeParts fabricationDate{0, 0, 17, 11, 9};
    // The four bytes in front of the manufacturer block; a block behind any
    // other value is ignored. The product's configured write-access value.
    QByteArray writeAccess = meter::DefaultWriteAccess(); // as configured for the build
    int baudRate = 2400;               // what the baud-rate CIs last set
    bool rtcCalibration = false;
    int applicationResets = 0;
    int freezes = 0;
    // Keeps the frame count bit as EN 13757-2 says: SND_NKE clears it; a
    // REQ_UD2 or SND_UD with FCV set whose FCB equals the last one accepted
    // is a repetition, answered with the previous RSP_UD unchanged or
    // acknowledged without being applied. Off: every telegram is new.
    bool strictFcb = false;
    int linkResets = 0;                // SND_NKE received at this meter

    // Empty: the QZR meter with its fixed answer. Otherwise a generic meter;
    // each entry is the data records of one RSP_UD (everything behind the
    // 12-byte fixed header, at most kMaxGenericRecords bytes), where a
    // closing DIF 0x1F tells the master that more follows. The meter answers
    // them in turn: the next one to a REQ_UD2 whose FCB toggled against the
    // last one answered, the same one again when it did not, the first one
    // after SND_NKE, after its selection and after the last. A generic meter acknowledges SND_UD
    // and ignores what it carries.
    QList<QByteArray> telegrams;
    // When set, every REQ_UD2 is answered with exactly these bytes instead:
    // a meter's error report (CI 0x70), a frame that is no RSP_UD.
    QByteArray answerFrame;
    // Set by a secondary-address selection that matches this meter, cleared
    // by one that does not and by SND_NKE to 253. A selected meter answers at
    // address 253.
    bool selected = false;

    bool operator==(const MeterState &) const = default;
};

// Room for data records in one RSP_UD: the user data of a long frame less the
// 12-byte fixed header.
inline constexpr int kMaxGenericRecords = mbus::kMaxUserData - 12;

// The RSP_UD of a meter's state: for the QZR meter its 83 bytes (L = 0x4D);
// for a generic meter the frame around its telegram number `telegram` (C 0x08,
// CI 0x72, the fixed header from the state).
QByteArray BuildResponse(const MeterState &state, int telegram = 0);

// One meter and its link-layer memory. The bus hands it every telegram that
// reaches it; the meter says what it answers and applies what it is told.
class MeterModel {
public:
    MeterState state;

    // SND_NKE: the frame count bit and the telegram sequence start afresh; a
    // reset at 253 also ends the selection.
    void linkReset(bool atSelectedAddress);

    // A selection by secondary address (the data of SND_UD CI 0x52 to 253):
    // a match selects the meter and starts its telegrams again at the first;
    // anything else deselects it. True when selected.
    bool select(const QByteArray &selection);

    // A REQ_UD2 with C field `c`: true when it asks for the last answer again
    // (a repetition under strict FCB; an unchanged FCB at a generic meter),
    // false when it asks for a new one. The answer itself is taken with
    // answer(), only when the line carries it.
    bool takeReqUd2(uint8_t c);

    // The RSP_UD the meter puts on the line: the last one again for a
    // repetition, otherwise the present state's with the present access
    // number, which then counts up.
    QByteArray answer(bool repeated);

    // A SND_UD with C field `c`, CI `ci` and its data. The QZR meter applies
    // it unless it is a repetition (not judged on a broadcast, which has no
    // FCB to keep); a generic meter takes it without acting on it. Returns
    // the baud rate the meter changes to once its acknowledgement is out, 0
    // for none.
    int takeSndUd(uint8_t c, uint8_t ci, const QByteArray &data, bool broadcast);

private:
    bool isRepetition(uint8_t c);
    bool nextGenericTelegram(uint8_t c);
    int apply(uint8_t ci, const QByteArray &data);
    void applyDataRecords(const QByteArray &data);
    void applyManufacturerBlock(const QByteArray &block);

    // The FCB of the last telegram accepted (strict QZR meter) or of the last
    // REQ_UD2 answered (generic meter); SND_NKE and power-up leave it clear,
    // so that the next telegram is expected with FCB set.
    bool m_lastFcb = false;
    QByteArray m_lastResponse; // the last RSP_UD, repeated to a repeated REQ_UD2
    int m_telegram = -1;       // generic meter: the entry last answered, -1 none since reset
};

} // namespace sim
