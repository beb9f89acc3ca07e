// Atlas text reader: key-driven, so it reads the 3.8 form (xy/size/orig/offset) and
// the later one (bounds/offsets, any order). A line is a key line only when the text
// before its first ':' is a known key; any other line in a page names a region.
// Main thread only.
#include "editor-support/spine/Atlas.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace spine {

namespace {

// Turns atlas text into pages and regions in one pass over the lines, without changing the text.
// Both constructors end in load, which trims each line, splits it at its colon and commas, and
// uses the current page, the current region and a header flag to decide what the line means. A
// page's texture is requested once its header is over, and a region's texture coordinates are
// computed once its last key has been read. The first failure stops the pass, and clear then
// removes everything built so far, so the atlas ends up either fully read or empty with an error
// message.
constexpr int kMaxTupleValues = 4;
constexpr size_t kMaxAtlasBytes = 0x7FFFFFFF;

// A view into the atlas text, which must outlive it. It has no terminator, so code has to stop at
// end.
struct Line {
    const char* begin;
    const char* end;
    bool blank() const { return begin == end; }
    bool equals(const char* text) const {
        size_t n = strlen(text);
        return size_t(end - begin) == n && memcmp(begin, text, n) == 0;
    }
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

Line trim(const char* b, const char* e) {
    while (b < e && isSpace(*b)) ++b;
    while (e > b && isSpace(e[-1])) --e;
    return {b, e};
}

// Splits "key: a, b" into the key and up to kMaxTupleValues trimmed values.
struct KeyLine {
    Line key{nullptr, nullptr};
    // Only the first count entries are set; the others hold no usable pointers.
    Line values[kMaxTupleValues];
    int count = 0;
    bool tooMany = false;
};

// "xy: 2, 4" gives the key "xy" and the values "2" and "4". A line with a colon yields at least
// one value, possibly blank, so callers may read values[0] without checking count.
bool splitKeyLine(const Line& line, KeyLine& out) {
    const char* colon = static_cast<const char*>(memchr(line.begin, ':', size_t(line.end - line.begin)));
    if (!colon) return false;
    out.key = trim(line.begin, colon);
    const char* p = colon + 1;
    out.count = 0;
    out.tooMany = false;
    while (true) {
        const char* comma = static_cast<const char*>(memchr(p, ',', size_t(line.end - p)));
        const char* stop = comma ? comma : line.end;
        // Tested before storing, so a fifth value sets tooMany instead of writing past the array.
        if (out.count == kMaxTupleValues) {
            out.tooMany = true;
            break;
        }
        out.values[out.count++] = trim(p, stop);
        if (!comma) break;
        p = comma + 1;
    }
    return true;
}

bool parseInt(const Line& text, int& out) {
    // Fifteen characters plus the terminator just fill the buffer. The copy is needed because
    // strtol expects terminated text and the view has none.
    if (text.blank() || text.end - text.begin > 15) return false;
    char buffer[16];
    size_t n = size_t(text.end - text.begin);
    memcpy(buffer, text.begin, n);
    buffer[n] = '\0';
    char* stop = nullptr;
    errno = 0;
    long value = strtol(buffer, &stop, 10);
    // The whole text must be consumed, so "12px" fails. The INT limits matter where long is wider
    // than int; out is left untouched on failure.
    if (errno != 0 || stop != buffer + n || value < INT_MIN || value > INT_MAX) return false;
    out = int(value);
    return true;
}

const char* const kPageKeys[] = {"size", "format", "filter", "repeat", "pma", "scale"};
const char* const kRegionKeys[] = {"rotate", "xy",     "size",  "split",  "pad",
                                   "orig",   "offset", "index", "bounds", "offsets"};
// The position in this table is cast straight to Format, so the order must match that enum. The
// filter table below is tied to TextureFilter in the same way.
const char* const kFormatNames[] = {"Alpha", "Intensity", "LuminanceAlpha", "RGB565", "RGBA4444", "RGB888", "RGBA8888"};
const char* const kFilterNames[] = {"",
                                    "Nearest",
                                    "Linear",
                                    "MipMap",
                                    "MipMapNearestNearest",
                                    "MipMapLinearNearest",
                                    "MipMapNearestLinear",
                                    "MipMapLinearLinear"};

template <size_t N>
bool isOneOf(const Line& key, const char* const (&names)[N]) {
    for (const char* name : names) {
        if (key.equals(name)) return true;
    }
    return false;
}

TextureFilter filterOf(const Line& value) {
    for (int i = 1; i < int(sizeof(kFilterNames) / sizeof(kFilterNames[0])); ++i) {
        if (value.equals(kFilterNames[i])) return TextureFilter(i);
    }
    return TextureFilter_Unknown;
}

// A page name must stay inside the atlas folder: no absolute path, no "..".
bool isSafePageName(const Line& name) {
    if (name.blank() || *name.begin == '/' || *name.begin == '\\') return false;
    const char* p = name.begin;
    while (p < name.end) {
        const char* q = p;
        while (q < name.end && *q != '/' && *q != '\\') ++q;
        // Compares whole segments between slashes of either kind: "a/../b" is refused, while
        // "a..b" passes.
        if (q - p == 2 && p[0] == '.' && p[1] == '.') return false;
        p = q + 1;
    }
    // An embedded zero byte would cut the name short wherever it is later read as a C string.
    return memchr(name.begin, '\0', size_t(name.end - name.begin)) == nullptr;
}

}  // namespace

AtlasPage::~AtlasPage() = default;
AtlasRegion::~AtlasRegion() = default;
TextureLoader::~TextureLoader() = default;

Atlas::Atlas(const String& path, TextureLoader* textureLoader, bool createTexture)
    : _textureLoader(textureLoader), _createTexture(createTexture) {
    int length = 0;
    char* data = SpineExtension::readFileContents(path, &length);
    if (!data) {
        _error = "cannot read the atlas file ";
        _error.append(path);
        logError("%s", _error.buffer());
        return;
    }
    String dir;
    const char* slash = path.buffer() ? strrchr(path.buffer(), '/') : nullptr;
    // "ui/hero.atlas" gives the folder "ui". Without a slash dir stays empty, and load then uses
    // the page name alone as the texture path.
    if (slash) dir = String(path.buffer(), size_t(slash - path.buffer()));
    load(data, size_t(length), dir.buffer());
    // Freed only now because load works on pointers into this buffer.
    SpineExtension::free(data, __FILE__, __LINE__);
}

Atlas::Atlas(const char* data, int length, const char* dir, TextureLoader* textureLoader, bool createTexture)
    : _textureLoader(textureLoader), _createTexture(createTexture) {
    if (!data || length < 0) {
        _error = "no atlas text";
        logError("%s", _error.buffer());
        return;
    }
    load(data, size_t(length), dir);
}

Atlas::~Atlas() { clear(); }

// Serves both the destructor and a failed load. Textures are unloaded under the same condition
// that finishHeader uses to load them, so the loader must stay valid as long as the atlas.
// Pointers to pages and regions obtained earlier dangle afterwards.
void Atlas::clear() {
    for (size_t i = 0; i < _pages.size(); ++i) {
        AtlasPage* page = _pages[i];
        if (_createTexture && _textureLoader && page->getRendererObject()) {
            void* texture = page->getRendererObject();
            page->setRendererObject(nullptr);
            _textureLoader->unload(texture);
        }
        delete page;
    }
    _pages.clear();
    for (size_t i = 0; i < _regions.size(); ++i) delete _regions[i];
    _regions.clear();
}

// Linear search; with duplicate names the first one in the text wins. The atlas keeps ownership of
// the result.
AtlasRegion* Atlas::findRegion(const String& name) {
    for (size_t i = 0; i < _regions.size(); ++i) {
        if (_regions[i]->name == name) return _regions[i];
    }
    return nullptr;
}

bool Atlas::load(const char* data, size_t length, const char* dir) {
    struct Failure {
        int line;
        const char* what;
    };
    // A null what means no failure so far; the loop condition and the final result both depend on
    // it.
    Failure failure{0, nullptr};
    AtlasPage* page = nullptr;
    AtlasRegion* region = nullptr;
    bool inHeader = false;
    bool hasOrig = false;
    int lineNumber = 0;

    // Derived values of the region just read; false when the page has no size.
    auto finishRegion = [&]() -> bool {
        // Having no open region counts as success, so this can be called at each region name,
        // blank line and end of text.
        if (!region) return true;
        // Decided only at the end because the original size may come before or after the packed
        // size.
        if (!hasOrig) {
            region->originalWidth = region->width;
            region->originalHeight = region->height;
        }
        if (page->width <= 0 || page->height <= 0) return false;
        float w = float(page->width), h = float(page->height);
        // A quarter turn swaps the sides on the page. On a 256 by 128 page, a 40 by 20 region at
        // 64,32 turned by 90 gets u 0.25, v 0.25, u2 (64+20)/256 = 0.328125 and v2 (32+40)/128 =
        // 0.5625.
        bool turned = region->degrees == 90 || region->degrees == 270;
        region->u = float(region->x) / w;
        region->v = float(region->y) / h;
        region->u2 = float(region->x + (turned ? region->height : region->width)) / w;
        region->v2 = float(region->y + (turned ? region->width : region->height)) / h;
        region = nullptr;
        return true;
    };
    // Runs once per page, after the header keys are stored, so the loader receives a page with its
    // size, format, filters and wraps filled in.
    auto finishHeader = [&]() {
        inHeader = false;
        if (_createTexture && _textureLoader) _textureLoader->load(*page, page->texturePath);
    };

    if (length > kMaxAtlasBytes) failure = {0, "the atlas text is too large"};
    const char* end = data + length;
    const char* p = data;
    while (!failure.what && p < end) {
        const char* newline = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
        const char* lineEnd = newline ? newline : end;
        Line line = trim(p, lineEnd);
        p = newline ? newline + 1 : end;
        ++lineNumber;

        // A blank line closes the page, and the next non-blank line is read as a new page name.
        // Repeated blank lines do nothing, since page is already null.
        if (line.blank()) {
            if (page && inHeader) finishHeader();
            if (page && !finishRegion()) failure = {lineNumber, "a page without a size has regions"};
            page = nullptr;
            continue;
        }
        if (!page) {
            if (!isSafePageName(line)) {
                failure = {lineNumber, "a page name must be a relative path inside the atlas folder"};
                break;
            }
            page = new (__FILE__, __LINE__) AtlasPage(String(line.begin, size_t(line.end - line.begin)));
            // Listed at once, so clear can free it if a later line fails.
            _pages.add(page);
            if (dir && *dir) {
                page->texturePath = dir;
                page->texturePath.append("/");
                page->texturePath.append(page->name);
            } else {
                page->texturePath = page->name;
            }
            inHeader = true;
            continue;
        }

        KeyLine kv;
        bool keyed = splitKeyLine(line, kv);
        // "size" is a key of both pages and regions; the header flag decides which one is meant.
        if (inHeader && keyed && isOneOf(kv.key, kPageKeys)) {
            if (kv.tooMany) {
                failure = {lineNumber, "too many values"};
            } else if (kv.key.equals("size")) {
                if (kv.count != 2 || !parseInt(kv.values[0], page->width) || !parseInt(kv.values[1], page->height) ||
                    page->width < 0 || page->height < 0)
                    failure = {lineNumber, "a page size needs two non-negative integers"};
            } else if (kv.key.equals("format")) {
                // An unrecognised format name leaves this default in place.
                page->format = Format_RGBA8888;
                for (int i = 0; i < int(sizeof(kFormatNames) / sizeof(kFormatNames[0])); ++i) {
                    if (kv.values[0].equals(kFormatNames[i])) page->format = Format(i);
                }
            } else if (kv.key.equals("filter")) {
                page->minFilter = filterOf(kv.values[0]);
                // A single filter value serves for both directions.
                page->magFilter = kv.count > 1 ? filterOf(kv.values[1]) : page->minFilter;
            } else if (kv.key.equals("repeat")) {
                // Any value other than x, y or xy leaves both axes clamped.
                page->uWrap = page->vWrap = TextureWrap_ClampToEdge;
                const Line& v = kv.values[0];
                if (v.equals("x")) page->uWrap = TextureWrap_Repeat;
                if (v.equals("y")) page->vWrap = TextureWrap_Repeat;
                if (v.equals("xy")) page->uWrap = page->vWrap = TextureWrap_Repeat;
            } else if (kv.key.equals("pma")) {
                page->pma = kv.values[0].equals("true");
            }
            continue;  // "scale" is information only
        }
        // The first line that is not a page key ends the header, whether it names a region or not.
        if (inHeader) finishHeader();

        if (keyed && isOneOf(kv.key, kRegionKeys)) {
            if (!region) {
                failure = {lineNumber, "a region key before any region name"};
                break;
            }
            int v[kMaxTupleValues] = {0, 0, 0, 0};
            bool numbersOk = !kv.tooMany;
            bool isRotate = kv.key.equals("rotate");
            // Rotate is left out because it also accepts words such as "true"; it is checked
            // separately below.
            for (int i = 0; numbersOk && !isRotate && i < kv.count; ++i) numbersOk = parseInt(kv.values[i], v[i]);
            // Records a failure unless the key had exactly n integers, and returns whether v may
            // be used.
            auto need = [&](int n) {
                if (!numbersOk || kv.count != n) failure = {lineNumber, "wrong number of integers"};
                return failure.what == nullptr;
            };
            if (isRotate) {
                const Line& r = kv.values[0];
                if (kv.count != 1) {
                    failure = {lineNumber, "rotate takes one value"};
                } else if (r.equals("true") || r.equals("90")) {
                    region->degrees = 90;
                } else if (r.equals("false") || r.equals("0")) {
                    region->degrees = 0;
                } else if (r.equals("180") || r.equals("270")) {
                    region->degrees = r.equals("180") ? 180 : 270;
                } else {
                    failure = {lineNumber, "rotate must be true, false, 0, 90, 180 or 270"};
                }
                // True for 90 only; code that must handle 180 or 270 has to read degrees.
                region->rotate = region->degrees == 90;
            } else if (kv.key.equals("xy")) {
                if (need(2)) region->x = v[0], region->y = v[1];
            } else if (kv.key.equals("size")) {
                if (need(2)) region->width = v[0], region->height = v[1];
            } else if (kv.key.equals("bounds")) {
                if (need(4)) region->x = v[0], region->y = v[1], region->width = v[2], region->height = v[3];
            } else if (kv.key.equals("orig")) {
                if (need(2)) region->originalWidth = v[0], region->originalHeight = v[1], hasOrig = true;
            } else if (kv.key.equals("offset")) {
                if (need(2)) region->offsetX = float(v[0]), region->offsetY = float(v[1]);
            } else if (kv.key.equals("offsets")) {
                if (need(4)) {
                    region->offsetX = float(v[0]), region->offsetY = float(v[1]);
                    region->originalWidth = v[2], region->originalHeight = v[3], hasOrig = true;
                }
            } else if (kv.key.equals("index")) {
                if (need(1)) region->index = v[0];
            } else {  // split, pad
                if (need(4)) {
                    Vector<int>& list = kv.key.equals("split") ? region->splits : region->pads;
                    list.clear();
                    for (int i = 0; i < 4; ++i) list.add(v[i]);
                }
            }
            // Checked after each key, so bad geometry is reported at its own line. The negative
            // tests come first, which keeps the subtractions from overflowing. Both sides are
            // tested against x and y because finishRegion may swap them for a turned region, and
            // its integer sums must fit.
            if (!failure.what && (region->x < 0 || region->y < 0 || region->width < 0 || region->height < 0 ||
                                  region->originalWidth < 0 || region->originalHeight < 0 ||
                                  region->x > INT_MAX - region->width || region->y > INT_MAX - region->width ||
                                  region->x > INT_MAX - region->height || region->y > INT_MAX - region->height))
                failure = {lineNumber, "region geometry out of range"};
            continue;
        }

        // A region name.
        if (!finishRegion()) {
            failure = {lineNumber, "a page without a size has regions"};
            break;
        }
        region = new (__FILE__, __LINE__) AtlasRegion();
        region->page = page;
        region->name = String(line.begin, size_t(line.end - line.begin));
        hasOrig = false;
        _regions.add(region);
    }
    // The text may end without a blank line, so the last page and region are closed here.
    if (!failure.what && page) {
        if (inHeader) finishHeader();
        if (!finishRegion()) failure = {lineNumber, "a page without a size has regions"};
    }
    if (!failure.what) return true;

    char message[160];
    snprintf(message, sizeof(message), "atlas line %d: %s", failure.line, failure.what);
    _error = message;
    logError("%s", message);
    // Also unloads textures already requested for earlier pages. The error text remains.
    clear();
    return false;
}

}  // namespace spine
