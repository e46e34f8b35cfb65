#pragma once
// The device name tests open the meter simulator by: its own (TCP loopback,
// or the in-process line), with a short gateway gap. The simulator hands
// each byte on as soon as the line has carried it, so an answer has no
// pauses but the line's own; the default gap of a network port (250 ms, for
// a gateway that packs) would only lengthen every silent try and every wait
// for a quiet line. The link still allows at least 32 characters' line time
// between two pieces. Tests of the default gap open DefaultGapPort.

#include "port.h"
#include "meter_simulator.h"
#include "virtual_clock.h"

#include <QAbstractEventDispatcher>
#include <QString>

inline constexpr int kLoopbackGapMs = 20;

// The response time-out of the exchanges of tests whose waits for a silent
// meter are not what they test: the simulator starts its answer as soon as
// the telegram is in, so half the 500 ms a meter is given by formula still
// leaves a wide margin on a busy machine. Tests of the time-outs keep the
// link's own.
inline constexpr int kLoopbackResponseMs = 250;

inline QString LoopbackPort(const sim::MeterSimulator &simulator)
{
    return simulator.deviceName() + QStringLiteral("?gap=%1").arg(kLoopbackGapMs);
}

// The simulator as a network port at the default gap: "tcp://" without a
// gap has it, the in-process line is a network port only with one.
inline QString DefaultGapPort(const sim::MeterSimulator &simulator)
{
    const QString device = simulator.deviceName();
    if (!device.startsWith(QLatin1String("inproc:")))
        return device;
    return device + QStringLiteral("?gap=%1").arg(MbusPort::kNetworkGapMs);
}

// Puts the simulator where the test program's event loop hears it: on the
// in-process line when the program runs on the virtual clock (which hears
// no socket), else on TCP loopback. Whether it listens.
inline bool ListenWhereHeard(sim::MeterSimulator &simulator)
{
    if (dynamic_cast<VirtualClockDispatcher *>(QAbstractEventDispatcher::instance())) {
        simulator.listenInProcess();
        return true;
    }
    return simulator.listen();
}
