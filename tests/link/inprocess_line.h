#pragma once
// The link controller on the in-process line, under the virtual clock
// (virtual_clock.h): one meter of the simulator (sim::MeterModel) that
// answers what reaches it, its answers put on the line as the simulator's
// line plans them (sim::PlanAnswer with the faults asked for), each piece
// handed to the receive handler at its moment on the virtual clock. A test
// may put further bytes on the line after a telegram (`extra`). Nothing
// waits for real time. Every telegram written and every piece delivered is
// logged with its virtual moment, so a test counts the line's events and
// the time between them.

#include "line_faults.h"
#include "link_controller.h"
#include "meter_model.h"
#include "virtual_clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <functional>

struct LineEvent {
    qint64 atMs;
    QByteArray bytes;
    bool operator==(const LineEvent &) const = default;
};

// Bytes put on the line `afterMs` after a telegram was written.
struct LinePiece {
    qint64 afterMs;
    QByteArray bytes;
};

class InProcessLine : public LinkController {
public:
    // `device`: "inproc:" for a serial-like line, "inproc:?gap=MS" for a
    // network port behind a gateway that packs for MS.
    explicit InProcessLine(const QString &device = QStringLiteral("inproc:"))
    {
        SetBaudRate(LineRate::Baud2400);
        SetPort(device);
    }

    sim::MeterModel meter;
    sim::Faults faults;        // of the meter's answers to reads and writes
    bool meterSilent = false;  // no answer at all, link resets included
    // Pieces put on the line after each telegram, besides the meter's
    // answer; the argument is the telegram, the result may be empty.
    std::function<QList<LinePiece>(const QByteArray &telegram)> extra;

    QList<LineEvent> sent;       // telegrams, when written
    QList<LineEvent> delivered;  // pieces, when handed to the receive handler

    static qint64 Now()
    {
        return static_cast<VirtualClockDispatcher *>(QCoreApplication::eventDispatcher())->Now();
    }

    int Write(const char *data, int count) override
    {
        const QByteArray telegram(data, count);
        sent.append({Now(), telegram});
        // Half duplex: when the master talks, an endless stream stops.
        m_repeat.stop();
        if (extra)
            for (const LinePiece &p : extra(telegram))
                PutOnLine(p.afterMs, p.bytes);
        // A meter still busy with a late link reset takes no telegram.
        if (!meterSilent && Now() >= m_busyUntil)
            Answer(telegram);
        return count;
    }

    int Read(char *data, int count) override
    {
        const int n = std::min(count, int(m_line.size()));
        std::copy_n(m_line.constData(), n, data);
        m_line.remove(0, n);
        return n;
    }

    // Puts bytes on the line `afterMs` from now.
    void PutOnLine(qint64 afterMs, const QByteArray &bytes)
    {
        QTimer::singleShot(int(afterMs), Qt::PreciseTimer, this, [this, bytes] {
            delivered.append({Now(), bytes});
            m_line.append(bytes);
            OnRxChar(this, int(m_line.size()));
        });
    }

private:
    bool Reaches(uint8_t address) const
    {
        return address == mbus::kAddressAnyMeter || address == meter.state.primaryAddress
            || address == mbus::kAddressBroadcast || (address == mbus::kAddressSelected && meter.state.selected);
    }

    void Answer(const QByteArray &t)
    {
        const bool isShort = uint8_t(t[0]) == mbus::kShortStart;
        const uint8_t c = uint8_t(t[isShort ? 1 : 4]);
        const uint8_t a = uint8_t(t[isShort ? 2 : 5]);
        const int baud = BaudValue();
        const int length = int(t.size());
        if (!isShort && a == mbus::kAddressSelected && uint8_t(t[6]) == mbus::kCiSelectSecondary) {
            // A selection: acknowledged when it matches the meter.
            if (meter.select(t.mid(7, t.size() - 9)))
                Plan(sim::PlanAnswer(QByteArray(1, char(mbus::kAck)), false, faults.take(), length, baud));
            return;
        }
        if (!Reaches(a))
            return;
        if (isShort && c == mbus::kCSndNke) {
            meter.linkReset(a == mbus::kAddressSelected);
            const sim::Faults f = faults.current();
            if (f.silent || a == mbus::kAddressBroadcast)
                return;
            if (f.linkResetAckDelayMs > 0 || f.linkResetAckRepeatMs >= 0) {
                // As the simulator does: late, maybe twice, busy until then.
                const QByteArray ack(1, char(mbus::kAck));
                PutOnLine(f.linkResetAckDelayMs, ack);
                if (f.linkResetAckRepeatMs >= 0)
                    PutOnLine(f.linkResetAckDelayMs + f.linkResetAckRepeatMs, ack);
                m_busyUntil = Now() + f.linkResetAckDelayMs + std::max(0, f.linkResetAckRepeatMs);
                return;
            }
            Plan(sim::PlanLinkResetAck(f, length, baud));
            return;
        }
        const sim::Faults f = faults.take();
        if (f.silent || a == mbus::kAddressBroadcast)
            return;
        if (isShort) {
            const bool repeated = meter.takeReqUd2(c);
            Plan(sim::PlanAnswer(meter.answer(repeated), true, f, length, baud));
        } else {
            meter.takeSndUd(c, uint8_t(t[6]), t.mid(7, t.size() - 9), false);
            Plan(sim::PlanAnswer(QByteArray(1, char(mbus::kAck)), false, f, length, baud));
        }
    }

    // The bytes of a plan in the pieces its moments give, each when its last
    // byte is complete (rounded up to the millisecond); an endless stream
    // byte by byte instead.
    void Plan(const sim::Transmission &plan)
    {
        for (int i = 0; plan.repeat.isEmpty() && i < plan.bytes.size();) {
            int j = i;
            while (j < plan.bytes.size() && plan.dueNs[j] == plan.dueNs[i])
                ++j;
            PutOnLine((plan.dueNs[i] + 999999) / 1000000, plan.bytes.mid(i, j - i));
            i = j;
        }
        if (plan.repeat.isEmpty())
            return;
        const QByteArray frame = plan.repeat;
        m_repeat.disconnect();
        m_repeatNext = 0;
        QObject::connect(&m_repeat, &QTimer::timeout, this, [this, frame] {
            const QByteArray byte = frame.mid(m_repeatNext, 1);
            m_repeatNext = (m_repeatNext + 1) % int(frame.size());
            delivered.append({Now(), byte});
            m_line.append(byte);
            OnRxChar(this, int(m_line.size()));
        });
        m_repeat.start(std::max(1, int(plan.repeatCharNs / 1000000)));
    }

    QTimer m_repeat;
    int m_repeatNext = 0;
    qint64 m_busyUntil = 0;
    QByteArray m_line;  // delivered, not yet read
};
