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

// From the user's text: eight ID digits, or sixteen hex digits (ID,
// manufacturer code, version, medium). Blanks around are ignored, letters may
// be lower case. The ID digits must be decimal or F. nullopt for anything else.
std::optional<SecondaryAddress> ParseSecondaryAddress(QStringView text);

// The SND_UD that selects `address`: 68 0B 0B 68 C FD 52 <8 bytes> CS 16.
QByteArray BuildSelection(bool fcb, const SecondaryAddress &address);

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

// The wildcard tree search over the ID digits, most significant digit first.
// It starts from a mask (all wildcards by default; fixed digits, manufacturer,
// version or medium narrow the search) and tries it: silence prunes the
// branch, one meter is found, a collision splits the first wildcard digit
// into its ten values, tried from 0 to 9. A collision with no wildcard digit
// left means several meters share that ID: reported as such.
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
    const SecondaryAddress &Current() const { return m_pending.last(); }
    // The outcome of trying Current(). For Single, `meterId` is the ID read
    // from the selected meter (its eight digits); when empty, the mask's ID
    // is recorded instead.
    void Report(SelectionOutcome outcome, const QString &meterId = {});

    // IDs found, in the order found.
    const QStringList &Found() const { return m_found; }
    // IDs that more than one meter answered to with no digit left to split.
    const QStringList &SharedIds() const { return m_shared; }
    // Selection telegrams tried so far.
    int Tries() const { return m_tries; }

private:
    QList<SecondaryAddress> m_pending; // a stack: the last one is tried next
    QStringList m_found;
    QStringList m_shared;
    int m_tries = 0;
};

} // namespace meter
