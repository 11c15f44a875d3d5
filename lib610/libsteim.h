// Steim 2 compression and decompression: the word packer and frame writer of a
// queue's record builder, the copier that moves the datalogger's compressed
// words into records unchanged, the decoder of the data port's compressed
// blockettes and a reader of Steim 2 record frames. Pure code: bytes in,
// samples out, no messages, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lib610 {

// The compressor's forms, from seven 4-bit differences (form 0) down to one
// 30-bit difference (form 6).
struct TSteimForm {
    int samples;
    int bits;
    uint32_t code;   // control code of the word
    uint32_t header; // bits 31-30 of the word; forms 3 (four bytes) has none
    int32_t limit;   // largest magnitude accepted; the most negative value is unused
};
extern const TSteimForm kSteimForms[7];

// One data word of a decoded datalogger blockette: the word itself, its control
// code as a record's control word must carry it, and the index of its first
// sample in the decoded samples.
struct TDecodedWord {
    uint32_t word;
    uint8_t code;
    uint16_t first;
};

// The compression fields of a record builder. `record` points at the 512-byte
// record being built; its data frames start behind the blockette frames.
struct TSteimWriter {
    uint8_t* record = nullptr;
    int32_t previous = 0;     // last sample encoded: the base of the next difference
    uint32_t control = 0;     // control word being built
    uint32_t frame[16] = {};  // frame being built (word 0 is the control word)
    uint16_t frames_used = 1; // index of the next frame to write (1 = record byte 64)
    uint16_t max_frames = 7;  // frames 1..7 fill bytes 64..511
    uint16_t blockette_frames = 0;
    int form = 0;             // current form index, kept from word to word
    int word_index = 1;       // next word of the frame (3 after X0 and Xn)
    int32_t pending[16] = {}; // samples waiting to be packed
    int pending_read = 0;
    int pending_count = 0;
    uint32_t samples = 0; // samples in the record
};

// Appends a sample to the pending ring; false when 16 are already pending.
bool steim_push_sample(TSteimWriter& w, int32_t sample);

// Packs pending samples into one data word. Returns the samples packed. When
// the oldest pending sample differs from the previous one by more than a
// 30-bit field holds and the record already has samples, nothing is packed and
// `needs_break` is set: the record must be finished so that the sample starts
// the next one as its X0. Samples ahead of such a sample are packed on their own.
int steim2_compress_word(TSteimWriter& w, bool& needs_break);

// True when the frame writer has filled the record's last frame.
inline bool steim_record_full(const TSteimWriter& w) {
    return w.frames_used > w.max_frames;
}

// Copies decoded words into the record unchanged until the frame is full or
// the words run out; `samples` are the decoded samples the words stand for.
// Returns the samples the copied words cover; advances `next_word`.
int steim2_copy_words(TSteimWriter& w, const TDecodedWord* words, int word_count, int& next_word,
                      const int32_t* samples);

// Writes a frame that holds some words (its control codes aligned to their words).
void steim_finish_partial_frame(TSteimWriter& w);

// Stores the last sample (Xn) in word 2 of the record's first data frame.
void steim_store_last_sample(TSteimWriter& w);

// Starts a fresh record in `record` (512 bytes, already cleared by the caller)
// with `blockette_frames` frames reserved; the previous sample is kept.
void steim_start_record(TSteimWriter& w, uint8_t* record, uint16_t blockette_frames = 0);

// Packs as many of `samples` as one record holds; returns how many went in.
// Ends the record's last frame when the samples run out before it is full.
int steim2_compress_record(TSteimWriter& w, const int32_t* samples, int count);

enum class TSteimError : int { none = 0, bad_layout = -1, bad_code = -2, last_mismatch = -3 };

// Decodes the data words of a datalogger blockette. `map` holds the 16-bit map
// words (eight 2-bit codes each, the first in bits 15-14), `data` the `word_count`
// data words. At most `max_out` samples are produced; a word whose samples would
// not all fit ends the decoding, as does the end code. `words` receives one entry
// per word decoded (at least `word_count` entries) and `words_used` their number.
// The running value starts at `previous`; `last` is the last sample produced.
int steim2_decode_words(const uint8_t* map, size_t map_bytes, const uint8_t* data,
                        size_t word_count, int32_t previous, int32_t* out, int max_out,
                        TDecodedWord* words, int& words_used, int32_t& last);

// The layout of a datalogger compressed blockette: previous sample, map and
// data words, each checked against the blockette's length.
struct TBlocketteLayout {
    int32_t previous = 0;
    const uint8_t* map = nullptr;
    size_t map_bytes = 0;
    const uint8_t* data = nullptr;
    size_t word_count = 0;
};
bool parse_compressed_blockette(const uint8_t* blk, size_t length, TBlocketteLayout& out);

// Decodes Steim 2 frames of a record (frame 0 carries X0 and Xn). Returns the
// samples produced (at most `nsamples`) or a negative TSteimError; a last sample
// that differs from Xn gives last_mismatch.
int steim2_decode_frames(const uint8_t* frames, int nframes, int nsamples, int32_t* out);

} // namespace lib610
