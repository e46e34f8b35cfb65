#pragma once
// The options of qzrmbus-cli write, one row each: the command line's help
// and parsing, the JSON of what was sent and read back, and the read-back's
// comparison (by the session's rule for the value) all take them from here.

#include "meter_session.h"

#include <QList>
#include <QString>

namespace cli {

struct WriteOption {
    QString name;              // used as "--name"
    QString valueName;         // in the help
    QString help;
    QString jsonKey;           // the key a read's JSON shows the value under
    session::WriteValue value; // what it changes, as the read-back compares it; a factory
                               // value (meter::IsFactoryValue) needs the factory mode
    QString form;              // the regular expression its value must match; empty: one of its items
    QString accepted;          // what a refusal of a malformed value names
};

// Every option that changes a value, in the order of the help.
const QList<WriteOption> &WriteOptions();

} // namespace cli
