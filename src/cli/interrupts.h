#pragma once
// SIGINT and SIGTERM as a Qt signal: the handler only writes the signal's
// number into a socket pair, and a socket notifier delivers it in the event
// loop, where the link controller's wait runs. So Ctrl-C ends a waiting
// exchange and the command closes its port (and the serial device's lock
// file goes with it) instead of the process dying mid-exchange.

#include <QObject>

class QSocketNotifier;

namespace cli {

class InterruptWatch : public QObject {
    Q_OBJECT
public:
    // Installs the handlers for SIGINT and SIGTERM; one per process.
    explicit InterruptWatch(QObject *owner = nullptr);
    ~InterruptWatch() override;

signals:
    void interrupted(int signalNumber);

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace cli
