#pragma once
// The line as the bus windows reach it (the bus overview, a meter's reading,
// its watch): the meter session of the window that owns the port, the guard
// that lets one meter command at a time hold the link, and that window's
// log. The bus windows know this object only, never the window behind it;
// that window fills in what it does around their commands.

#include "meter_session.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>

class PortError;
class QLabel;
class QPlainTextEdit;
class QWidget;

class BusAccess {
public:
    // `window` owns the line: the bus windows open over it, and its close
    // ends their commands. `log` is its log pane, `status` the place that
    // names the running command.
    BusAccess(QWidget *window, QPlainTextEdit *log, QLabel *status);
    BusAccess(const BusAccess &) = delete;
    BusAccess &operator=(const BusAccess &) = delete;

    QWidget *Window() const { return m_window; }
    // The session every meter command goes through; nullptr before the
    // window has made it and after it has released it.
    session::MeterSession *Session() const { return m_session; }
    void SetSession(session::MeterSession *session) { m_session = session; }

    // --- The busy guard ------------------------------------------------------
    // Claims the link for one meter command, from its first step to its
    // last. The waits of a pause and of an exchange keep the event loop
    // running, so every other control stays usable meanwhile; a second
    // command started from there would take over the running exchange's
    // telegram, timer and status. It is refused with a beep instead, and the
    // status place, which names the running command for as long as it runs,
    // says so. Without a session every command is refused.
    class Claim {
    public:
        Claim(BusAccess &bus, const QString &name);
        ~Claim();
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;
        explicit operator bool() const { return m_owner; }

    private:
        BusAccess &m_bus;
        bool m_owner;
    };
    // True from the start to the end of a meter command, its pause and
    // exchange included.
    bool Busy() const { return m_running; }
    // Runs `command` as the meter command `name` of a bus window, as the
    // window's own commands run: refused with a beep while another runs
    // (false), its exchanges in the log, a port failure reported as the
    // window reports its own. With `portFailure` (a watch, a search) no box
    // stops the window: the failure goes into the log and its reason in
    // words into *portFailure.
    bool Run(const QString &name, const std::function<void()> &command, QString *portFailure = nullptr);

    // --- The log -------------------------------------------------------------
    // A line of its own in the log.
    void Log(const QString &line) const;
    // The log line of a port failure: the device and the reason in words,
    // then the failure's own text and code.
    QString PortFailureLog(const PortError &error) const;

    // --- What the bus windows read -------------------------------------------
    // The PC's baud rate, as the session is at it now.
    session::BaudRate PcRate() const { return m_session->PcBaudRate(); }

    // What the owning window does around the bus windows' commands; it sets
    // these once, before the first command.
    // The port chosen there ("COM1" ...), and the PC clock.
    std::function<QString()> PortName;
    std::function<QDateTime()> Clock;
    // An exception that ended a command: reported as the window's own.
    std::function<void(std::exception_ptr)> OnFailure;
    // A port failure that a bus window reports itself: the window only
    // takes up its command buttons again.
    std::function<void()> OnQuietPortFailure;
    // A bus window's command has ended (also after a failure).
    std::function<void()> OnCommandEnded;
    // A known meter's answer, read by a bus window at `address`, shown in
    // the window as its own read shows it.
    std::function<void(const session::ReadResult &, uint8_t address)> ShowRead;
    // The configuration file, fixed at start; exports keep their folder
    // there.
    QString IniFileName;

private:
    QWidget *m_window;
    QPlainTextEdit *m_log;
    QLabel *m_status;
    session::MeterSession *m_session = nullptr;
    bool m_running = false;  // a meter command holds the link
    QString m_runningName;   // its name, for the status place
};
