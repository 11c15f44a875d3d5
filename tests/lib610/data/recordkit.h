// Builds 512-byte data records for tests the way the record builder does.
#pragma once

#include <cstdint>
#include <vector>

// Compresses `samples` (continuing from `previous`) into one 512-byte record
// with `blockette_frames` empty blockette frames ahead of the data; returns
// how many samples went in through `taken`.
std::vector<uint8_t> make_data_record(const std::vector<int32_t>& samples, int32_t previous,
                                      double start, int16_t rate, uint8_t quality, int& taken,
                                      int blockette_frames = 0, uint32_t sequence = 1);

// Cuts `samples` into consecutive records.
std::vector<std::vector<uint8_t>> make_data_records(const std::vector<int32_t>& samples,
                                                    double start, int16_t rate,
                                                    uint8_t quality = 90);
