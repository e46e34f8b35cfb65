#pragma once
// qzrmbus-cli: the M-Bus master on the command line. One invocation opens the
// port, runs one command through the meter session (src/session) that the
// window uses too, with its checks, messages and telegrams, prints the
// result through the output layer (src/output) and closes the port again.
//
// Results go to `out`, messages and the telegram log (-v) to `err`. The
// commands wait in the event loop like the window does, so a caller that
// runs the meter simulator in the same thread is served during the wait.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <optional>

namespace cli {

class InterruptWatch;
struct ParseResult;

inline const QString kProgram = QStringLiteral("qzrmbus-cli");

enum ExitCode : int {
    kExitOk = 0,
    kExitCommError = 1,    // "Kommunikationsfehler": an exchange ended in no known state
    kExitUsage = 2,        // bad arguments: unknown command or option, malformed value
    kExitPort = 3,         // the port failed: cannot be opened, write or read error
    kExitTimeout = 4,      // no answer; a scan that found no meter
    kExitUnknownMeter = 5, // an answer that cannot be read, or another meter for a command only the known one takes
    kExitRefused = 6,      // input refused by the window's checks or the operating mode
    kExitNotTaken = 7,     // written and acknowledged, but the read-back differs
    kExitNotSelected = 8,  // --secondary: no meter acknowledged the selection
    kExitCollision = 9,    // several meters answered at once: a --secondary selection, a change at 254
    kExitMeterError = 10,  // the meter reported an application error (CI 0x70) instead of its data
    kExitNoAnswer = 11,    // a long frame came that is no RSP_UD: no valid answer
    kExitRecord = 12,      // a change refused: the record cannot be written and is required; nothing was sent
    kExitRecordIncomplete = 13, // a change's entry could not be completed: the message says what the meter got
    kExitModuleMissing = 127, // the installation lacks the commands module: no command can run
    kExitInterrupted = 130, // ended by SIGINT or SIGTERM
};

// What an invocation takes from its surroundings.
struct Environment {
    // Configuration file when --ini is not given.
    QString iniFileName;
    // Factory access code from the environment (QZRMBUS_FACTORY_CODE).
    QString factoryCode;
    // The factory access code the build accepts, "salt:sha256hex(salt + code)".
    QString factoryCodeHash;
    // Show the scan's progress line on `err` (a terminal).
    bool progress = false;
    // The PC's date and time, for "now".
    std::function<QDateTime()> clock;
    // What --version prints: the program's version and the build's commit.
    QString version;
    QString commit;
    // Told of each pause a command takes ahead of a telegram, before it
    // waits (a test counts them).
    std::function<void(int ms)> pausing;
    // SIGINT and SIGTERM, when the process watches them.
    InterruptWatch *interrupts = nullptr;
    // The response time-out of each try in ms when --timeout gives none;
    // 0: the link's own (a test against a meter simulator that answers at
    // once gives a shorter one).
    int responseTimeoutMs = 0;
    // The record when neither --protokoll nor [Protokoll] Datenbank names
    // one (record::Store::DefaultLocation for the process).
    QString recordLocation;
};

// The process's own: qzrmbus.ini in the working directory (the window's
// configuration file), QZRMBUS_FACTORY_CODE, the built-in code, whether
// standard error is a terminal, the local time.
Environment ProcessEnvironment();

// Runs one command line (the arguments behind the program name) and returns
// its exit code. Needs a QCoreApplication.
int Run(const QStringList &arguments, QTextStream &out, QTextStream &err, const Environment &env);

// What the program answers without running a command: the version
// (env.version, env.commit), the help, and a command line `arguments` that
// does not parse (kExitUsage, with the parser's message). nullopt when
// `parsed` names a command to run. Needs Qt Core alone (front.cpp).
std::optional<int> AnswerWithoutCommand(const ParseResult &parsed, const QStringList &arguments, QTextStream &out,
                                        QTextStream &err, const Environment &env);

// Default time-out of a scan for one address at `baud`, in ms: the longest
// answer delay EN 13757-2 allows a meter (330 bit times plus 50 ms) plus the
// line time of the REQ_UD2 itself (5 characters of 11 bits), because the
// link controller counts from the write. 211 ms at 2400 baud.
int ScanTimeoutMs(int baud);

} // namespace cli
