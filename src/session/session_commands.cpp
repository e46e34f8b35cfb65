// The single-telegram commands that change a meter: application reset,
// the meter's baud rate, freeze, RTC calibration mode.
#include "session_internal.h"

namespace session {

using namespace internal;

Result MeterSession::OneMeterAt(uint8_t address, bool &paused)
{
    paused = false;
    if (address != mbus::kAddressAnyMeter)
        return {};
    const ReadResult read = ReadOneMeter(address);
    if (!read.answered || !read.Ok())
        return read;
    // The meter that answered has just sent: it needs the pause before the
    // command, as after any exchange.
    Pause(kCommandPauseMs);
    paused = true;
    return {};
}

Result MeterSession::SendCommand(const QString &operation, uint8_t address, const QString &parameters,
                                 bool pause, const std::function<bool()> &send)
{
    return Operation<Result>(RecordKind::Change, operation, AddressText(address), parameters, [&](Recorded &record) {
        const auto command = [&] {
            bool paused = false;
            if (const Result one = OneMeterAt(address, paused); !one.Ok())
                return one;
            if (const Result held = RecordHolds(); !held.Ok())
                return held;
            if (pause && !paused)
                Pause(kCommandPauseMs);
            return Exchange(address, send);
        };
        const Result r = record.Allowed() ? command() : record.Refusal();
        record.Done(r);
        return r;
    });
}

Result MeterSession::Reset(uint8_t address)
{
    return SendCommand(operation::kReset, address, QString(), false,
                       [&] { return m_link->ApplicationReset(address); });
}

Result MeterSession::SetMeterBaudRate(uint8_t address, BaudRate rate)
{
    // The link's rate index: 0 for 300, 1 for 2400, 2 for 9600.
    const uint8_t index = rate == BaudRate::Baud300 ? 0 : rate == BaudRate::Baud9600 ? 2 : 1;
    return SendCommand(operation::kMeterBaud, address, QStringLiteral("%1 Baud").arg(BaudValue(rate)), false,
                       [&] { return m_link->SetMeterBaudRate(address, index); });
}

Result MeterSession::Freeze()
{
    return SendCommand(operation::kFreeze, mbus::kAddressBroadcast, QString(), true, [&] {
        return m_link->SendUserData(mbus::kAddressBroadcast, mbus::kCiFreeze, QByteArray());
    });
}

Result MeterSession::Rtc(uint8_t address, bool on)
{
    return SendCommand(operation::kRtc, address, on ? QStringLiteral("ein") : QStringLiteral("aus"), true, [&] {
        return on ? m_link->SendUserData(address, mbus::kCiRtcCalibrationOn, QByteArray())
                  : m_link->ApplicationReset(address);
    });
}

} // namespace session
