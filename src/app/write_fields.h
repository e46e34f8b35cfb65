#pragma once
// The window's masked fields as the values of a write, without widgets: each
// field's whole text (literals kept, blanks for empty positions) and whether
// it is enabled, each radio group's selection, turned into meter::WriteInput
// and the address field's text into a number. A text that holds no value (a
// blank field, the overflow mark of an energy, a date piece left empty)
// becomes an absent value, which the meter's checks refuse with the field's
// message; every range and date rule is the meter's.

#include "write_command.h"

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

struct WriteFields {
    TextField pAdr;       // PAdr_MaskEdit "!999", new primary address
    TextField id;         // ID_MaskEdit "!99999999", identification number
    TextField hersteller; // Hersteller_MaskEdit ">lll", manufacturer letters
    TextField fda;        // FDA_MaskEdit "!00/00/00", fabrication date
    TextField azp;        // AZP_MaskEdit "!00/00/00_00:00", meter clock
    TextField aeb;        // AEB_MaskEdit "!999999.999", import energy register
    TextField aea;        // AEA_MaskEdit, export energy register
    TextField nst;        // NST_MaskEdit, next due date (as AZP)
    RadioChoice ns;       // Ns_RadioGroup: "A1", "A2", "A3"
    RadioChoice es;       // Es_RadioGroup: "U3", "U6", "U7"
    RadioChoice bg;       // Bg_RadioGroup: "K2250", "K2270"
    // The manufacturer field holds the placeholder a read showed for a code
    // that is no three letters, and the user has not typed into it since.
    bool herstellerPlaceholder = false;
};

// The values the fields give, each written while its field is enabled:
//  PAdr   the number ReadNumber reads (" 17" and "1 2" read 17 and 1);
//         none without a digit
//  ID     its digits as BCD, blanks squeezed out ("1234    " is 00001234);
//         none when all blank
//  Hersteller  the letters as shown; none when all blank. The untouched
//         placeholder gives manufacturerUnknown.
//  FDA, AZP, NST  the date (8 characters) or date-time (14) pieces; none
//         when a piece does not read as a number
//  AEB, AEA  the kWh with three decimals as Wh; none when the field holds
//         no digit, or a sign or the overflow mark ("######.###")
//  Ns, Es, Bg  the selected item; none without a selection
meter::WriteInput WriteInputFrom(const WriteFields &f);

// The number the address field ("!999") holds, read by ReadNumber; nullopt
// when it holds no digit.
std::optional<int> AddressFrom(QStringView text);

} // namespace fields
