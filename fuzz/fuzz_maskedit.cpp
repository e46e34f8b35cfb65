// Masked edit texts: the window's masks and arbitrary masks, with arbitrary
// texts as the program sets them and as the field may hold them.
//
// Checked: the mask's texts always have the mask's length with every literal
// in its place; the "!" alignment is stable; the first missing position is a
// required one; the editable-position searches stay inside the mask. A masked
// text of another length would shift every value behind it for the
// encoders. (fuzz_maskedit_widget edits the field itself.)

#include "maskedit.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Violated(const char *what, int line)
{
    std::fprintf(stderr, "fuzz_maskedit: invariant violated at line %d: %s\n", line, what);
    std::abort();
}
#define REQUIRE(cond) \
    do { \
        if (!(cond)) \
            Violated(#cond, __LINE__); \
    } while (0)

// The masks of the window's fields.
const std::array<const char *, 7> kWindowMasks{
    "!999;1; ",            // M-Bus address, primary address
    "!99999999;1; ",       // identification number
    ">lll;1; ",            // manufacturer letters
    "!00/00/00;1; ",       // fabrication date
    "!00/00/00_00:00;1; ", // clock, due dates
    "!999999.999;1; ",     // energies and powers
    "0000;0;_",            // literals left out of Text(), another blank
};

QString TakeText(FuzzedDataProvider &in, size_t maxBytes)
{
    const std::string bytes = in.ConsumeRandomLengthString(maxBytes);
    return in.ConsumeBool() ? QString::fromLatin1(bytes.data(), qsizetype(bytes.size()))
                            : QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// Every literal in its place and the mask's length.
bool Shaped(const TEditMask &mask, const QString &shown)
{
    if (shown.size() != mask.Length())
        return false;
    for (int i = 0; i < mask.Length(); ++i)
        if (mask.IsLiteral(i) && shown[i] != mask.Literal(i))
            return false;
    return true;
}

void CheckMask(const TEditMask &mask, const QString &text)
{
    REQUIRE(mask.EmptyText().size() == mask.Length());
    if (!mask.IsMasked())
        return;
    REQUIRE(Shaped(mask, mask.EmptyText()));
    const QString shown = mask.Format(text);
    REQUIRE(Shaped(mask, shown));
    const QString aligned = mask.Align(shown);
    REQUIRE(Shaped(mask, aligned));
    REQUIRE(mask.Align(aligned) == aligned);
    const int missing = mask.FirstMissing(shown);
    REQUIRE(missing >= -1 && missing < mask.Length());
    REQUIRE(missing < 0 || mask.IsRequired(missing));
    mask.Normalize(text);  // any text, also one of another length
    const int next = mask.NextEditable(int(text.size()) % (mask.Length() + 2) - 1);
    REQUIRE(next == -1 || (next >= 0 && next < mask.Length() && !mask.IsLiteral(next)));
    const int prev = mask.PrevEditable(int(text.size()) % (mask.Length() + 2));
    REQUIRE(prev == -1 || (prev >= 0 && prev < mask.Length() && !mask.IsLiteral(prev)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // A window mask or any mask, then any text.
    const size_t choice = in.ConsumeIntegralInRange<size_t>(0, kWindowMasks.size());
    const TEditMask mask(choice < kWindowMasks.size() ? QString::fromLatin1(kWindowMasks[choice]) : TakeText(in, 24));
    const QString text = TakeText(in, 40);
    CheckMask(mask, text);
    CheckMask(mask, mask.EmptyText());
    CheckMask(mask, mask.Format(text));

    return 0;
}
