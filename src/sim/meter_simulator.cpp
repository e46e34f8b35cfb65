#include "meter_simulator.h"

#include "mbus_frame.h"
#include "secondary_address.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace sim {

namespace {

// RSP_UD of this meter: C field 0x08 (RSP_UD, ACD and DFC clear), CI 0x72
// (variable data structure with the 12-byte fixed header, LSB first).
constexpr uint8_t kCRspUd = 0x08;
// SND_NKE, the link reset: 10 40 A CS 16. C fields of the master carry the
// frame count bit in bit 5 and its valid flag (FCV) in bit 4.
constexpr uint8_t kCSndNke = 0x40;
constexpr uint8_t kCFcb = 0x20;
constexpr uint8_t kCFcv = 0x10;
// Pace of the endless stream when the line has no baud rate of its own.
constexpr int kEndlessStreamBaud = 9600;
constexpr uint8_t kCiRspUdVariable = 0x72;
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

// Without line timing bytes arrive as fast as TCP carries them; a frame still
// incomplete after this long is given up.
constexpr int kRxGapUntimedMs = 500;

// Byte values sent in place of the right ones by the frame faults.
constexpr char kWrongByte = 0x00;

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
    Append(r, kCRspUd);
    Append(r, address);
    Append(r, kCiRspUdVariable);
    r.append(userData);
    Append(r, mbus::Checksum(r.constData() + 4, l));
    Append(r, mbus::kStop);
    return r;
}

// The byte-level faults on an answer of either kind. A single character has
// no L, start, checksum or stop byte to break.
QByteArray ApplyFrameFaults(QByteArray a, const Faults &f)
{
    const int n = int(a.size());
    if (n >= 6 && uint8_t(a[0]) == mbus::kLongStart) {
        if (f.differingL)
            a[2] = char(uint8_t(a[1]) + 1);
        if (f.missingSecondStart)
            a[3] = kWrongByte;
        if (f.wrongChecksum)
            a[n - 2] = char(uint8_t(a[n - 2]) + 1);
        if (f.wrongStop)
            a[n - 1] = kWrongByte;
    }
    if (f.truncateTo >= 0 && f.truncateTo < n)
        a.truncate(f.truncateTo);
    return a;
}

} // namespace

MeterSimulator::MeterSimulator(QObject *parent)
    : QObject(parent),
      m_server(new QTcpServer(this)),
      m_rxGapTimer(new QTimer(this)),
      m_txTimer(new QTimer(this))
{
    m_meters.push_back(std::make_unique<Meter>());
    m_rxGapTimer->setSingleShot(true);
    m_rxGapTimer->setTimerType(Qt::PreciseTimer);
    m_txTimer->setSingleShot(true);
    m_txTimer->setTimerType(Qt::PreciseTimer);
    connect(m_server, &QTcpServer::newConnection, this, &MeterSimulator::onNewConnection);
    connect(m_rxGapTimer, &QTimer::timeout, this, &MeterSimulator::onRxGap);
    connect(m_txTimer, &QTimer::timeout, this, &MeterSimulator::pumpTransmission);
}

MeterSimulator::~MeterSimulator()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

bool MeterSimulator::listen(const QHostAddress &address, quint16 port)
{
    if (m_server->isListening())
        m_server->close();
    return m_server->listen(address, port);
}

quint16 MeterSimulator::port() const
{
    return m_server->serverPort();
}

QString MeterSimulator::deviceName() const
{
    QHostAddress a = m_server->serverAddress();
    if (a.isNull() || a == QHostAddress::Any || a == QHostAddress::AnyIPv4 || a == QHostAddress::AnyIPv6)
        a = QHostAddress(QHostAddress::LocalHost);
    const QString host = a.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(a.toString())
                             : a.toString();
    return QStringLiteral("tcp://%1:%2").arg(host).arg(port());
}

int MeterSimulator::addMeter(const MeterState &state)
{
    auto m = std::make_unique<Meter>();
    m->state = state;
    m_meters.push_back(std::move(m));
    return int(m_meters.size()) - 1;
}

void MeterSimulator::setMeters(const QList<MeterState> &meters)
{
    m_txBaudMeters.clear();
    m_meters.clear();
    for (const MeterState &s : meters)
        addMeter(s);
    if (m_meters.empty())
        m_meters.push_back(std::make_unique<Meter>());
}

void MeterSimulator::clearLog()
{
    m_received.clear();
    m_sent.clear();
}

void MeterSimulator::dropConnection()
{
    closeConnection();
}

void MeterSimulator::sendNoise(const QByteArray &bytes)
{
    if (!m_socket)
        return;
    m_socket->write(bytes);
    m_socket->flush();
}

QByteArray MeterSimulator::BuildResponse(const MeterState &s, int telegram)
{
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

QByteArray MeterSimulator::CombineOnLine(const QList<QByteArray> &answers)
{
    if (answers.size() == 1)
        return answers.first();
    // Meters never answer in step: each starts after its own response delay
    // and clocks its bits by its own oscillator. Where their characters
    // differ, bits of both fall into one character time and the receiver
    // reports a framing or parity error: the character is lost. Where they
    // agree, as several 0xE5 do, it arrives clean. The longer answer runs on
    // alone behind the shorter.
    qsizetype longest = 0;
    for (const QByteArray &a : answers)
        longest = std::max(longest, a.size());
    QByteArray line;
    for (qsizetype i = 0; i < longest; ++i) {
        int sent = -1;
        bool equal = true;
        for (const QByteArray &a : answers) {
            if (i >= a.size())
                continue;
            const int c = uint8_t(a[i]);
            equal = equal && (sent < 0 || sent == c);
            sent = c;
        }
        if (equal)
            line.append(char(sent));
    }
    return line;
}

void MeterSimulator::onNewConnection()
{
    while (QTcpSocket *s = m_server->nextPendingConnection()) {
        // One master at a time: a new connection replaces the old one.
        closeConnection();
        m_socket = s;
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(s, &QTcpSocket::readyRead, this, &MeterSimulator::onReadyRead);
        connect(s, &QTcpSocket::disconnected, this, &MeterSimulator::closeConnection);
        emit masterConnected(QStringLiteral("%1:%2").arg(s->peerAddress().toString()).arg(s->peerPort()));
        // The master may have written before the connection was taken up.
        if (m_socket == s && s->bytesAvailable() > 0)
            onReadyRead();
    }
}

void MeterSimulator::closeConnection()
{
    if (!m_socket)
        return;
    QTcpSocket *s = m_socket;
    m_socket = nullptr;
    if (m_txActive)
        finishTransmission();
    m_rxBuffer.clear();
    m_rxGapTimer->stop();
    s->disconnect(this);
    s->abort();
    s->deleteLater();
    emit masterDisconnected();
}

void MeterSimulator::onReadyRead()
{
    if (!m_socket)
        return;
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty())
        return;
    // A level converter that echoes: every byte goes straight back, before
    // the meter has even seen the whole telegram.
    if (faultsActive() && m_faults.echo) {
        m_socket->write(bytes);
        m_socket->flush();
        emit bytesEchoed(bytes);
    }
    m_rxBuffer.append(bytes);
    processRxBuffer();
}

void MeterSimulator::processRxBuffer()
{
    m_rxGapTimer->stop();
    while (!m_rxBuffer.isEmpty()) {
        const auto at = [this](int i) { return uint8_t(m_rxBuffer[i]); };
        const int size = int(m_rxBuffer.size());
        int frameLength = 0; // stays 0 when the first byte starts no valid frame
        if (at(0) == mbus::kShortStart) {
            if (size < 5)
                break;
            if (at(4) == mbus::kStop && at(3) == uint8_t(at(1) + at(2)))
                frameLength = 5;
        } else if (at(0) == mbus::kLongStart) {
            if (size < 4)
                break;
            const int l = at(1);
            // A telegram to a meter holds at least C, A and CI.
            if (l >= 3 && at(2) == l && at(3) == mbus::kLongStart) {
                if (size < l + 6)
                    break;
                if (mbus::IsValidLongFrame(m_rxBuffer.left(l + 6)))
                    frameLength = l + 6;
            }
        }
        if (frameLength == 0) {
            // Not the start of a telegram: skip one byte and look again.
            m_rxBuffer.remove(0, 1);
            continue;
        }
        const QByteArray telegram = m_rxBuffer.left(frameLength);
        m_rxBuffer.remove(0, frameLength);
        handleTelegram(telegram);
    }
    if (!m_rxBuffer.isEmpty()) {
        // Ten character times of silence end a frame in progress.
        m_rxGapTimer->start(m_faults.lineBaud > 0 ? qMax(1, 110000 / m_faults.lineBaud) : kRxGapUntimedMs);
    }
}

void MeterSimulator::onRxGap()
{
    // The frame in progress broke off: give up its first byte and look for a
    // telegram behind it.
    if (m_rxBuffer.isEmpty())
        return;
    m_rxBuffer.remove(0, 1);
    processRxBuffer();
}

QList<MeterSimulator::Meter *> MeterSimulator::metersAt(uint8_t address) const
{
    // 254 reaches every meter (each answers), 255 every meter (none answers),
    // 253 the meters selected by their secondary address, any other address
    // every meter that has it as primary address.
    QList<Meter *> reached;
    for (const auto &m : m_meters) {
        const bool hit = address == mbus::kAddressAnyMeter || address == mbus::kAddressBroadcast
                         || (address == meter::kAddressSelected ? m->state.selected
                                                                : m->state.primaryAddress == address);
        if (hit)
            reached.append(m.get());
    }
    return reached;
}

void MeterSimulator::handleTelegram(const QByteArray &telegram)
{
    m_received.append(telegram);
    emit telegramReceived(telegram);
    // Half duplex: when the master talks, the meters stop talking.
    if (m_txActive)
        finishTransmission();

    const bool isShort = uint8_t(telegram[0]) == mbus::kShortStart;
    const uint8_t c = uint8_t(telegram[isShort ? 1 : 4]);
    const uint8_t a = uint8_t(telegram[isShort ? 2 : 5]);
    const int length = int(telegram.size());
    const bool broadcast = a == mbus::kAddressBroadcast;
    const bool sndUd = !isShort && (c == mbus::kCSndUd || c == mbus::kCSndUdFcb);
    const QByteArray data = isShort ? QByteArray() : telegram.mid(7, telegram.size() - 9);
    if (sndUd && a == meter::kAddressSelected && uint8_t(telegram[6]) == meter::kCiSelectSecondary) {
        handleSelection(data, length);
        return;
    }
    const QList<Meter *> reached = metersAt(a);
    if (reached.isEmpty())
        return;

    if (isShort) {
        if (c == kCSndNke) {
            // The link reset: each meter starts its frame count and telegram
            // sequence afresh, and a reset at 253 ends the selection. All
            // acknowledge at once, unless it was a broadcast; equal 0xE5 on
            // the line merge into one.
            for (Meter *m : reached) {
                ++m->state.linkResets;
                m->lastFcb = false;
                m->telegram = -1;
                if (a == meter::kAddressSelected)
                    m->state.selected = false;
            }
            if (!broadcast)
                acknowledgeLinkReset(length);
            return;
        }
        // REQ_UD2: answered with the RSP_UD; never on a broadcast.
        if ((c == mbus::kCReqUd2 || c == mbus::kCReqUd2Fcb) && !broadcast) {
            QList<Reply> replies;
            for (Meter *m : reached) {
                const bool repeated = m->state.telegrams.isEmpty() ? IsRepetition(*m, c) : !NextGenericTelegram(*m, c);
                replies.append({m, repeated});
            }
            respond(replies, true, length);
        }
        return;
    }
    if (!sndUd)
        return;
    const uint8_t ci = uint8_t(telegram[6]);
    QList<Reply> replies;
    QList<Meter *> baudMeters;
    int baudAfter = 0;
    for (Meter *m : reached) {
        replies.append({m, false});
        // A generic meter takes the telegram without acting on it; a
        // repetition was applied when it first came and is only acknowledged.
        if (!m->state.telegrams.isEmpty() || (!broadcast && IsRepetition(*m, c)))
            continue;
        if (const int baud = applySndUd(m->state, ci, data)) {
            baudAfter = baud;
            baudMeters.append(m);
        }
    }
    if (broadcast) {
        // Applied by every meter, acknowledged by none.
        if (baudAfter)
            applyBaudRate(baudMeters, baudAfter);
        return;
    }
    respond(replies, false, length, baudAfter, baudMeters);
}

void MeterSimulator::handleSelection(const QByteArray &data, int telegramLength)
{
    // Every meter checks the selection against its own identity: a match
    // selects it and it acknowledges; any other meter deselects itself and
    // stays silent. A selection begins a read of its own, so a meter with
    // several telegrams starts again at its first.
    QList<Reply> replies;
    for (const auto &m : m_meters) {
        MeterState &s = m->state;
        s.selected = meter::SelectionMatches(data, s.id, s.manufacturer, s.version, s.medium);
        if (s.selected) {
            m->telegram = -1;
            replies.append({m.get(), false});
        }
    }
    if (!replies.isEmpty())
        respond(replies, false, telegramLength);
}

int MeterSimulator::applySndUd(MeterState &s, uint8_t ci, const QByteArray &data)
{
    switch (ci) {
    case mbus::kCiDataSend:
        applyDataRecords(s, data);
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

void MeterSimulator::applyDataRecords(MeterState &s, const QByteArray &data)
{
    const int n = int(data.size());
    int i = 0;
    while (i < n) {
        const uint8_t dif = uint8_t(data[i]);
        if (dif == kDifManufacturer) {
            applyManufacturerBlock(s, data.mid(i + 1));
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

void MeterSimulator::applyManufacturerBlock(MeterState &s, const QByteArray &block)
{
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

void MeterSimulator::applyBaudRate(const QList<Meter *> &meters, int baud)
{
    for (Meter *m : meters)
        m->state.baudRate = baud;
    if (m_faults.lineBaud > 0)
        m_faults.lineBaud = baud;
}

bool MeterSimulator::IsRepetition(Meter &m, uint8_t c)
{
    if (!m.state.strictFcb || !(c & kCFcv))
        return false;
    const bool fcb = (c & kCFcb) != 0;
    if (fcb == m.lastFcb)
        return true;
    m.lastFcb = fcb;
    return false;
}

bool MeterSimulator::NextGenericTelegram(Meter &m, uint8_t c)
{
    // The first REQ_UD2 after a reset gets the first telegram; later ones the
    // next, wrapping after the last, when the FCB toggled (or is not valid);
    // an unchanged FCB asks for the same telegram again.
    const bool fcb = (c & kCFcb) != 0;
    const bool isNew = m.telegram < 0 || !(c & kCFcv) || fcb != m.lastFcb;
    if (isNew)
        m.telegram = (m.telegram + 1) % int(m.state.telegrams.size());
    m.lastFcb = fcb;
    return isNew;
}

QByteArray MeterSimulator::responseOf(Meter &m, bool repeated)
{
    if (repeated && !m.lastResponse.isEmpty())
        return m.lastResponse;
    // The answer carries the present access number, then it counts up.
    m.lastResponse = BuildResponse(m.state, std::max(0, m.telegram));
    ++m.state.accessNumber;
    return m.lastResponse;
}

void MeterSimulator::acknowledgeLinkReset(int telegramLength)
{
    // Only a silent meter stays silent; the other faults concern the answers
    // to reads and writes, and the link reset does not count as one.
    if (faultsActive() && m_faults.silent)
        return;
    m_txRepeat.clear();
    const qint64 charNs = m_faults.lineBaud > 0 ? 11000000000LL / m_faults.lineBaud : 0;
    transmit(QByteArray(1, char(mbus::kAck)), telegramLength * charNs, -1, 0, 0);
}

void MeterSimulator::consumeFaultyAnswer()
{
    if (m_faults.faultyAnswers > 0)
        --m_faults.faultyAnswers;
}

void MeterSimulator::respond(const QList<Reply> &replies, bool longFrame, int telegramLength, int baudAfter,
                             const QList<Meter *> &baudMeters)
{
    const bool faulty = faultsActive();
    if (faulty)
        consumeFaultyAnswer();
    if (faulty && m_faults.silent) {
        if (baudAfter)
            applyBaudRate(baudMeters, baudAfter);
        return;
    }
    if (faulty && m_faults.wrongKind)
        longFrame = !longFrame;

    // Every meter reached answers at the same moment: on the line their
    // answers become one stream.
    QList<QByteArray> answers;
    for (const Reply &r : replies)
        answers.append(longFrame ? responseOf(*r.meter, r.repeated) : QByteArray(1, char(mbus::kAck)));
    QByteArray answer = CombineOnLine(answers);
    int pauseIndex = -1;
    qint64 pauseNs = 0, delayNs = 0;
    m_txRepeat.clear();
    if (faulty) {
        if (m_faults.endlessStream && longFrame) {
            Faults broken;
            broken.wrongChecksum = true;
            m_txRepeat = ApplyFrameFaults(answer, broken);
            answer = m_txRepeat;
        }
        answer = m_faults.garbageBefore + ApplyFrameFaults(answer, m_faults);
        if (m_faults.pauseAfterByte >= 0) {
            pauseIndex = int(m_faults.garbageBefore.size()) + m_faults.pauseAfterByte;
            pauseNs = qint64(m_faults.pauseMs) * 1000000;
        }
        delayNs = qint64(m_faults.answerDelayMs) * 1000000;
    }

    // The answer starts only after the telegram itself has crossed the line.
    const qint64 charNs = m_faults.lineBaud > 0 ? 11000000000LL / m_faults.lineBaud : 0;
    transmit(answer, delayNs + telegramLength * charNs, pauseIndex, pauseNs, baudAfter, baudMeters);
}

void MeterSimulator::transmit(const QByteArray &answer, qint64 startNs, int pauseIndex, qint64 pauseNs,
                              int baudAfter, const QList<Meter *> &baudMeters)
{
    // Each byte is due at a fixed time from now. With line timing a byte takes
    // 11 bit times (8E1); the byte is passed on once it is complete. An
    // endless stream is always paced, or it would flood the connection.
    const int baud = m_faults.lineBaud > 0 ? m_faults.lineBaud : (m_txRepeat.isEmpty() ? 0 : kEndlessStreamBaud);
    const qint64 charNs = baud > 0 ? 11000000000LL / baud : 0;
    m_txStream = answer;
    m_txDueNs.clear();
    m_txDueNs.reserve(answer.size());
    for (int i = 0; i < answer.size(); ++i)
        m_txDueNs.append(startNs + (i + 1) * charNs + (pauseIndex >= 0 && i >= pauseIndex ? pauseNs : 0));
    // Pieces: all bytes of a piece go together once its last byte is due,
    // and never sooner than chunkMs after the piece before.
    const int k = faultsActive() ? m_faults.chunkBytes : 0;
    if (k > 0) {
        const qint64 gapNs = qint64(m_faults.chunkMs) * 1000000;
        qint64 previous = 0;
        for (int first = 0; first < answer.size(); first += k) {
            const int last = std::min(int(answer.size()), first + k) - 1;
            qint64 due = m_txDueNs[last];
            if (first > 0)
                due = std::max(due, previous + gapNs);
            for (int i = first; i <= last; ++i)
                m_txDueNs[i] = due;
            previous = due;
        }
    }
    m_txRepeatCharNs = charNs;
    m_txNext = 0;
    m_txBaudAfter = baudAfter;
    m_txBaudMeters = baudMeters;
    m_txActive = true;
    m_txClock.start();
    pumpTransmission();
}

void MeterSimulator::pumpTransmission()
{
    if (!m_txActive)
        return;
    const qint64 now = m_txClock.nsecsElapsed();
    int end = m_txNext;
    while (end < m_txStream.size() && m_txDueNs[end] <= now)
        ++end;
    if (end > m_txNext) {
        if (m_socket) {
            m_socket->write(m_txStream.constData() + m_txNext, end - m_txNext);
            m_socket->flush();
        }
        m_txNext = end;
    }
    if (m_txNext >= m_txStream.size() && !m_txRepeat.isEmpty()) {
        // The endless stream: the broken frame once more, right behind.
        const qint64 from = m_txDueNs.isEmpty() ? now : m_txDueNs.last();
        for (int i = 0; i < m_txRepeat.size(); ++i)
            m_txDueNs.append(from + (i + 1) * m_txRepeatCharNs);
        m_txStream += m_txRepeat;
    }
    if (m_txNext >= m_txStream.size()) {
        finishTransmission();
        return;
    }
    // Behind schedule (a busy machine stalled this process) the next byte is
    // already due: send it at the next turn of the event loop.
    const qint64 waitNs = std::max<qint64>(0, m_txDueNs[m_txNext] - now);
    m_txTimer->start(int((waitNs + 999999) / 1000000));
}

void MeterSimulator::finishTransmission()
{
    m_txTimer->stop();
    const QByteArray sentBytes = m_txStream.left(m_txNext);
    const int baudAfter = m_txBaudAfter;
    const QList<Meter *> baudMeters = m_txBaudMeters;
    m_txActive = false;
    m_txStream.clear();
    m_txDueNs.clear();
    m_txNext = 0;
    m_txBaudAfter = 0;
    m_txBaudMeters.clear();
    m_txRepeat.clear();
    m_sent.append(sentBytes);
    emit answerSent(sentBytes);
    if (baudAfter)
        applyBaudRate(baudMeters, baudAfter);
}

} // namespace sim
