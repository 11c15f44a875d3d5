// A drawing target that records what is drawn on it, with fixed text metrics
// (6 pixels a character, 10 pixels high).
#pragma once

#include <string>
#include <vector>

#include "tessival/spectra/teksim.h"

// Stands in for a real drawing target: line, text and set_font append their arguments to lists in
// call order, which a test can then search. Fills are discarded, and the size is whatever the
// constructor was given.
struct RecordSurface : tess::TTekSurface {
    struct Line {
        int x0, y0, x1, y1;
        uint32_t rgb;
        int style, width;
    };
    struct Text {
        int x, y;
        std::string s;
        uint32_t rgb;
    };
    int w, h;
    std::vector<Line> lines;
    std::vector<Text> texts;
    std::vector<std::string> fonts;
    RecordSurface(int width, int height) : w(width), h(height) {}
    int width() override { return w; }
    int height() override { return h; }
    void fill(int, int, int, int, uint32_t) override {}
    void line(int x0, int y0, int x1, int y1, uint32_t rgb, int style, int width) override {
        lines.push_back({x0, y0, x1, y1, rgb, style, width});
    }
    void text(int x, int y, const std::string& s, uint32_t rgb) override {
        texts.push_back({x, y, s, rgb});
    }
    // Counts bytes, not glyphs: "abc" is 18 wide.
    int text_width(const std::string& s) override { return int(s.size()) * 6; }
    int text_height() override { return 10; }
    void set_font(int points, const std::string& name) override {
        fonts.push_back(name + " " + std::to_string(points));
    }
    uint32_t highlight() override { return 0x3399FF; }
    // Returns the first exact match, or null. The pointer leads into texts, so a later text() or
    // clear() can invalidate it.
    const Text* find_text(const std::string& s) const {
        for (const auto& t : texts)
            if (t.s == s) return &t;
        return nullptr;
    }
    bool has_text_prefix(const std::string& p) const {
        for (const auto& t : texts)
            if (t.s.rfind(p, 0) == 0) return true;
        return false;
    }
    // The recorded fonts are kept.
    void clear() {
        lines.clear();
        texts.clear();
    }
};
