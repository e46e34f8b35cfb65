#pragma once
// The window's masked fields as the values of a write, without widgets: each
// field's whole text (literals kept, blanks for empty positions) and whether
// it is enabled, each radio group's selection, turned into meter::WriteInput
// and the address field's text into a number. A text that holds no value (a
// blank field, the overflow mark of an energy, a date piece left empty)
// becomes an absent value, which the meter's checks refuse with the field's
// message; every range and date rule is the meter's.

#include "write_values.h"

#include <QMap>

#include <QString>
#include <QStringView>

#include <optional>

namespace fields {

// The full text of a masked field and whether it is enabled at the moment
// of the write.
struct TextField {
    QString text;
    bool enabled = false;
};

// A radio group: whether it is enabled and its selected item index (-1: none).
struct RadioChoice {
    bool enabled = false;
    int index = -1;
};

// The window's fields of a write, by the value each holds (the field of a
// value is its row's `control`): masked texts, and radio groups for the
// values that are one of their items.
struct WriteFields {
    QMap<meter::WriteValue, TextField> texts;
    QMap<meter::WriteValue, RadioChoice> choices;
    // The manufacturer field holds the placeholder a read showed for a code
    // that is no three letters, and the user has not typed into it since.
    bool manufacturerPlaceholder = false;
};

// The values the fields give, each written while its field is enabled, by
// the kind of its value:
//  Number    the number ReadNumber reads (" 17" and "1 2" read 17 and 1);
//            none without a digit
//  Id        its digits as BCD, blanks squeezed out ("1234    " is
//            00001234); none when all blank
//  Letters   the letters as shown; none when all blank. The untouched
//            placeholder gives manufacturerUnknown.
//  Date, DateTime  the date (8 characters) or date-time (14) pieces; none
//            when a piece does not read as a number
//  Energy    the kWh with three decimals as Wh; none when the field holds
//            no digit, or a sign or the overflow mark ("######.###")
//  Choice    the selected item; none without a selection
meter::WriteInput WriteInputFrom(const WriteFields &f);

// The number the address field ("!999") holds, read by ReadNumber; nullopt
// when it holds no digit.
std::optional<int> AddressFrom(QStringView text);

} // namespace fields
