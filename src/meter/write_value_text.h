#pragma once
// A write value given as text: the command line's option and a series
// profile's [Werte] key take the same forms, checked by the same rules
// before anything is sent. The form belongs to the value's kind
// (write_values.h); what the meter then accepts is ValidateWriteInput's.

#include "write_values.h"

#include <QString>

#include <optional>

namespace meter {

struct ValueTextForm {
    QString pattern;   // the regular expression the whole text must match; empty: one of the items
    QString accepted;  // what a refusal of a malformed text names
};

ValueTextForm TextForm(const WriteValueInfo &info);

// The value `text` gives, in the kind's typed form; "now" is `pcNow` (its
// date alone for a date). nullopt for a text that does not have the form,
// or names no item of a choice. A text that has the form but names no
// valid date gives no value (monostate): the write's checks refuse it with
// their own message.
std::optional<TypedValue> ValueFromText(const WriteValueInfo &info, const QString &text, const DateTimeParts &pcNow);

} // namespace meter
