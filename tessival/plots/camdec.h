// Camera pictures rebuilt from the fragments a camera on the datalogger's
// serial bus sends in the opaque blockettes of one stream. The decoder is
// the window's engine without the window: records come from whatever source
// the window reads (device queue, hour files, DataSet references) through a
// callback, and every picture is drawn into an 8-bit grey bitmap of the
// largest picture size, centred as the window shows it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tess {

inline constexpr int kCameraWidth = 384, kCameraHeight = 288;

// The values one pixel word carries, first to last (0 to 7 of them). Each is a
// difference added to the running grey value.
int unpack_pixel_word(uint16_t word, int8_t out[7]);

// Width and height of a picture size code; false for the codes (0, 4) that
// keep the previous picture's size.
bool camera_picture_size(int code, int& width, int& height);

// What the window's label says while decoding.
enum class TCameraNote {
    unexpected_new_frame, // "Unexpected New Frame"
    sequence_error,       // "SEQUENCE ERROR!!"
    unexpected_end,       // "Unexpected end of Stream"
    picture_taken,        // "Picture Taken at " and the picture time
};
// The label's text; `time_text` is the picture time in the shell's format
// (used only for picture_taken).
std::string camera_note_text(TCameraNote note, const std::string& time_text);

struct TCameraRect {
    int x0 = 0, y0 = 0, width = 0, height = 0;
};

class TCameraDecoder {
  public:
    // Puts the next record of the source into `record` (whole, at the
    // current record length); false when there is none.
    using NextRecord = std::function<bool(std::vector<uint8_t>& record)>;
    using Noted = std::function<void(TCameraNote)>;

    TCameraDecoder(NextRecord next, Noted noted);

    // Decodes up to the end of the next complete picture: true when one was
    // completed, false when the records ran out first. A completed picture
    // leaves its place in the record, so the next call goes on with the
    // blockette after its last fragment.
    bool decode_camera_picture();
    // Back to the start of the source: no record and no picture in progress
    // (the caller rewinds the source itself). The last picture's size is
    // kept, as a size code that keeps it refers to the last one decoded.
    void restart();

    // The grey bitmap, row by row; only `rect()` of it belongs to the picture.
    const std::array<uint8_t, size_t(kCameraWidth) * kCameraHeight>& bitmap() const {
        return bitmap_;
    }
    const TCameraRect& rect() const { return rect_; }
    bool picture_complete() const { return complete_; }
    // Seconds since 2000 of the record that carried the picture's first
    // fragment; empty until one was seen.
    std::optional<double> picture_time() const { return picture_time_; }

  private:
    // The next blockette of the current record, or a new record; false at
    // the end of the source.
    bool next_blockette(size_t& at, size_t& end);
    void start_picture(const uint8_t* data, size_t data_end, uint32_t number);
    // Takes one fragment's pixels; false when its words run past its end.
    bool take_pixels(const uint8_t* words, size_t available, int count);
    void note(TCameraNote n) {
        if (noted_) noted_(n);
    }

    NextRecord next_;
    Noted noted_;
    std::vector<uint8_t> record_;
    size_t next_offset_ = 0; // of the next blockette in record_; 0: used up
    bool in_progress_ = false;
    bool complete_ = false;
    uint32_t expected_ = 0;
    int width_ = 0, height_ = 0; // 0 before any picture gave a size
    long remaining_ = 0;
    int shift_ = 0;
    uint8_t grey_ = 0;
    int x_ = 0, y_ = 0;
    TCameraRect rect_;
    std::optional<double> picture_time_;
    std::array<uint8_t, size_t(kCameraWidth) * kCameraHeight> bitmap_{};
};

} // namespace tess
