#pragma once
// Secondary addressing (EN 13757-3): a meter is selected by its
// identification number, manufacturer, version and medium with an SND_UD,
// CI 0x52, to address 253; from then on it answers at 253 until an SND_NKE to
// 253 deselects it. ID digits of 0xF and bytes of 0xFF are wildcards, which
// the tree search below uses to find every meter on a bus.
//
// Pure: parsing, the selection telegram's data, the match rule a meter
// applies, and the search as a state machine that a front end drives.

#include "mbus_frame.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace meter {

// The address a selected meter answers at, and the CI of the selection.
inline constexpr uint8_t kAddressSelected = mbus::kAddressSelected;
inline constexpr uint8_t kCiSelectSecondary = mbus::kCiSelectSecondary;
// Length of the selection data: ID (4), manufacturer (2), version, medium.
inline constexpr int kSelectionLength = 8;

struct SecondaryAddress {
    // The eight ID digits as written, most significant first; each '0'-'9' or
    // 'F' (any digit).
    QString id = QStringLiteral("FFFFFFFF");
    uint16_t manufacturer = 0xFFFF; // a byte 0xFF: any
    uint8_t version = 0xFF;         // 0xFF: any
    uint8_t medium = 0xFF;          // 0xFF: any

    // 16 upper-case hex digits: ID, manufacturer code, version, medium.
    QString Text() const;
    // The selection data of the SND_UD: ID as BCD least significant byte
    // first, manufacturer code low byte first, version, medium.
    QByteArray SelectionData() const;
    bool operator==(const SecondaryAddress &) const = default;
};

// The secondary address that selects exactly the meter whose answer has
// `header`: its ID, manufacturer, version and medium ("FFF", a header
// without manufacturer, as the wildcard).
SecondaryAddress SecondaryAddressOf(const TMeterHeader &header);

// From the user's text: eight ID digits, or sixteen hex digits (ID,
// manufacturer code, version, medium). Blanks around are ignored, letters may
// be lower case. The ID digits must be decimal or F. nullopt for anything else.
std::optional<SecondaryAddress> ParseSecondaryAddress(QStringView text);

// Whether a meter with this identity takes the selection `data` (8 bytes) as
// its own: each ID nibble equal or 0xF, each other byte equal or 0xFF. The
// ID is given as its digits written in hex (12345678 as 0x12345678).
bool SelectionMatches(const QByteArray &data, uint32_t idDigits, uint16_t manufacturer, uint8_t version,
                      uint8_t medium);

// What a selection try brought.
enum class SelectionOutcome : uint8_t {
    None,      // no meter acknowledged
    Single,    // exactly one meter acknowledged (its answer was clean)
    Collision, // several answered at once: a garbled answer
};

// The wildcard tree search over the ID digits. It starts from a mask (all
// wildcards by default; fixed digits, manufacturer, version or medium narrow
// the search) and tries it: silence prunes the branch, one meter is found, a
// collision splits one wildcard digit into its ten values, tried from 0 to 9,
// depth first. A collision with no wildcard digit left means several meters
// share that ID: reported as such.
//
// Every silent probe costs a full time-out on the line, so the search uses
// what it has learnt to need fewer of them:
//  - The digit to split is chosen by the IDs found around the mask (those
//    that agree with its fixed digits but one). Meters come in batches
//    whose IDs share their leading digits and differ in the last ones, so
//    without other knowledge the least significant wildcard digit is
//    split. A digit on which those IDs take only a few values (the leading
//    digit of a long run of consecutive IDs) is split before it, since each
//    of its values holds many meters; a digit on which they all agree comes
//    last.
//  - A mask is not tried when a silent one covers it.
//  - A digit value that went silent in one branch is likely absent in the
//    next as well: before a mask that repeats such a silent mask's fixed
//    digits but one, the common part of both is tried (the mask with the
//    digits they differ in opened up). Silence there prunes that value in
//    every branch at once; a single meter there decides the mask, too.
//
//   SecondaryTreeSearch s;
//   while (!s.Done()) {
//       const SelectionOutcome o = TrySelecting(s.Current());
//       s.Report(o, o == SelectionOutcome::Single ? IdReadFromTheMeter() : QString());
//   }
class SecondaryTreeSearch {
public:
    explicit SecondaryTreeSearch(const SecondaryAddress &start = {});

    bool Done() const { return m_pending.isEmpty(); }
    // The mask to try next; only valid while not Done().
    const SecondaryAddress &Current() const { return m_probe; }
    // The outcome of trying Current(). For Single, `meterId` is the ID read
    // from the selected meter (its eight digits); when empty, the mask's ID
    // is recorded instead.
    void Report(SelectionOutcome outcome, const QString &meterId = {});

    // IDs found, in the order found, each once. A Single may name a meter
    // found before (by a widened mask): Found() does not grow then.
    const QStringList &Found() const { return m_found; }
    // IDs that more than one meter answered to with no digit left to split.
    const QStringList &SharedIds() const { return m_shared; }
    // Selection telegrams tried so far.
    int Tries() const { return m_tries; }

private:
    // The digit choice: a digit is narrow when the neighbours of a mask
    // take at least two and at most this many values on it, once this many
    // neighbours are known.
    static constexpr int kNarrowValues = 4;
    static constexpr int kKnownNeighbours = 16;

    // Sets m_probe to what the next telegram tries, dropping pending masks
    // that what is known already decides.
    void Advance();
    // The wildcard digit of `id` to split after a collision.
    qsizetype SplitDigit(const QString &id) const;
    bool KnownSilent(const QString &id) const;
    // Silent, or inside a mask whose one meter is found.
    bool KnownDecided(const QString &id) const;
    bool KnownToHoldAMeter(const QString &id) const;

    QList<SecondaryAddress> m_pending; // a stack: the last one is decided next
    SecondaryAddress m_probe;          // tried next: the last pending mask or a widening of it
    QStringList m_silent;              // ID masks that no meter answered
    QStringList m_answered;            // ID masks that several meters answered
    QString m_widenedFor;              // the pending mask whose widening collided
    QStringList m_single;              // ID masks that one meter answered (found)
    QStringList m_found;
    QStringList m_shared;
    int m_tries = 0;
};

} // namespace meter
