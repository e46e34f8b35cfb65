#include "confirmation.h"

#include "mbus_frame.h"
#include "write_values.h"

#include <optional>

namespace confirm {

namespace {

using meter::WriteValue;

QList<SentValue> Listed(const meter::WriteInput &sent, const std::optional<meter::HeldValues> &held)
{
    QList<SentValue> values;
    for (const WriteValue v : meter::GivenValues(sent)) {
        const meter::WriteValueInfo &info = meter::Describe(v);
        const QString after = meter::WrittenText(info, sent);
        // A value given without a value (a characteristic without a
        // selection) adds nothing to the telegram's own bits.
        if (after.isEmpty())
            continue;
        QString before = held ? info.held(*held) : QString();
        if (before.isEmpty())
            before = QStringLiteral("?");
        values.append({info.label, before, after, v == WriteValue::Clock || before != after});
    }
    return values;
}

QString Lines(const QList<SentValue> &values)
{
    QString text;
    for (const SentValue &v : values)
        text += QStringLiteral("\r\n")
            + (v.changes ? texts::kConfirmChange.arg(v.label, v.before, v.after)
                         : texts::kConfirmUnchanged.arg(v.label, v.after));
    return text + QStringLiteral("\r\n\r\n") + texts::kConfirmWriteQuestion;
}

} // namespace

QList<SentValue> SentValues(const meter::WriteInput &sent, const TMeterHeader &header, const QByteArray &answer)
{
    return Listed(sent, meter::HeldValues(header, answer));
}

QList<SentValue> SentValues(const meter::WriteInput &sent)
{
    return Listed(sent, std::nullopt);
}

bool ChangesMeter(const QList<SentValue> &values)
{
    for (const SentValue &v : values)
        if (v.changes)
            return true;
    return false;
}

QString WriteQuestion(uint8_t address, const QString &idRead, const QList<SentValue> &values)
{
    return texts::kConfirmWriteTarget.arg(address).arg(idRead) + Lines(values);
}

QString BroadcastWriteQuestion(const QList<SentValue> &values)
{
    return texts::kConfirmBroadcastTarget + Lines(values);
}

QString BaudQuestion(uint8_t address, int baud)
{
    return texts::kConfirmBaudQuestion.arg(address).arg(baud);
}

QString ResetQuestion(uint8_t address)
{
    return address == mbus::kAddressBroadcast ? texts::kConfirmResetAllQuestion
                                              : texts::kConfirmResetQuestion.arg(address);
}

QString RtcQuestion(uint8_t address, bool on)
{
    return (on ? texts::kConfirmRtcOnQuestion : texts::kConfirmRtcOffQuestion).arg(address);
}

} // namespace confirm
