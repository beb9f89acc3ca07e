// The canvas's drawing side: an 8-bit coverage plane standing in for the white-on-
// black off-screen bitmap, FreeType text, aliased pen lines and one saved state;
// coverage is copied into the RGBA buffer in the fill colour. Main thread only.
#pragma once

#include "base/Color4F.h"
#include "base/Data.h"
#include "math/Size.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvel {

class FontFace;

enum class CanvasTextAlign : int { LEFT = 0, CENTER = 1, RIGHT = 2 };
enum class CanvasTextBaseline : int { TOP = 0, MIDDLE = 1, BOTTOM = 2 };  // BOTTOM also stands for alphabetic

class CanvasRenderingContext2DImpl {
public:
    CanvasRenderingContext2DImpl();
    ~CanvasRenderingContext2DImpl();
    CanvasRenderingContext2DImpl(const CanvasRenderingContext2DImpl&) = delete;
    CanvasRenderingContext2DImpl& operator=(const CanvasRenderingContext2DImpl&) = delete;

    // A zero-filled buffer and coverage plane of w x h; below 1 x 1 (or too large
    // to hold) only the plane goes and the old buffer stays.
    void recreateBuffer(float w, float h);

    // A new white pen of the line width (whole pixels, at least one).
    void beginPath();
    // Pen lines go to the coverage plane only; y is flipped as
    // bufferHeight + fontSize - y. stroke copies the plane into the buffer.
    void moveTo(float x, float y);
    void lineTo(float x, float y);
    void stroke();

    // One slot, not a stack: font, pen and pen position.
    void saveContext();
    void restoreContext();

    // Straight fill colour bytes into the buffer, clipped to it.
    void fillRect(float x, float y, float w, float h);
    void fillText(const std::string& text, float x, float y, float maxWidth);
    // Width of the widest line and height of all lines with the current font.
    Size measureText(const std::string& text);

    // Picks the face: a family from the font-family map opens its file, anything
    // else goes to the system's font lookup; fontSize 0 means the default height.
    void updateFont(const std::string& fontName, float fontSize, bool bold);

    void setTextAlign(CanvasTextAlign align) { _textAlign = align; }
    void setTextBaseline(CanvasTextBaseline baseline) { _textBaseline = baseline; }
    void setFillStyle(const Color4F& color) { _fillStyle = color; }
    void setStrokeStyle(const Color4F& color) { _strokeStyle = color; }
    void setLineWidth(float width) { _lineWidth = width; }
    void setPremultiply(bool premultiply) { _premultiply = premultiply; }

    // RGBA, rows top first; valid until the next recreateBuffer.
    const Data& getDataRef() const { return _imageData; }
    float getBufferWidth() const { return _bufferWidth; }
    float getBufferHeight() const { return _bufferHeight; }
    const std::string& getFontName() const { return _fontName; }
    int getFontSize() const { return _fontSize; }
    // The font file recorded from the font-family map (empty for system fonts).
    const std::string& getCurrentFontPath() const { return _curFontPath; }
    // Face that draws text now (null when no font could be opened at all).
    const FontFace* getSelectedFace() const;
    const std::string& getSelectedFontFile() const;

    struct CanvasFont;  // a face plus the fallback faces for characters it lacks

private:
    struct Pen {
        uint8_t value = 0;  // coverage written: 0 for the initial black pen
        int width = 1;
    };
    struct DrawState {
        std::shared_ptr<CanvasFont> font;
        Pen pen;
        int penX = 0;
        int penY = 0;
    };
    struct Glyph {
        FontFace* face;
        uint32_t index;
    };

    struct FreeDeleter {
        void operator()(uint8_t* p) const;
    };

    bool hasPlane() const { return _coverage != nullptr; }
    void deletePlane();
    // Characters to glyphs, line by line (line breaks end a line and draw nothing).
    void layout(const std::u32string& text, std::vector<std::vector<Glyph>>& lines);
    int lineWidth(const std::vector<Glyph>& line);
    void drawLine(int x0, int y0, int x1, int y1);
    void markInk(int left, int top, int right, int bottom);
    void copyCoverage();

    Data _imageData;
    std::unique_ptr<uint8_t, FreeDeleter> _coverage;  // the bitmap: white drawing on black
    int _planeWidth = 0;
    int _planeHeight = 0;
    // Bounds of every non-zero coverage pixel since the plane was made.
    int _inkLeft = 0, _inkTop = 0, _inkRight = 0, _inkBottom = 0;

    DrawState _state;
    std::unique_ptr<DrawState> _saved;

    std::string _curFontPath;
    float _lineWidth = 0.0f;
    float _bufferWidth = 0.0f;
    float _bufferHeight = 0.0f;
    bool _premultiply = true;
    std::string _fontName;
    int _fontSize = 0;
    CanvasTextAlign _textAlign = CanvasTextAlign::LEFT;
    CanvasTextBaseline _textBaseline = CanvasTextBaseline::BOTTOM;
    Color4F _fillStyle;
    Color4F _strokeStyle;
};

}  // namespace orvel
