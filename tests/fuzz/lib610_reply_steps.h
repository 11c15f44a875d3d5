// The steps of the lib610 reply target, shared with the seed generator: the
// station states a run starts in and the library's commands with the reply
// code each takes and the reply length it expects.
#pragma once

#include <cstdint>

namespace fuzz610 {

struct TCommandReply {
    uint8_t command, reply;
    int expected;
};

inline constexpr TCommandReply kCommands[] = {
    {16, 161, 8},   {17, 160, 0},    {18, 160, 0},   {91, 160, 0},   {23, 160, 0},   {24, 165, 52},
    {30, 168, 80},  {31, 169, 576},  {37, 170, 536}, {40, 172, 288}, {48, 160, 0},   {51, 160, 0},
    {52, 177, 432}, {53, 178, 48},   {54, 179, 400}, {56, 56, 536},  {65, 184, 536}, {83, 193, 60},
    {90, 198, 48},  {113, 160, 536}, {114, 160, 0},  {64, 184, -1},
};
inline constexpr int kCommandCount = int(sizeof kCommands / sizeof kCommands[0]);

inline constexpr uint8_t kStates[] = {2, 5, 6, 7, 8, 9, 10, 12, 13};
inline constexpr int kStateCount = int(sizeof kStates);

// The selector byte of a command (its place in the table).
inline uint8_t command_selector(uint8_t command) {
    for (int i = 0; i < kCommandCount; ++i)
        if (kCommands[i].command == command) return uint8_t(i);
    return 0;
}
inline uint8_t state_selector(uint8_t state) {
    for (int i = 0; i < kStateCount; ++i)
        if (kStates[i] == state) return uint8_t(i);
    return 0;
}

} // namespace fuzz610
