#include "rfc2217.h"

#include <initializer_list>

namespace rfc2217 {

namespace {
QByteArray Bytes(std::initializer_list<uint8_t> bytes)
{
    QByteArray out;
    out.reserve(qsizetype(bytes.size()));
    for (const uint8_t byte : bytes)
        out.append(char(byte));
    return out;
}
} // namespace

QByteArray EscapeData(QByteArrayView data)
{
    QByteArray out;
    out.reserve(data.size() + 8);
    for (const char byte : data) {
        out.append(byte);
        if (uint8_t(byte) == kIac)
            out.append(byte);
    }
    return out;
}

QByteArray Negotiation(uint8_t verb, uint8_t option)
{
    return Bytes({kIac, verb, option});
}

QByteArray ComPortCommand(uint8_t command, QByteArrayView value)
{
    QByteArray out = Bytes({kIac, kSb, kOptionComPort, command});
    out += EscapeData(value);
    return out + Bytes({kIac, kSe});
}

QByteArray SetBaudRate(uint32_t baud)
{
    return ComPortCommand(kSetBaudRate,
                          Bytes({uint8_t(baud >> 24), uint8_t(baud >> 16), uint8_t(baud >> 8), uint8_t(baud)}));
}

QByteArray SetDataSize(uint8_t bits)
{
    return ComPortCommand(kSetDataSize, Bytes({bits}));
}

QByteArray SetParity(uint8_t parity)
{
    return ComPortCommand(kSetParity, Bytes({parity}));
}

QByteArray SetStopSize(uint8_t stopSize)
{
    return ComPortCommand(kSetStopSize, Bytes({stopSize}));
}

QByteArray SetControl(uint8_t control)
{
    return ComPortCommand(kSetControl, Bytes({control}));
}

QByteArray PurgeData(uint8_t which)
{
    return ComPortCommand(kPurgeData, Bytes({which}));
}

QByteArray ClientGreeting()
{
    return Negotiation(kWill, kOptionBinary) + Negotiation(kDo, kOptionBinary)
        + Negotiation(kDo, kOptionSuppressGoAhead) + Negotiation(kWill, kOptionComPort);
}

std::optional<ComPortReply> ComPort(const Command &command)
{
    if (command.kind != Command::Kind::Subnegotiation || command.option != kOptionComPort
        || command.payload.isEmpty())
        return std::nullopt;
    return ComPortReply{uint8_t(command.payload.at(0)), command.payload.mid(1)};
}

std::optional<uint32_t> BaudRateValue(QByteArrayView value)
{
    if (value.size() != 4)
        return std::nullopt;
    uint32_t baud = 0;
    for (const char byte : value)
        baud = (baud << 8) | uint8_t(byte);
    return baud;
}

void Decoder::Feed(QByteArrayView bytes, QByteArray &data, QList<Command> &commands)
{
    for (const char c : bytes) {
        const auto byte = uint8_t(c);
        switch (m_state) {
        case State::Data:
            if (byte == kIac)
                m_state = State::Iac;
            else
                data.append(c);
            break;
        case State::Iac:
            if (byte == kIac) {  // an escaped 0xFF of the serial data
                data.append(c);
                m_state = State::Data;
            } else if (byte >= kWill && byte <= kDont) {
                m_verb = byte;
                m_state = State::Verb;
            } else if (byte == kSb) {
                m_sub.clear();
                m_subOverlong = false;
                m_state = State::Subnegotiation;
            } else {
                // NOP, GA, a stray SE and the like carry nothing for a
                // serial line.
                m_state = State::Data;
            }
            break;
        case State::Verb:
            commands.append(Command{Command::Kind::Negotiation, m_verb, byte, {}});
            m_state = State::Data;
            break;
        case State::Subnegotiation:
            if (byte == kIac)
                m_state = State::SubnegotiationIac;
            else
                AppendSub(c);
            break;
        case State::SubnegotiationIac:
            if (byte == kIac) {
                AppendSub(c);
                m_state = State::Subnegotiation;
            } else if (byte == kSe) {
                if (!m_subOverlong && !m_sub.isEmpty())
                    commands.append(Command{Command::Kind::Subnegotiation, 0, uint8_t(m_sub.at(0)),
                                            m_sub.mid(1)});
                m_sub.clear();
                m_state = State::Data;
            } else {
                // IAC followed by anything but IAC or SE inside a
                // subnegotiation: the peer broke it off. Drop it and take
                // the IAC as the start of the next command.
                m_sub.clear();
                m_state = State::Iac;
                Feed(QByteArrayView(&c, 1), data, commands);
            }
            break;
        }
    }
}

void Decoder::AppendSub(char byte)
{
    if (m_sub.size() < kMaxSubnegotiation)
        m_sub.append(byte);
    else
        m_subOverlong = true;
}

} // namespace rfc2217
