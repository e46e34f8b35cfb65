// Generic decoding of EN 13757-3 variable data structures and of the fixed
// data structure: arbitrary bytes taken as user data from the CI field on,
// and as a whole RSP_UD frame.
//
// Checked: decoding never reads outside the bytes given (AddressSanitizer on
// a buffer of the exact size), records lie inside the user data in rising
// order and only the last one may have lost its framing, numbers are finite
// and agree with their exact mantissa, dates and times are valid ISO 8601,
// and the German lines and JSON objects come out for every record. As a
// frame, its identity comes only from a long header or a fixed data structure
// inside the user data, its manufacturer only from a long header.

#include "fuzz_check.h"
#include "mbus_records.h"
#include "meter_answer.h"
#include "output_json.h"
#include "output_text.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

void CheckRecords(const meter::VariableData &d, int size)
{
    using meter::ValueKind;
    int previousEnd = 1; // the CI
    for (qsizetype i = 0; i < d.records.size(); ++i) {
        const meter::DataRecord &r = d.records[i];
        REQUIRE(r.offset >= previousEnd && r.offset < size);
        const int end = r.offset + int(r.dif.size() + r.vif.size() + r.data.size());
        REQUIRE(end <= size);
        previousEnd = end;
        // The fixed structure's counters and what follows them have no DIF.
        REQUIRE(!r.dif.isEmpty() || d.header.kind == meter::HeaderKind::Fixed);
        REQUIRE(!meter::LosesFraming(r.error) || i == d.records.size() - 1);
        REQUIRE(r.error == meter::RecordError::None || r.error == meter::RecordError::TooManyExtensions
                || r.kind == ValueKind::None);
        switch (r.kind) {
        case ValueKind::Number:
            REQUIRE(std::isfinite(r.value));
            if (r.exact) {
                const double fromMantissa = double(r.mantissa) * std::pow(10.0, r.exponent);
                REQUIRE(std::fabs(fromMantissa - r.value) <= 1e-9 * std::fabs(r.value) + 1e-300);
            }
            break;
        case ValueKind::Date:
            REQUIRE(QDate::fromString(r.text, Qt::ISODate).isValid());
            break;
        case ValueKind::DateTime:
            REQUIRE(QDateTime::fromString(r.text, Qt::ISODate).isValid());
            break;
        case ValueKind::Time:
            REQUIRE(QTime::fromString(r.text, Qt::ISODate).isValid());
            break;
        case ValueKind::None:
            REQUIRE(r.text.isEmpty());
            break;
        default:
            break;
        }
        REQUIRE(!output::RecordLogLine(r).isEmpty());
        REQUIRE(output::DataRecordJson(r).size() >= 9);
    }
    REQUIRE(!d.moreRecordsFollow
            || (!d.records.isEmpty() && d.records.last().dif == QByteArray(1, char(meter::kDifManufacturerDataMore))));
    if (d.error == meter::StructureError::EncryptedOrUnreadable)
        REQUIRE(d.header.SecurityMode() != 0 && !d.records.isEmpty()
                && meter::LosesFraming(d.records.last().error));
    else
        REQUIRE(d.error == meter::StructureError::None || d.records.isEmpty());
    REQUIRE(d.error != meter::StructureError::Encrypted || meter::IsEncryptionMode(d.header.SecurityMode()));
    REQUIRE(d.header.kind != meter::HeaderKind::None || d.header.id.isEmpty());
    // Its two counters, then at most the bytes behind them.
    if (d.header.kind == meter::HeaderKind::Fixed)
        REQUIRE(d.records.size() >= 2 && d.records.size() <= 3 && d.records[0].data.size() == 4
                && d.records[1].data.size() == 4 && d.records[1].offset == 13);
    output::RecordLogLines(d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzcheck::g_target = "fuzz_mbus_records";
    // The bytes in a buffer of their own exact size, so that a read past the
    // end hits AddressSanitizer's red zone.
    std::unique_ptr<char[]> exact(new char[size + 1]);
    if (size)
        std::memcpy(exact.get(), data, size);
    const meter::VariableData d = meter::DecodeUserData(exact.get(), int(size));
    CheckRecords(d, int(size));

    // As a frame: 68 L L 68 C A, then the user data, whatever L says.
    const QByteArray frame = QByteArray::fromRawData(exact.get(), qsizetype(size));
    const meter::VariableData f = meter::DecodeVariableData(frame);
    if (size > 6)
        CheckRecords(f, int(std::min<size_t>(size, size_t(uint8_t(data[1])) + 4) - 6));

    // What the answer is, and its identity: only from a long header (12
    // bytes) or a fixed data structure (16) that lies wholly in the user data
    // (CI at 6); a manufacturer only from the long header.
    const meter::AnswerCheck a = meter::CheckAnswer(frame);
    const TMeterHeader h = meter::AnswerHeader(frame);
    const int dataEnd = size >= 2 ? int(std::min<size_t>(size, size_t(uint8_t(data[1])) + 4)) : 0;
    const bool fixed =
        size > 6 && (uint8_t(data[6]) == meter::kCiFixedData || uint8_t(data[6]) == meter::kCiFixedDataMsb);
    REQUIRE(h.Id.isEmpty() || (a.kind != meter::AnswerKind::NotRspUd && dataEnd >= 6 + 1 + (fixed ? 16 : 12)));
    REQUIRE(h.Manufacturer.isEmpty() == (h.Id.isEmpty() || fixed));
    REQUIRE(a.kind != meter::AnswerKind::ApplicationError || a.ci == meter::kCiApplicationError);
    REQUIRE(!meter::ApplicationErrorMessage(a.errorCode).isEmpty());
    return 0;
}
