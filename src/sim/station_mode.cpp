#include "station_mode.h"

#include "mbus_frame.h"

#include <QTimer>

namespace sim {

StationMode::StationMode(MeterSimulator &line, const MeterState &fresh, int gapMs, QObject *parent)
    : QObject(parent), m_line(line), m_fresh(fresh), m_gapMs(gapMs), m_idWhenConnected(line.state().id)
{
    connect(&m_line, &MeterSimulator::answerSent, this, &StationMode::onAnswerSent);
}

void StationMode::onAnswerSent(const QByteArray &answer)
{
    // An RSP_UD (a long frame) with an ID other than the one the meter came
    // with: programmed, and the master has seen it so.
    const bool rspUd = !answer.isEmpty() && uint8_t(answer.front()) == mbus::kLongStart;
    if (!rspUd || !meterOnLine() || m_line.state().id == m_idWhenConnected)
        return;
    // Taken off: the line is silent (a meter that is not there answers
    // nothing, not even a link reset, which the silence fault leaves alone
    // but a station never sends).
    m_line.faults().silent = true;
    emit meterRemoved(m_line.state().id);
    QTimer::singleShot(m_gapMs, Qt::PreciseTimer, this, &StationMode::connectFresh);
}

void StationMode::connectFresh()
{
    m_line.state() = m_fresh;
    m_idWhenConnected = m_fresh.id;
    m_line.faults().silent = false;
    ++m_connected;
    emit meterConnected(m_fresh.id);
}

} // namespace sim
