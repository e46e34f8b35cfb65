// Masked edit texts: the window's masks and arbitrary masks, with arbitrary
// texts as the program sets them and as the field may hold them.
//
// Checked: the mask's texts always have the mask's length with every literal
// in its place; the "!" alignment is stable; the first missing position is a
// required one; the editable-position searches stay inside the mask. A masked
// text of another length would shift every value behind it for the
// encoders. (fuzz_maskedit_widget edits the field itself.)

#include "fuzz_check.h"
#include "window_masks.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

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
    fuzzcheck::g_target = "fuzz_maskedit";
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
