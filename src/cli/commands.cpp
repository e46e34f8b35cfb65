// qzrmbus-cli reset, freeze, baud and rtc: one command telegram each,
// acknowledged by the meter (a broadcast by none).
#include "invocation.h"

#include "cli_texts.h"
#include "texts.h"

namespace cli {

int Invocation::reset()
{
    const uint8_t address = checkAddress();
    openForChange(session::operation::kReset, address);
    findRate(address);
    if (secondary)
        select();
    report(bus->Reset(address));
    confirm(address, texts::kCliResetDone, texts::kCliResetBroadcast);
    return kExitOk;
}

int Invocation::freeze()
{
    // Every meter on the bus; none answers.
    openForChange(session::operation::kFreeze, mbus::kAddressBroadcast);
    report(bus->Freeze());
    confirm(mbus::kAddressBroadcast, texts::kCliFreezeSent, texts::kCliFreezeSent);
    return kExitOk;
}

int Invocation::baud()
{
    const QString text = a.positionals.first();
    const std::optional<session::BaudRate> meterRate = BaudRateOf(text);
    if (!meterRate)
        usage(texts::kCliBadMeterBaud.arg(text));
    const uint8_t address = checkAddress();
    // Sent and acknowledged at the PC's present rate.
    openForChange(session::operation::kMeterBaud, address);
    findRate(address);
    if (secondary)
        select();
    report(bus->SetMeterBaudRate(address, *meterRate));
    // The meter listens at its new rate from now on: so does its
    // deselection.
    if (secondary)
        bus->SetBaudRate(*meterRate);
    confirm(address, texts::kCliMeterBaudSet.arg(text), texts::kCliMeterBaudBroadcast.arg(text));
    return kExitOk;
}

int Invocation::rtc()
{
    const QString state = a.positionals.first();
    if (state != u"on" && state != u"off")
        usage(texts::kCliRtcOnOff.arg(state));
    // The window opens the calibration mode in the factory mode only.
    refuseWithoutFactoryMode(texts::kCliRtcMode);
    const uint8_t address = checkAddress();
    openForChange(session::operation::kRtc, address);
    findRate(address);
    if (secondary)
        select();
    // Off is the application reset: the meter has no telegram of its own for it.
    report(bus->Rtc(address, state == u"on"));
    confirm(address, state == u"on" ? texts::kCliRtcOn : texts::kCliRtcOff, texts::kCliSentBroadcast);
    return kExitOk;
}

} // namespace cli
