/*
 * Translates the codes of a VIF chain into a Meaning, the recipe for naming and scaling a raw data
 * field. One of the three table functions supplies the starting Meaning from a single code, and
 * ApplyOrthogonalVife then alters it in place for one following VIFE at a time. Suffixes and
 * exponents accumulate, while codes that turn the value into a count, date or duration discard the
 * scaling gathered so far. The order of the chain therefore matters: 0x73 before 0x41 leaves
 * exponent 0, but after it leaves -3.
 */
#include "mbus_vif.h"

namespace meter::decoding {

Meaning M(const char *quantity, const char *unit, int exponent)
{
    // Factor, realFactor, offset and date rule keep their neutral defaults, so a table entry sets
    // them only where it needs them. The texts are read as UTF-8 because units such as "°C" are
    // not ASCII.
    Meaning m;
    m.quantity = QString::fromUtf8(quantity);
    m.unit = QString::fromUtf8(unit);
    m.exponent = exponent;
    return m;
}

namespace {

// Time units of the two-bit "nn" field: seconds, minutes, hours, days; all
// given in seconds.
Meaning Duration(const char *quantity, int nn)
{
    static constexpr int64_t kSeconds[] = {1, 60, 3600, 86400};
    Meaning m = M(quantity, "s");
    // The mask keeps the index inside the table. With nn = 2 a raw 5 becomes 5 * 3600 = 18000 s,
    // still an exact integer.
    m.factor = kSeconds[nn & 3];
    return m;
}

// The two-bit "pp" field of hours, days, months, years (durations of a battery
// and since a cumulation): hours and days in seconds, months and years as such.
Meaning LongDuration(const char *quantity, int pp)
{
    // Months and years have no fixed number of seconds, so they stay units of their own instead of
    // getting a factor.
    switch (pp & 3) {
    case 0: return Duration(quantity, 2);
    case 1: return Duration(quantity, 3);
    case 2: return M(quantity, "month");
    default: return M(quantity, "year");
    }
}

Meaning Unsigned(Meaning m)
{
    m.unsignedInteger = true;
    return m;
}

Meaning DateMeaning(const char *quantity, DateRule rule)
{
    Meaning m = M(quantity, "");
    m.date = rule;
    return m;
}

} // namespace

Meaning PrimaryVif(uint8_t v)
{
    // The upper bits select the row and the low two or three bits the power of ten within it. For
    // 0x13 the row is 2 and n3 is 3, giving exponent -3: a raw 12345 is 12.345 m3.
    const int n3 = v & 0x07, n2 = v & 0x03;
    switch (v >> 3) {
    case 0x00: return M("energy", "Wh", n3 - 3);
    case 0x01: return M("energy", "J", n3);
    case 0x02: return M("volume", "m3", n3 - 6);
    case 0x03: return M("mass", "kg", n3 - 3);
    case 0x04: return Duration(v & 0x04 ? "operating_time" : "on_time", n2);
    case 0x05: return M("power", "W", n3 - 3);
    case 0x06: return M("power", "J/h", n3);
    case 0x07: return M("volume_flow", "m3/h", n3 - 6);
    // Flows per minute and per second are brought to m3/h by an integer factor, which keeps them
    // exact: 0x40 means 10^-7 m3/min, so a raw 1 is 60 * 10^-7 m3/h.
    case 0x08: { Meaning m = M("volume_flow", "m3/h", n3 - 7); m.factor = 60; return m; }   // m3/min
    case 0x09: { Meaning m = M("volume_flow", "m3/h", n3 - 9); m.factor = 3600; return m; } // m3/s
    case 0x0A: return M("mass_flow", "kg/h", n3 - 3);
    case 0x0B: return M(v & 0x04 ? "return_temperature" : "flow_temperature", "°C", n2 - 3);
    case 0x0C: return M(v & 0x04 ? "external_temperature" : "temperature_difference", v & 0x04 ? "°C" : "K", n2 - 3);
    case 0x0D:
        // Only the lower half of this row, 0x68-0x6B, is a scaled pressure; the upper four codes
        // have separate meanings and must be compared one by one.
        if (!(v & 0x04))
            return M("pressure", "bar", n2 - 3);
        if (v == 0x6C)
            return DateMeaning("date", DateRule::DateG);
        if (v == 0x6D)
            return DateMeaning("date_time", DateRule::ByLength);
        if (v == 0x6E)
            return M("hca_units", "");
        return M("unknown", "");
    case 0x0E: return Duration(v & 0x04 ? "actuality_duration" : "averaging_duration", n2);
    default:
        switch (v) {
        case 0x78: return Unsigned(M("fabrication_number", ""));
        case 0x79: return Unsigned(M("enhanced_identification", ""));
        case 0x7A: return Unsigned(M("bus_address", ""));
        case 0x7E: return M("any", "");
        case 0x7F: return M("manufacturer_specific", "");
        default: return M("unknown", ""); // 0x7B, 0x7D without their table byte
        }
    }
}

Meaning ExtensionFb(uint8_t v)
{
    static constexpr double kUsGallon = 0.003785411784; // m3
    static constexpr double kCubicFoot = 0.028316846592; // m3
    const int n1 = v & 0x01, n2 = v & 0x03, n3 = v & 0x07;
    Meaning m;
    // The standard's larger units are folded into the exponent: 0x00 is 0.1 MWh, which is 10^5 Wh.
    if (v <= 0x01)
        return M("energy", "Wh", n1 + 5); // 10^(n-1) MWh
    if (v >= 0x08 && v <= 0x09)
        return M("energy", "J", n1 + 8); // 10^(n-1) GJ
    if (v >= 0x0C && v <= 0x0F) {
        // Works from calories: 0x0D is 1 Mcal, so exponent 6 times 4.1868 turns a raw 2 into
        // 8373600 J.
        m = M("energy", "J", n2 + 5); // 10^(n-1) MCal
        m.realFactor = 4.1868;
        return m;
    }
    if (v >= 0x10 && v <= 0x11)
        return M("volume", "m3", n1 + 2);
    if (v >= 0x18 && v <= 0x19)
        return M("mass", "kg", n1 + 5); // 10^(n+2) t
    if (v == 0x21) {
        m = M("volume", "m3", -1);
        m.realFactor = kCubicFoot;
        return m;
    }
    if (v >= 0x22 && v <= 0x23) {
        m = M("volume", "m3", n1 - 1);
        m.realFactor = kUsGallon;
        return m;
    }
    if (v >= 0x24 && v <= 0x26) {
        // 0x24 counts thousandths of a gallon per minute, 0x25 whole gallons per minute and 0x26
        // whole gallons per hour, so only the first two need the factor 60.
        m = M("volume_flow", "m3/h", v == 0x24 ? -3 : 0);
        m.realFactor = v == 0x26 ? kUsGallon : kUsGallon * 60; // per minute or per hour
        return m;
    }
    if (v >= 0x28 && v <= 0x29)
        return M("power", "W", n1 + 5); // 10^(n-1) MW
    if (v >= 0x30 && v <= 0x31)
        return M("power", "J/h", n1 + 8); // 10^(n-1) GJ/h
    if (v >= 0x58 && v <= 0x67) {
        // Temperatures in 10^(nn-3) °F, given in °C (a difference in K).
        static const char *const kNames[] = {"flow_temperature", "return_temperature", "temperature_difference",
                                             "external_temperature"};
        // Each name covers four consecutive codes, and as 0x58 is a multiple of four, the low two
        // bits still give the exponent.
        const int which = (v - 0x58) >> 2;
        m = M(kNames[which], which == 2 ? "K" : "°C", n2 - 3);
        m.realFactor = 5.0 / 9.0;
        // The offset is already in °C because it is added after scaling: with 0x5B a raw 212 gives
        // 117.78 - 17.78 = 100 °C. A difference gets none, since the shifted zero point cancels
        // out.
        m.offset = which == 2 ? 0.0 : -32.0 * 5.0 / 9.0;
        return m;
    }
    if (v >= 0x70 && v <= 0x73) {
        m = M("temperature_limit", "°C", n2 - 3);
        m.realFactor = 5.0 / 9.0;
        m.offset = -32.0 * 5.0 / 9.0;
        return m;
    }
    if (v >= 0x74 && v <= 0x77)
        return M("temperature_limit", "°C", n2 - 3);
    if (v >= 0x78)
        return M("cumulation_count_max_power", "W", n3 - 3);
    return M("unknown", "");
}

Meaning ExtensionFd(uint8_t v)
{
    const int n2 = v & 0x03;
    if (v <= 0x03)
        return M("credit", "", n2 - 3);
    // Relies on the test above having taken 0x00-0x03.
    if (v <= 0x07)
        return M("debit", "", n2 - 3);
    if (v >= 0x40 && v <= 0x4F)
        return M("voltage", "V", (v & 0x0F) - 9);
    if (v >= 0x50 && v <= 0x5F)
        return M("current", "A", (v & 0x0F) - 12);
    if (v >= 0x24 && v <= 0x27)
        return Duration("storage_interval", n2);
    if (v >= 0x2C && v <= 0x2F)
        return Duration("duration_since_readout", n2);
    // Starts at 0x31, as 0x30, where seconds would stand, is the tariff's start date in the switch
    // below.
    if (v >= 0x31 && v <= 0x33)
        return Duration("tariff_duration", n2);
    if (v >= 0x34 && v <= 0x37)
        return Duration("tariff_period", n2);
    if (v >= 0x68 && v <= 0x6B)
        return LongDuration("duration_since_cumulation", n2);
    if (v >= 0x6C && v <= 0x6F)
        return LongDuration("battery_operating_time", n2);
    if (v >= 0x08 && v <= 0x23) {
        // Identities, versions, access codes, flags, bus parameters and storage
        // numbers: unsigned integers.
        static const char *const kNames[] = {
            "access_number", "medium", "manufacturer", "parameter_set", "model_version", "hardware_version",
            "firmware_version", "software_version", "customer_location", "customer", "access_code_user",
            "access_code_operator", "access_code_system_operator", "access_code_developer", "password",
            "error_flags", "error_mask", "security_key", "digital_output", "digital_input", "baud_rate",
            "response_delay", "retry", "remote_control", "first_storage_number", "last_storage_number",
            "storage_block_size", "tariff_subunit_descriptor",
        };
        // The 28 names match 0x08-0x23 one to one, so the range test and the table must change
        // together; 0x0E takes index 6, "firmware_version".
        return Unsigned(M(kNames[v - 0x08], ""));
    }
    switch (v) {
    case 0x28: return M("storage_interval", "month");
    case 0x29: return M("storage_interval", "year");
    case 0x2A: return M("operator_specific", "");
    case 0x2B: return M("time_point_second", "s");
    case 0x30: return DateMeaning("tariff_start", DateRule::ByLength);
    case 0x38: return M("tariff_period", "month");
    case 0x39: return M("tariff_period", "year");
    case 0x3A: return M("dimensionless", "");
    case 0x60: return M("reset_counter", "");
    case 0x61: return M("cumulation_counter", "");
    case 0x62: return M("control_signal", "");
    case 0x63: return M("day_of_week", "");
    case 0x64: return M("week_number", "");
    case 0x65: return M("day_change_time_point", "");
    case 0x66: return M("parameter_activation_state", "");
    case 0x67: return M("supplier_information", "");
    case 0x70: return DateMeaning("battery_change", DateRule::ByLength);
    case 0x71: return M("rf_level", "dBm");
    case 0x72: return DateMeaning("daylight_saving", DateRule::DaylightSaving);
    case 0x73: return M("listening_window", "");
    case 0x74: return Duration("remaining_battery_lifetime", 3);
    case 0x75: return M("meter_stop_count", "");
    case 0x76: return M("manufacturer_data_container", "");
    default: return M("unknown", "");
    }
}

namespace {

// A VIFE that makes the value a plain number (a count): no unit, no scaling.
void AsCount(Meaning &m)
{
    // The old scale belongs to the measured quantity: kept on a volume with exponent -3, five
    // events would read as 0.005 m3. The quantity name stays, for the suffix to build on.
    m.unit.clear();
    m.exponent = 0;
    m.factor = 1;
    m.realFactor = 1;
    m.offset = 0;
}

// A VIFE that makes the value a date: the data field's length names its type.
void AsDate(Meaning &m)
{
    AsCount(m);
    m.date = DateRule::ByLength;
}

// A VIFE that makes the value a duration in the unit of the "nn" field.
void AsDuration(Meaning &m, int nn)
{
    // The reset must come first, or it would wipe the unit and factor set below.
    AsCount(m);
    const Meaning d = Duration("", nn);
    m.unit = d.unit;
    m.factor = d.factor;
}

// VIFEs 0x40-0x6F: limits, how often and when they were exceeded, and
// durations and dates of the first or last such event.
void ApplyLimitVife(uint8_t e, Meaning &m)
{
    const auto lowerUpper = [](uint8_t b) { return b ? "upper" : "lower"; };
    const auto firstLast = [](uint8_t b) { return b ? "last" : "first"; };
    const auto beginEnd = [](uint8_t b) { return b ? "end" : "begin"; };
    const auto suffix = [&m](const QString &s) { m.quantity += s; };
    // Bit 3 tells upper from lower, bit 2 last from first and bit 0 end from begin. So 0x4E
    // appends "_upper_limit_exceed_last_begin_date".
    const uint8_t u = (e >> 3) & 1, f = (e >> 2) & 1, b = e & 1;
    if (e <= 0x4F) {
        if ((e & 0x07) == 0x00) {
            // A limit is measured like the quantity it bounds, so unit and scaling stay.
            suffix(QStringLiteral("_%1_limit").arg(lowerUpper(u)));
        } else if ((e & 0x07) == 0x01) {
            suffix(QStringLiteral("_%1_limit_exceed_count").arg(lowerUpper(u)));
            AsCount(m);
        } else if (e & 0x02) {
            suffix(QStringLiteral("_%1_limit_exceed_%2_%3_date").arg(lowerUpper(u), firstLast(f), beginEnd(b)));
            AsDate(m);
        }
    } else if (e <= 0x5F) {
        suffix(QStringLiteral("_%1_limit_exceed_%2_duration").arg(lowerUpper(u), firstLast(f)));
        // The low two bits are the time unit: 0x5D is the last upper exceedance, in minutes.
        AsDuration(m, e & 0x03);
    } else if (e <= 0x67) {
        suffix(QStringLiteral("_%1_duration").arg(firstLast(f)));
        AsDuration(m, e & 0x03);
    } else {
        // Bit 3 is set throughout 0x68-0x6F, so the limit's side comes from bit 2 here: 0x68 is
        // lower, 0x6C upper. 0x69 and 0x6D change nothing.
        if ((e & 0x03) == 0x00)
            suffix(QStringLiteral("_during_%1_limit_exceed").arg(lowerUpper((e >> 2) & 1)));
        else if (e & 0x02) {
            suffix(QStringLiteral("_%1_%2_date").arg(firstLast((e >> 2) & 1), beginEnd(b)));
            AsDate(m);
        }
    }
}

} // namespace

bool ApplyOrthogonalVife(uint8_t e, Meaning &m, uint8_t &errorCode, bool &skipNext)
{
    static const char *const kPerTime[] = {"/s", "/min", "/h", "/d", "/week", "/month", "/year", "/measurement"};
    static const char *const kPerUnit[] = {"/l", "/m3", "/kg", "/K", "/kWh", "/GJ", "/kW", "/(K·l)", "/V", "/A"};
    static const char *const kTimes[] = {"·s", "·s/V", "·s/A"};
    const auto suffix = [&m](const QString &s) { m.quantity += s; };

    // The ranges are tested in ascending order and each branch relies on the earlier ones for its
    // lower bound, which also keeps the table indexes below from going negative.
    if (e <= 0x1F) {
        errorCode = e; // record error codes; 0 is "no error"
    } else if (e <= 0x27) {
        // Appended to the unit already there: 0x22 after "kg" gives "kg/h".
        m.unit += QString::fromUtf8(kPerTime[e - 0x20]);
    } else if (e <= 0x2B) {
        suffix(QStringLiteral("_per_%1_pulse_%2").arg(e <= 0x29 ? "input" : "output").arg(e & 1));
    } else if (e <= 0x35) {
        m.unit += QString::fromUtf8(kPerUnit[e - 0x2C]);
    } else if (e <= 0x38) {
        m.unit += QString::fromUtf8(kTimes[e - 0x36]);
    } else if (e == 0x39) {
        suffix(QStringLiteral("_start_date"));
        AsDate(m);
    } else if (e == 0x3A) {
        suffix(QStringLiteral("_uncorrected"));
    } else if (e == 0x3B) {
        suffix(QStringLiteral("_positive_accumulation"));
    } else if (e == 0x3C) {
        suffix(QStringLiteral("_negative_accumulation"));
    } else if (e <= 0x3F) {
        // reserved: the raw chain shows it
    } else if (e <= 0x6F) {
        ApplyLimitVife(e, m);
    } else if (e <= 0x77) {
        // Added to the exponent in place, not assigned: 0x73 contributes 3 - 6 = -3, so a value at
        // 10^-3 moves to 10^-6.
        m.exponent += (e & 0x07) - 6; // multiplicative correction factor
    } else if (e <= 0x7B) {
        suffix(QStringLiteral("_additive_correction"));
        m.exponent += (e & 0x03) - 3;
    } else if (e == 0x7C) {
        // Set but never cleared here, so the caller has to reset it once the next VIFE has been
        // passed over.
        skipNext = true; // the next VIFE comes from a table of its own, not known here
    } else if (e == 0x7D) {
        m.exponent += 3;
    } else if (e == 0x7E) {
        suffix(QStringLiteral("_future"));
    } else {
        // What earlier VIFEs made of the Meaning stays in force.
        return false; // 0x7F: the rest of the chain is the manufacturer's
    }
    return true;
}

} // namespace meter::decoding
