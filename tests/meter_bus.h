#pragma once
// A test rack of sixteen meters on one line: two fresh ones still at primary
// address 0 whose IDs differ only in their last digit, the rest at addresses
// of their own, with IDs that share leading digits so that the secondary tree
// search has to split several levels deep. Tests and the benchmark use the
// same rack.

#include "meter_simulator.h"

#include <QList>

inline QList<sim::MeterState> SixteenMeters()
{
    struct Entry {
        uint8_t primaryAddress;
        uint32_t id;
        uint16_t manufacturer;
    };
    // 0x4752 "QZR", 0x1593 "ELS", 0x2C2D "KAM"
    static const Entry rack[] = {
        {0, 0x12345670, 0x4752},  {0, 0x12345671, 0x4752},  {1, 0x12345678, 0x4752},  {2, 0x00000001, 0x4752},
        {3, 0x00000002, 0x4752},  {4, 0x10000000, 0x1593},  {5, 0x19999999, 0x1593},  {6, 0x20000000, 0x4752},
        {7, 0x31415926, 0x2C2D},  {8, 0x27182818, 0x2C2D},  {9, 0x45000000, 0x4752},  {10, 0x45000009, 0x4752},
        {11, 0x50505050, 0x4752}, {12, 0x77777777, 0x1593}, {13, 0x98765432, 0x4752}, {14, 0x99999999, 0x4752},
    };
    QList<sim::MeterState> meters;
    for (const Entry &e : rack) {
        sim::MeterState s;
        s.primaryAddress = e.primaryAddress;
        s.id = e.id;
        s.manufacturer = e.manufacturer;
        meters.append(s);
    }
    return meters;
}
