#pragma once
// The settings both front ends work with, read once from the configuration
// file: the port to open, the "User" value that chooses the operating mode,
// the meter's write-access value and the port map. One rule for a malformed
// value holds for the window and the command line alike: a write-access value
// that is not eight hex digits is kept as a problem that is reported, and
// factory writes are refused until it is corrected; it never falls back to
// the build's value without a word.

#include "inifile.h"
#include "operatingmode.h"

#include <QByteArray>
#include <QString>

namespace config {

// The four bytes the meter requires in front of the manufacturer-specific
// block of a write telegram. A meter acknowledges a block behind a wrong
// value and then ignores it, so a value that cannot be read must stop every
// write that carries the block instead of sending the build's value.
struct WriteAccess {
    QByteArray value;  // what a write sends; the build's value unless another is named
    QString problem;   // why factory writes are refused; empty when the value is usable

    bool Usable() const { return problem.isEmpty(); }

    // The build's value (CMake QZR_WRITE_ACCESS).
    static WriteAccess Default();
    // From a configured text: blank keeps the build's value, eight hex digits
    // (blanks between bytes allowed) replace it, anything else is a problem.
    // `origin` names where the text came from, for the message.
    static WriteAccess FromText(const QString &text, const QString &origin);
};

struct Settings {
    QString fileName;          // the configuration file they were read from
    QString port;              // [Data] Port, "COM2" when missing
    QString user;              // [Data] User; the factory access code unlocks the factory mode
    WriteAccess writeAccess;   // [Data] WriteAccess
    PortMap ports;             // [Ports] COM1..COM4
    // [Protokoll]: the record's location (empty: the default file), whether
    // it is required for a change, whether reads are recorded.
    QString recordLocation;    // Datenbank
    bool recordRequired = true;  // Pflicht; only "0" makes it optional
    bool recordReads = true;     // Lesen; only "0" turns reads off

    // Reads the file once; a missing file, section or key gives the defaults.
    static Settings Load(const QString &iniFileName);

    OperatingMode Mode(const QString &saltedHash = BuiltInFactoryCodeHash()) const
    {
        return OperatingModeFor(user, saltedHash);
    }
};

} // namespace config
