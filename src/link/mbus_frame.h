#pragma once
// M-Bus data link layer telegrams (EN 13757-2, FT1.2 frame formats): the
// telegrams this master sends, the answers it accepts, and the time-outs that
// follow from the line's baud rate. Pure functions, no I/O.

#include <QByteArray>
#include <QString>
#include <cstdint>

// Identity header of an RSP_UD: the fixed positions 5 and 7 to 16 of the
// answer, counted from its first 0x68.
struct TMeterHeader {
    QString Id;                  // positions 10, 9, 8, 7 as upper-case hex pairs
    uint8_t PrimaryAddress = 0;  // 5, the A field
    uint8_t Version = 0;         // 13
    uint8_t Medium = 0;          // 14
    uint8_t Status = 0;          // 16
    uint8_t AccessNumber = 0;    // 15
    QString Manufacturer;        // 11 (low) and 12 (high): three letters or "FFF"
};

namespace mbus {

// Frame delimiters and the single-character acknowledgement.
constexpr uint8_t kShortStart = 0x10;
constexpr uint8_t kLongStart = 0x68;
constexpr uint8_t kStop = 0x16;
constexpr uint8_t kAck = 0xE5;

// C fields sent by the master: bit 6 master-to-slave, bit 5 FCB, bit 4 FCV.
constexpr uint8_t kCReqUd2Fcb = 0x7B;
constexpr uint8_t kCReqUd2 = 0x5B;
constexpr uint8_t kCSndUdFcb = 0x73;
constexpr uint8_t kCSndUd = 0x53;
// SND_NKE, the link reset: the meter clears its frame count bit and expects
// the next telegram with FCB set. No FCV, so no FCB of its own.
constexpr uint8_t kCSndNke = 0x40;
// The frame count bit and its valid flag in the master's C fields.
constexpr uint8_t kCFcb = 0x20;
constexpr uint8_t kCFcv = 0x10;
// C field of a meter's RSP_UD with ACD and DFC clear.
constexpr uint8_t kCRspUd = 0x08;

// CI fields of the SND_UD telegrams this system sends.
constexpr uint8_t kCiApplicationReset = 0x50;
constexpr uint8_t kCiDataSend = 0x51;
constexpr uint8_t kCiFreeze = 0x54;
constexpr uint8_t kCiRtcCalibrationOn = 0xB3;
constexpr uint8_t kCiBaud300 = 0xB8;
constexpr uint8_t kCiBaud2400 = 0xBB;
constexpr uint8_t kCiBaud9600 = 0xBD;
constexpr uint8_t kCiSelectSecondary = 0x52;

// Primary addresses are 0 to 250. Addresses with a meaning of their own: 254 is answered by every meter on the
// line, 255 is a broadcast that no meter answers, 253 reaches the meter(s)
// selected by their secondary address (SND_UD with CI 0x52 to 253).
constexpr uint8_t kMaxPrimaryAddress = 250;
constexpr uint8_t kAddressSelected = 253;
constexpr uint8_t kAddressAnyMeter = 254;
constexpr uint8_t kAddressBroadcast = 255;

// An SND_UD carries at most 252 data bytes (L = n + 3 fits one byte).
constexpr int kMaxUserData = 252;
// The longest long frame: L = 255, plus 0x68 L L 0x68 ... CS 0x16.
constexpr int kMaxLongFrame = 255 + 6;

// Sum of the bytes, modulo 256.
uint8_t Checksum(const char *bytes, int count);
inline uint8_t Checksum(const QByteArray &bytes) { return Checksum(bytes.constData(), int(bytes.size())); }

// REQ_UD2 short frame: 10 C A CS 16, C = 0x7B with FCB set, 0x5B clear;
// 0x4B without FCV (`fcv` false), whatever `fcb`.
QByteArray BuildReqUd2(bool fcb, uint8_t address, bool fcv = true);

// SND_NKE short frame: 10 40 A CS 16.
QByteArray BuildSndNke(uint8_t address);

// SND_UD long frame: 68 L L 68 C A CI data CS 16 with L = n + 3,
// C = 0x73 with FCB set, 0x53 clear, 0x43 without FCV (`fcv` false). Data
// longer than 252 bytes is cut there.
QByteArray BuildSndUd(bool fcb, uint8_t address, uint8_t ci, const QByteArray &data = {}, bool fcv = true);

// CI of the meter baud-rate command: 0 -> 300, 2 -> 9600, anything else -> 2400.
uint8_t MeterBaudCi(uint8_t rateIndex);

// True when `frame` is exactly one complete, valid long frame: 68 L L 68,
// L >= 1, L + 6 bytes, checksum over the L bytes from the C field, stop 0x16.
bool IsValidLongFrame(const QByteArray &frame);

// Three letters of a 16-bit manufacturer code, five bits each with 64 added:
// (w >> 10) + 64, ((w >> 5) & 0x1F) + 64, (w & 0x1F) + 64. The first is not
// masked, so bit 15 set gives a character above 'Z'. Any character outside
// 'A'..'Z' gives "FFF".
QString ManufacturerLetters(uint16_t code);

// The identity header of a long frame of `length` bytes. Positions at or
// beyond `length` read as 0, so a short frame never reads outside itself.
TMeterHeader DecodeMeterHeader(const uint8_t *frame, int length);

// Time-outs in milliseconds, integer arithmetic, product first, one division.
// Response: (n + 30) * 11 * 1000 / baud + 500 after a telegram of n bytes.
int ResponseTimeoutMs(int telegramLength, uint16_t baud);
// Inter-character: 110000 / baud (ten character times of 11 bits).
int InterCharTimeoutMs(uint16_t baud);
// Line time of the longest long frame, 261 characters of 11 bits.
int LongestFrameLineMs(uint16_t baud);
// Line time of n characters of 11 bits, rounded up.
int LineTimeMs(int characters, uint16_t baud);
// The earliest moment, counted from the write, at which a meter's answer can
// begin to arrive: the telegram's own line time plus the meter's minimum
// turnaround of 11 bit times. Whatever comes sooner was sent before the
// meter had the telegram, whatever the port (a gateway cannot put the
// telegram on the line faster than its rate either).
int EarliestAnswerMs(int telegramLength, uint16_t baud);

// Inter-character time-out on a network port (an M-Bus gateway over TCP):
// the gateway forwards the serial bytes in pieces, of up to
// kNetworkPieceBytes bytes or whatever came within its packing time
// `gapMs`, so a pause between two pieces is as long as the longer of the
// two. Half as much again is added as margin for the network and both
// hosts; never below ten character times. TCP loses nothing, so a pause of
// this length is never a break inside a frame: a longer time-out only puts
// off the end of a try after a broken answer.
constexpr int kNetworkPieceBytes = 32;
int NetworkInterCharTimeoutMs(uint16_t baud, int gapMs);

} // namespace mbus
