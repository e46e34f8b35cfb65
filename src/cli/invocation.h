#pragma once
// One run of a qzrmbus-cli command: the settings every command shares, the
// session on the port, the telegram log (-v), the way a command ends (its
// message and exit code), the selection by secondary address and SIGINT or
// SIGTERM. Each command group lives in a file of its own (read.cpp,
// write.cpp, commands.cpp, scan.cpp); all JSON goes through json_output.h.

#include "cli.h"
#include "cli_args.h"
#include "meter_session.h"
#include "series_profile.h"
#include "settings.h"
#include "store.h"
#include "write_options.h"

#include <QDateTime>
#include <QJsonObject>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTextStream>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace session {
class SeriesStation;
}

namespace cli {

inline const QString kFactoryCodeVariable = QStringLiteral("QZRMBUS_FACTORY_CODE");

// Ends an invocation with its exit code; the message has been printed.
struct Exit {
    int code;
};

// A window text for one line of a station log: the window's line breaks
// become "; ".
QString Text(QString text);
// The whole of `text` matches the regular expression `pattern`.
bool Matches(const QString &pattern, const QString &text);
// A baud rate as the command line gives it: 300, 2400 or 9600.
std::optional<session::BaudRate> BaudRateOf(const QString &text);
// The exit code of a failed meter command; kExitOk for Ok and Broadcast.
int ExitCodeOf(session::Status status);
// "17" or "20-22": the addresses from..to within 0..250; nullopt when
// malformed, reversed or beyond 250.
std::optional<std::pair<int, int>> AddressRange(const QString &text);

class Invocation {
public:
    // `interruptedBy` receives the signal that ended the command,
    // `recordIncomplete` the message of a change whose entry could not be
    // completed; both are told after the invocation has gone.
    Invocation(const Arguments &args, QTextStream &out, QTextStream &err, const Environment &env, int &interruptedBy,
               QString &recordIncomplete);

    // Runs the command and returns its exit code; Exit and PortError leave
    // it. A meter selected by its secondary address leaves the selection
    // whatever became of the command.
    int run();

    // The device the port stands for and why it failed, in words; empty
    // before a port was chosen.
    QString portFailure(const PortError &error) const;

private:
    int runCommand();

    // --- Command groups ---------------------------------------------------
    int read();                                   // read.cpp
    // A read of several meters: --all, or a list in --address or
    // --secondary. Each meter's outcome on the output as it is read; the
    // exit code of the first failure.
    bool severalMeters() const;
    int readMeters(int maxTelegrams);
    QList<session::MeterTarget> listedMeters();
    // --all: the meters a scan finds; what it cannot read alone is printed
    // as failed, its code given to `failed`.
    QList<session::MeterTarget> foundMeters(const std::function<void(int code)> &failed);
    // One meter's block or JSON line, and a failure's message on `err`;
    // its exit code.
    int printMeter(const session::MeterTarget &target, const session::SelectedReadResult &read);
    void printOutcome(const QString &heading, const QJsonObject &object, const QString &text,
                      const QString &selection, const session::Result &failure, int code);
    int write();                                  // write.cpp
    // The write-access value: --write-access, else the configuration file's.
    config::WriteAccess writeAccess();
    QDateTime now() const;
    [[noreturn]] void refuseWrite(const session::WriteResult &refused, const meter::Entry<meter::RatedCurrent> &ns);
    // The values of the write options given; malformed ones end the command.
    meter::WriteInput writeInput();
    // What the write did, on the output; its exit code. `given`: the
    // options given, in the order they are reported.
    int reportWrite(uint8_t address, const session::VerifiedWriteResult &w, const QList<const WriteOption *> &given,
                    bool verify);
    int reset();                                  // commands.cpp
    int freeze();
    int baud();
    int rtc();
    int scan();                                   // scan.cpp
    int protokoll();                              // protokoll.cpp
    int serie();                                  // serie.cpp
    int serieStatus(const session::SeriesProfile &profile);
    int scanSecondary();

    // --- Shared -------------------------------------------------------------
    [[noreturn]] void fail(int code, const QString &message);
    [[noreturn]] void usage(const QString &message);
    [[noreturn]] void refuse(const QString &caption, const QString &text);
    // A failed meter command: "<caption>: <text>" and its exit code.
    [[noreturn]] void fail(const session::Result &result);
    // Returns only on success (a broadcast's silence included).
    void report(const session::Result &result);

    void commonSettings();
    // A number option within min..max; -1 when not given.
    int number(const QString &option, int min, int max, const QString &accepted);
    // A value whose form the option does not accept: exit 2 naming the
    // option, the value and what is accepted.
    void requireForm(const QString &option, const QString &pattern, const QString &accepted);
    // The window's address check on the --address value (default 254); with
    // --secondary the command goes to 253, where the selected meter answers.
    uint8_t checkAddress();
    meter::SecondaryAddress secondaryAddress(const QString &text);
    // Selects the meter of --secondary and gives the answer of the REQ_UD2
    // that proved it alone, as a read at 253 gives it. No acknowledgement and
    // a collision end the command with their own exit codes.
    session::ReadResult select();
    // The same ends for a selection the session made and undid itself
    // (ReadSelected).
    void checkSelection(const session::SelectResult &s);
    // SND_NKE to 253 after a selection; its answer does not matter. Not
    // after an interrupt: the command ends at once then.
    void deselect();
    bool factoryMode() const;
    void refuseWithoutFactoryMode(const QString &what);
    // SIGINT or SIGTERM, delivered in the event loop: a waiting exchange is
    // aborted, a pause ends, and the command stops at its next step
    // (checkInterrupt); the port closes with the session.
    void interrupt(int signal);
    // Ends the command once interrupted; called outside the event dispatch.
    void checkInterrupt() const;
    // The session with its record, without a port: a write refused before
    // the port opens is recorded too.
    session::MeterSession &session();
    void open();
    // Opens the port and begins the entry of the change `operation` to
    // `address` before any telegram, rate search and selection included.
    void openForChange(const QString &operation, uint8_t address);
    // With --baud auto: finds the rate of the meter at `address` and stays
    // at it, printing it; exit as the search failed. Nothing otherwise.
    void findRate(uint8_t address);
    // One JSON object as a line, with the rate --baud auto found.
    QString jsonLine(const QJsonObject &object) const;
    // The exchange just over, for the command's result.
    void log(const session::ExchangeRecord &exchange);
    // With -v: the log pane's entries as they happen, each stamped with its
    // time: the telegram as it goes out (the link reset ahead of it
    // included), what came for it once its try is over, and why a try
    // failed.
    void log(const session::LineStep &step);
    // The result of a command telegram: its JSON, or the text for an
    // acknowledgement or for a broadcast.
    void confirm(uint8_t address, const QString &acknowledged, const QString &broadcast);
    void clearProgress();
    bool json() const;

    const Arguments &a;
    QTextStream &out;
    QTextStream &err;
    const Environment &env;
    config::Settings settings;
    QString port;
    session::BaudRate rate = session::kDefaultBaudRate;
    bool searchRate = false;        // --baud auto
    bool everyRate = false;         // scan --baud all
    std::optional<int> foundBaud;   // the rate --baud auto found
    bool verbose = false;
    bool quiet = false;
    int timeoutMs = -1; // --timeout; -1: the link's own
    int retries = -1;   // --retries; -1: the link's own
    bool progressShown = false;
    int &interruptedBy;
    QString &recordIncomplete;
    QString failure;  // the message the command failed with
    session::ExchangeRecord lastExchange;
    QEventLoop *pauseLoop = nullptr;
    QObject context; // ends the connection to the interrupt watch with the invocation
    std::unique_ptr<record::Store> store;  // the record; before the session, which uses it
    std::unique_ptr<session::MeterSession> bus;
    std::optional<meter::SecondaryAddress> secondary; // --secondary
    bool selection = false; // a selection may have left meters selected
    bool meterShown = false; // a read of several meters printed a meter's block
    session::SeriesStation *runningStation = nullptr; // serie's station while it runs
};

} // namespace cli
