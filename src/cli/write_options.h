#pragma once
// The options of qzrmbus-cli write, one row each, over the write values'
// own rows (write_values.h): the command line's help and parsing, and the
// JSON of what was sent and read back take them from here.

#include "write_values.h"

#include <QList>
#include <QString>

namespace cli {

struct WriteOption {
    QString name;              // used as "--name": the value's own option (meter::Describe)
    QString valueName;         // in the help
    QString help;
    QString jsonKey;           // the key a read's JSON shows the value under (meter::Describe)
    meter::WriteValue value;   // what it changes; its row says how it is compared on
                               // read-back, whether it needs the factory mode and
                               // the form of its text (write_value_text.h)
};

// Every option that changes a value, in the order of the help.
const QList<WriteOption> &WriteOptions();

} // namespace cli
