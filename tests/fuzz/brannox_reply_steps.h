// The steps of the Brannox receive target, shared with the seed generator:
// the commands Brannox sends and the reply code each takes.
#pragma once

#include <cstdint>

namespace fuzzbrox {

struct TCommandReply {
    uint8_t command, reply;
};

inline constexpr TCommandReply kCommands[] = {
    {16, 161},  {17, 160},  {18, 160}, {19, 160}, {20, 163}, {21, 160},  {22, 164},  {23, 160},
    {24, 165},  {25, 160},  {26, 160}, {27, 166}, {28, 167}, {29, 160},  {30, 168},  {31, 169},
    {32, 160},  {33, 160},  {34, 160}, {35, 160}, {36, 160}, {37, 170},  {39, 171},  {40, 172},
    {41, 173},  {42, 160},  {43, 160}, {44, 160}, {45, 174}, {46, 160},  {47, 175},  {48, 160},
    {53, 178},  {54, 179},  {55, 160}, {56, 56},  {57, 160}, {64, 160},  {65, 184},  {66, 160},
    {67, 185},  {68, 186},  {80, 160}, {81, 192}, {82, 160}, {83, 193},  {84, 160},  {85, 194},
    {87, 160},  {88, 196},  {89, 160}, {94, 160}, {95, 202}, {113, 209}, {114, 160}, {115, 210},
    {116, 211}, {117, 212},
};
inline constexpr int kCommandCount = int(sizeof kCommands / sizeof kCommands[0]);

inline uint8_t command_selector(uint8_t command) {
    for (int i = 0; i < kCommandCount; ++i)
        if (kCommands[i].command == command) return uint8_t(i);
    return 0;
}

} // namespace fuzzbrox
