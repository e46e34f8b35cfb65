#include "station_mode.h"

#include "mbus_frame.h"

#include <QTimer>

namespace sim {

StationMode::StationMode(MeterSimulator &line, const MeterState &fresh, int gapMs, QObject *parent)
    : QObject(parent), m_line(line), m_fresh(fresh), m_gapMs(gapMs), m_idWhenConnected(line.state().id)
{
    connect(&m_line, &MeterSimulator::answerSent, this, &StationMode::onAnswerSent);
    // A write (SND_UD, CI 0x51) to the meter on the line: the step that
    // programs it. A meter that merely came with another ID stays.
    connect(&m_line, &MeterSimulator::telegramReceived, this, [this](const QByteArray &telegram) {
        if (telegram.size() > 6 && uint8_t(telegram[0]) == mbus::kLongStart
            && uint8_t(telegram[6]) == mbus::kCiDataSend)
            m_written = true;
    });
}

void StationMode::onAnswerSent(const QByteArray &answer)
{
    // An RSP_UD (a long frame) with an ID other than the one the meter came
    // with: programmed, and the master has seen it so.
    const bool rspUd = !answer.isEmpty() && uint8_t(answer.front()) == mbus::kLongStart;
    if (!rspUd || !meterOnLine() || !m_written || m_line.state().id == m_idWhenConnected)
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
    m_written = false;
    m_line.faults().silent = false;
    ++m_connected;
    emit meterConnected(m_fresh.id);
}

} // namespace sim
