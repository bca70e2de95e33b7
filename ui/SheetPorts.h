#pragma once

// The port of a sheet added with the "+" tab.

#include <cstdint>
#include <vector>

class SheetPorts {
public:
    // The first of base, base + 1, base + 2, base + 3 that no sheet uses;
    // base + 4 when all four are taken. Numbers beyond 65535 are never
    // chosen (the base itself is then the answer).
    static uint16_t portForNewSheet(uint16_t base, const std::vector<uint16_t>& used);
};
