// lib610's Steim 2 packer and readers as they were before the table-driven
// kernels: the reference the tests hold the present ones to, word for word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib610/libsteim.h"

namespace steimref {

int reference_decode_words(const uint8_t* map, size_t map_bytes, const uint8_t* data,
                           size_t word_count, int32_t previous, int32_t* out, int max_out,
                           lib610::TDecodedWord* words, int& words_used, int32_t& last);
int reference_decode_frames(const uint8_t* frames, int nframes, int nsamples, int32_t* out);
int reference_compress_record(lib610::TSteimWriter& w, const int32_t* samples, int count);

} // namespace steimref
