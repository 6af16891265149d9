#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "rtc/DataBuffer.h"
#include "rtc/VideoBuffer.h"

namespace marv::testing {

// A deterministic picture of a text screen in ARGB (B, G, R, A bytes): a title bar, then lines
// of dark glyphs on white with some coloured words, drawn on a 9 x 18 pixel character grid.
// typeGlyph() adds one character at the cursor (what typing changes between two captures);
// scrollLine() moves the text up one line and fills the last line (what a page scrolling
// changes); printTerminalLine() does the same inside a terminal window of half the screen's size,
// light text on dark (what a terminal printing build output changes).
class SyntheticScreen {
public:
    static constexpr int kCellWidth = 9;
    static constexpr int kCellHeight = 18;
    static constexpr int kTitleHeight = 36;

    SyntheticScreen(int width, int height, unsigned seed = 1)
        : width_(width),
          height_(height),
          pixels_(static_cast<std::size_t>(width) * height * 4),
          random_(seed) {
        fill(0, 0, width_, height_, 0xFFFFFFFF);
        fill(0, 0, width_, kTitleHeight, 0xFF2B579A);
        int lines = (height_ - kTitleHeight) / kCellHeight;
        for (int line = 0; line < lines - 1; ++line) {
            drawLine(line, static_cast<int>(random_() % static_cast<unsigned>(columns())));
        }
        cursorLine_ = lines - 1;
    }

    int width() const { return width_; }
    int height() const { return height_; }

    void typeGlyph() {
        if (cursorColumn_ >= columns()) {
            cursorColumn_ = 0;
        }
        drawGlyph(cursorLine_, cursorColumn_++, 0xFF202020);
    }

    void scrollLine() {
        std::size_t row = static_cast<std::size_t>(width_) * 4;
        std::uint8_t* top = pixels_.data() + row * kTitleHeight;
        std::size_t moved = row * static_cast<std::size_t>(textHeight() - kCellHeight);
        std::memmove(top, top + row * kCellHeight, moved);
        int last = textHeight() / kCellHeight - 1;
        fill(0, kTitleHeight + last * kCellHeight, width_, kCellHeight, 0xFFFFFFFF);
        drawLine(last, static_cast<int>(random_() % static_cast<unsigned>(columns())));
    }

    void printTerminalLine() {
        const int columns = width_ / 2 / kCellWidth;
        const int lines = height_ / 2 / kCellHeight;
        const int x = width_ / 8;
        const int y = height_ / 8;
        const int w = columns * kCellWidth;
        if (!terminalShown_) {
            fill(x, y, w, lines * kCellHeight, kTerminalPaper);
            terminalShown_ = true;
        }
        const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
        for (int row = y; row < y + (lines - 1) * kCellHeight; ++row) {
            std::memmove(at(x, row), at(x, row + kCellHeight), rowBytes);
        }
        const int last = y + (lines - 1) * kCellHeight;
        fill(x, last, w, kCellHeight, kTerminalPaper);
        const int length = static_cast<int>(random_() % static_cast<unsigned>(columns));
        for (int column = 0; column < length; ++column) {
            if (random_() % 7 != 0) {
                drawGlyphAt(x + column * kCellWidth + 1, last + 3, kTerminalInk);
            }
        }
    }

    // A copy of the pixels as a frame buffer of the default stride.
    rtc::VideoBuffer buffer() const {
        return rtc::VideoBuffer(width_, height_,
                                rtc::DataBuffer::take(std::vector<std::uint8_t>(pixels_)),
                                rtc::VideoFormat::ARGB);
    }

private:
    int columns() const { return width_ / kCellWidth; }
    int textHeight() const { return (height_ - kTitleHeight) / kCellHeight * kCellHeight; }

    void fill(int x, int y, int w, int h, std::uint32_t argb) {
        for (int row = y; row < std::min(y + h, height_); ++row) {
            for (int col = x; col < std::min(x + w, width_); ++col) {
                put(col, row, argb);
            }
        }
    }

    static constexpr std::uint32_t kTerminalPaper = 0xFF1E1E1E;
    static constexpr std::uint32_t kTerminalInk = 0xFFD0D0D0;

    std::uint8_t* at(int x, int y) {
        return pixels_.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
    }

    void put(int x, int y, std::uint32_t argb) {
        std::uint8_t* p = at(x, y);
        p[0] = static_cast<std::uint8_t>(argb);
        p[1] = static_cast<std::uint8_t>(argb >> 8);
        p[2] = static_cast<std::uint8_t>(argb >> 16);
        p[3] = static_cast<std::uint8_t>(argb >> 24);
    }

    void drawLine(int line, int length) {
        static constexpr std::uint32_t kColours[] = {0xFF202020, 0xFF202020, 0xFF202020,
                                                     0xFFA31515, 0xFF008000, 0xFF0000FF};
        std::uint32_t colour = kColours[0];
        for (int column = 0; column < length; ++column) {
            if (random_() % 7 == 0) {
                // A space between words, and perhaps a new colour for the next word.
                colour = kColours[random_() % std::size(kColours)];
                continue;
            }
            drawGlyph(line, column, colour);
        }
    }

    // A glyph: a random 4 x 6 pattern of 2 x 2 dots inside its cell, like a small font.
    void drawGlyph(int line, int column, std::uint32_t colour) {
        drawGlyphAt(column * kCellWidth + 1, kTitleHeight + line * kCellHeight + 3, colour);
    }

    void drawGlyphAt(int x0, int y0, std::uint32_t colour) {
        unsigned bits = static_cast<unsigned>(random_());
        for (int gy = 0; gy < 6; ++gy) {
            for (int gx = 0; gx < 4; ++gx) {
                if ((bits >> (gy * 4 + gx)) & 1U) {
                    fill(x0 + gx * 2, y0 + gy * 2, 2, 2, colour);
                }
            }
        }
    }

    int width_;
    int height_;
    std::vector<std::uint8_t> pixels_;
    std::mt19937 random_;
    int cursorLine_ = 0;
    int cursorColumn_ = 0;
    bool terminalShown_ = false;
};

}  // namespace marv::testing
