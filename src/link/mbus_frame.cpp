#include "mbus_frame.h"

#include <algorithm>

namespace mbus {

uint8_t Checksum(const char *bytes, int count)
{
    unsigned sum = 0;
    for (int i = 0; i < count; ++i)
        sum += uint8_t(bytes[i]);
    return uint8_t(sum);
}

namespace {

QByteArray ShortFrame(uint8_t c, uint8_t address)
{
    QByteArray t;
    t.reserve(5);
    t.append(char(kShortStart));
    t.append(char(c));
    t.append(char(address));
    t.append(char(uint8_t(c + address)));
    t.append(char(kStop));
    return t;
}

} // namespace

QByteArray BuildReqUd2(bool fcb, uint8_t address, bool fcv)
{
    return ShortFrame(!fcv ? uint8_t(kCReqUd2 & ~kCFcv) : fcb ? kCReqUd2Fcb : kCReqUd2, address);
}

QByteArray BuildSndNke(uint8_t address)
{
    return ShortFrame(kCSndNke, address);
}

QByteArray BuildSndUd(bool fcb, uint8_t address, uint8_t ci, const QByteArray &data, bool fcv)
{
    const QByteArray payload = data.left(kMaxUserData);
    const uint8_t l = uint8_t(payload.size() + 3);
    QByteArray t;
    t.reserve(payload.size() + 9);
    t.append(char(kLongStart));
    t.append(char(l));
    t.append(char(l));
    t.append(char(kLongStart));
    t.append(char(!fcv ? uint8_t(kCSndUd & ~kCFcv) : fcb ? kCSndUdFcb : kCSndUd));
    t.append(char(address));
    t.append(char(ci));
    t.append(payload);
    t.append(char(Checksum(t.constData() + 4, int(t.size()) - 4)));
    t.append(char(kStop));
    return t;
}

uint8_t MeterBaudCi(uint8_t rateIndex)
{
    switch (rateIndex) {
    case 0: return kCiBaud300;
    case 2: return kCiBaud9600;
    default: return kCiBaud2400;
    }
}

bool IsValidLongFrame(const QByteArray &frame)
{
    if (frame.size() < 7)
        return false;
    const uint8_t l = uint8_t(frame[1]);
    if (uint8_t(frame[0]) != kLongStart || uint8_t(frame[3]) != kLongStart)
        return false;
    if (l == 0 || uint8_t(frame[2]) != l || frame.size() != l + 6)
        return false;
    return uint8_t(frame[l + 5]) == kStop && uint8_t(frame[l + 4]) == Checksum(frame.constData() + 4, l);
}

QString ManufacturerLetters(uint16_t code)
{
    const int letters[3] = {(code >> 10) + 64, ((code >> 5) & 0x1F) + 64, (code & 0x1F) + 64};
    QString text;
    for (int c : letters) {
        if (c < 'A' || c > 'Z')
            return QStringLiteral("FFF");
        text.append(QChar(c));
    }
    return text;
}

TMeterHeader DecodeMeterHeader(const uint8_t *frame, int length)
{
    const auto at = [&](int pos) -> uint8_t { return pos < length ? frame[pos] : 0; };
    TMeterHeader h;
    h.Id = QStringLiteral("%1%2%3%4")
               .arg(at(10), 2, 16, QLatin1Char('0'))
               .arg(at(9), 2, 16, QLatin1Char('0'))
               .arg(at(8), 2, 16, QLatin1Char('0'))
               .arg(at(7), 2, 16, QLatin1Char('0'))
               .toUpper();
    h.PrimaryAddress = at(5);
    h.Version = at(13);
    h.Medium = at(14);
    h.AccessNumber = at(15);
    h.Status = at(16);
    h.Manufacturer = ManufacturerLetters(uint16_t(at(11) | (at(12) << 8)));
    return h;
}

int ResponseTimeoutMs(int telegramLength, uint16_t baud)
{
    return (telegramLength + 30) * 11 * 1000 / baud + 500;
}

int InterCharTimeoutMs(uint16_t baud)
{
    return 110000 / baud;
}

int LongestFrameLineMs(uint16_t baud)
{
    return kMaxLongFrame * 11 * 1000 / baud;
}

int LineTimeMs(int characters, uint16_t baud)
{
    return (characters * 11 * 1000 + baud - 1) / baud;
}

int EarliestAnswerMs(int telegramLength, uint16_t baud)
{
    // Rounded down: a byte that arrives in the same millisecond is not early.
    return (telegramLength * 11 + 11) * 1000 / baud;
}

int NetworkInterCharTimeoutMs(uint16_t baud, int gapMs)
{
    const int pause = std::max(gapMs, LineTimeMs(kNetworkPieceBytes, baud));
    return std::max(InterCharTimeoutMs(baud), pause * 3 / 2);
}

} // namespace mbus
