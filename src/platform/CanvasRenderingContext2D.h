// The native side of the script's 2D canvas: an RGBA buffer of the canvas size
// that text, solid rectangles and straight lines are drawn into, handed to a
// callback after each drawing call. Created and deleted by its script binding.
// Main thread only.
#pragma once

#include "base/Data.h"
#include "math/Size.h"

#include <functional>
#include <memory>
#include <string>

namespace orvel {

class CanvasGradient;
class CanvasRenderingContext2DImpl;

class CanvasRenderingContext2D {
public:
    using CanvasBufferUpdatedCallback = std::function<void(const Data&)>;

    CanvasRenderingContext2D(float width, float height);
    ~CanvasRenderingContext2D();
    CanvasRenderingContext2D(const CanvasRenderingContext2D&) = delete;
    CanvasRenderingContext2D& operator=(const CanvasRenderingContext2D&) = delete;

    void setCanvasBufferUpdatedCallback(const CanvasBufferUpdatedCallback& callback);

    // A new size takes effect at once: zero-filled buffer, then the callback.
    void set__width(float width);
    void set__height(float height);

    // Replaces the buffer by a zero-filled one of w x h (x and y unused); no callback.
    void clearRect(float x, float y, float width, float height);
    void fillRect(float x, float y, float width, float height);
    void fillText(const std::string& text, float x, float y, float maxWidth = -1.0f);
    // Calls the callback only; outlined text is not drawn.
    void strokeText(const std::string& text, float x, float y, float maxWidth = -1.0f);
    Size measureText(const std::string& text);

    void beginPath();
    void moveTo(float x, float y);
    void lineTo(float x, float y);
    void stroke();
    void save();
    void restore();

    // CSS font shorthand: "[bold] <size>px <family>".
    void set_font(const std::string& font);
    void set_fillStyle(const std::string& css);
    void set_strokeStyle(const std::string& css);
    void set_lineWidth(float width);
    // "left"; "center" or "middle"; "right". Other values change nothing.
    void set_textAlign(const std::string& align);
    // "top"; "middle"; "bottom" or "alphabetic". Other values change nothing.
    void set_textBaseline(const std::string& baseline);
    void setPremultiply(bool premultiply);

    // Accepted and ignored: the canvas has no paths beyond lines, no transforms,
    // fills, gradients or image data.
    void set_lineCap(const std::string& lineCap);
    void set_lineJoin(const std::string& lineJoin);
    void set_globalCompositeOperation(const std::string& operation);
    void closePath();
    void fill();
    void rect(float x, float y, float width, float height);
    void rotate(float angle);
    void scale(float x, float y);
    void translate(float x, float y);
    void transform(float a, float b, float c, float d, float e, float f);
    void setTransform(float a, float b, float c, float d, float e, float f);
    void _fillImageData(const Data& imageData, float imageWidth, float imageHeight, float offsetX, float offsetY);
    // Always null.
    CanvasGradient* createLinearGradient(float x0, float y0, float x1, float y1);

    // The font shorthand as the canvas reads it (a search, not a full match, of
    // (bold)?\s*((\d+)([\.]\d+)?)px\s+([\w-]+|"[\w -]+"$) with ASCII classes).
    // Leaves the outputs alone and returns false when nothing matches.
    static bool parseFont(const std::string& font, bool& bold, std::string& size, std::string& family);

    const CanvasRenderingContext2DImpl* getImpl() const { return _impl.get(); }

    float _width;
    float _height;
    float lineWidth = 1.0f;
    std::string lineJoin = "miter";
    std::string lineCap = "butt";
    std::string font = "10px sans-serif";
    std::string textAlign = "start";
    std::string textBaseline = "alphabetic";
    std::string fillStyle = "#000";
    std::string strokeStyle = "#000";
    std::string globalCompositeOperation = "source-over";

private:
    void recreateBufferIfNeeded();

    CanvasBufferUpdatedCallback _canvasBufferUpdatedCB;
    std::unique_ptr<CanvasRenderingContext2DImpl> _impl;
    bool _isBufferSizeDirty = true;
    bool _premultiply = false;
};

}  // namespace orvel
