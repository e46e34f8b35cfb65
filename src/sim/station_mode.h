#pragma once
// The simulator as the line of a factory end-of-line station: one meter at a
// time at 254. Once the meter on the line has been programmed (a write gave
// it another ID) and the master has seen it answer since (its read-back),
// the meter is taken off: the line stays silent for a moment, then a fresh
// meter with the factory's default ID is connected. A station loop runs
// against it meter after meter, in tests and in the demo.

#include "meter_simulator.h"

#include <QObject>

namespace sim {

class StationMode : public QObject {
    Q_OBJECT
public:
    // Works the first meter of `line`; every fresh meter is `fresh` (its ID
    // the factory default), connected `gapMs` after the last was taken off.
    StationMode(MeterSimulator &line, const MeterState &fresh, int gapMs, QObject *parent = nullptr);

    // Meters connected so far, the first one included.
    int connected() const { return m_connected; }
    // Whether a meter is on the line now.
    bool meterOnLine() const { return !m_line.faults().silent; }

signals:
    void meterRemoved(quint32 id);
    void meterConnected(quint32 id);

private:
    void onAnswerSent(const QByteArray &answer);
    void connectFresh();

    MeterSimulator &m_line;
    MeterState m_fresh;
    int m_gapMs;
    uint32_t m_idWhenConnected;
    bool m_written = false;  // a write reached the meter since it was connected
    int m_connected = 1;
};

} // namespace sim
