// The GLFW window and its GL context: version check, GL entry points, pixel ratio, and
// the callbacks that turn window input into event records. Main thread only.
#include "platform/GLView.h"

#include "base/Log.h"
#include "platform/Application.h"
#include "platform/Configuration.h"
#include "platform/EditBox.h"
#include "platform/RuntimeSeams.h"

#include <GL/glew.h>
// GLEW first: it must see GL before GLFW includes it.
#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstring>

namespace orvel {

namespace {

// The one view, for the plain-function GLFW callbacks.
GLView* s_view = nullptr;

constexpr double kMinimumGLVersion = 1.5;
// Room for the message with the driver's version string put in; snprintf cuts off a longer one.
constexpr size_t kVersionMessageSize = 256;
// Used as a snprintf format, so it must keep exactly one %s, for the version string.
constexpr char kVersionMessage[] =
    "OpenGL 1.5 or higher is required (your version is %s). Please upgrade the driver of your video card.";

struct ColorBits {
    int red, green, blue, alpha;
};
// Turns a colour format number into bits per channel for the window hints; 2 is
// GLView::kColorRGBA8888. An unknown number asks for 0 bits everywhere, which GLFW treats as a
// wish to match as closely as it can, not as a reason to fail.
ColorBits colorBitsFor(int format) {
    switch (format) {
        case 0: return {8, 8, 8, 0};
        case 1: return {5, 6, 5, 0};
        case 2: return {8, 8, 8, 8};
        default: return {0, 0, 0, 0};
    }
}

struct DepthStencilBits {
    int depth, stencil;
};
// Same scheme for depth and stencil; 4 is GLView::kDepth24Stencil8. Format 0 and unknown numbers
// ask for neither buffer.
DepthStencilBits depthStencilBitsFor(int format) {
    switch (format) {
        case 1: return {16, 0};
        case 2: return {24, 0};
        case 3: return {32, 0};
        case 4: return {24, 8};
        case 5: return {32, 8};
        case 6: return {0, 8};
        default: return {0, 0};
    }
}

// Keys whose browser code differs from the GLFW token; everything absent here and
// outside the pass-through ranges has no code.
struct KeyMapping {
    int glfwKey;
    int32_t keyCode;
};
// clang-format off
constexpr KeyMapping kKeyTable[] = {
    {GLFW_KEY_APOSTROPHE, 222},     {GLFW_KEY_COMMA, 188},          {GLFW_KEY_MINUS, 189},
    {GLFW_KEY_PERIOD, 190},         {GLFW_KEY_SLASH, 191},          {GLFW_KEY_SEMICOLON, 186},
    {GLFW_KEY_EQUAL, 187},          {GLFW_KEY_LEFT_BRACKET, 219},   {GLFW_KEY_BACKSLASH, 220},
    {GLFW_KEY_RIGHT_BRACKET, 221},  {GLFW_KEY_GRAVE_ACCENT, 192},   {GLFW_KEY_ESCAPE, 27},
    {GLFW_KEY_ENTER, 13},           {GLFW_KEY_TAB, 9},              {GLFW_KEY_BACKSPACE, 8},
    {GLFW_KEY_DELETE, 46},          {GLFW_KEY_RIGHT, 39},           {GLFW_KEY_LEFT, 37},
    {GLFW_KEY_DOWN, 40},            {GLFW_KEY_UP, 38},              {GLFW_KEY_PAGE_UP, 33},
    {GLFW_KEY_PAGE_DOWN, 34},       {GLFW_KEY_HOME, 36},            {GLFW_KEY_END, 35},
    {GLFW_KEY_CAPS_LOCK, 20},       {GLFW_KEY_NUM_LOCK, 12},        {GLFW_KEY_KP_DECIMAL, 110},
    {GLFW_KEY_KP_DIVIDE, 111},      {GLFW_KEY_KP_MULTIPLY, 106},    {GLFW_KEY_KP_SUBTRACT, 109},
    {GLFW_KEY_KP_ADD, 107},         {GLFW_KEY_KP_ENTER, 20013},     {GLFW_KEY_LEFT_SHIFT, 16},
    {GLFW_KEY_LEFT_CONTROL, 17},    {GLFW_KEY_LEFT_ALT, 18},        {GLFW_KEY_LEFT_SUPER, 91},
    {GLFW_KEY_RIGHT_SHIFT, 20016},  {GLFW_KEY_RIGHT_CONTROL, 20017}, {GLFW_KEY_RIGHT_ALT, 20018},
    {GLFW_KEY_RIGHT_SUPER, 93},     {GLFW_KEY_MENU, 20093},
};
// clang-format on
constexpr int kFunctionKeyOffset = 178;   // F1 (290) .. F13 (302) -> 112 .. 124
constexpr int kKeypadDigitOffset = 9728;  // KP_0 (320) .. KP_9 (329) -> 10048 .. 10057

// The framebuffer-object entry points filled in when the driver's core ones are missing.
#define ORVEL_FBO_ENTRY_POINTS(X)                                                          \
    X(PFNGLISRENDERBUFFERPROC, glIsRenderbuffer)                                           \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                                       \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                                 \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                                       \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                                 \
    X(PFNGLGETRENDERBUFFERPARAMETERIVPROC, glGetRenderbufferParameteriv)                   \
    X(PFNGLISFRAMEBUFFERPROC, glIsFramebuffer)                                             \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                         \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                                   \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                         \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                           \
    X(PFNGLFRAMEBUFFERTEXTURE1DPROC, glFramebufferTexture1D)                               \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                               \
    X(PFNGLFRAMEBUFFERTEXTURE3DPROC, glFramebufferTexture3D)                               \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)                         \
    X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC, glGetFramebufferAttachmentParameteriv) \
    X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap)

// Looks up each listed function under its name plus suffix, so "EXT" turns glGenFramebuffers into
// glGenFramebuffersEXT. Needs a current context, because glfwGetProcAddress asks that context's
// driver. A name the driver lacks leaves its pointer null.
void loadFramebufferEntryPoints(const char* suffix) {
    char name[96];
// The # operator takes the name before GLEW's own macros expand it, so the string holds the GL
// name while the assignment goes to GLEW's function pointer. Code elsewhere that calls the plain
// GL name then picks up the loaded function.
#define ORVEL_LOAD_FBO(type, fn)                       \
    snprintf(name, sizeof(name), "%s%s", #fn, suffix); \
    fn = reinterpret_cast<type>(glfwGetProcAddress(name));
    ORVEL_FBO_ENTRY_POINTS(ORVEL_LOAD_FBO)
#undef ORVEL_LOAD_FBO
}

}  // namespace

// Tries the ranges first and the table last. GLFW numbers space, digits and letters by their ASCII
// capitals, which are also the browser codes, so A stays 65.
int32_t GLView::mapKeyCode(int key) {
    if (key == GLFW_KEY_SPACE || (key >= GLFW_KEY_0 && key <= GLFW_KEY_9) || (key >= GLFW_KEY_A && key <= GLFW_KEY_Z))
        return key;
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F13) return key - kFunctionKeyOffset;
    // Keypad digits get codes of their own, apart from the top-row digits: KP_5 (325) gives 10053,
    // while 5 gives 53.
    if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9) return key + kKeypadDigitOffset;
    for (const KeyMapping& m : kKeyTable) {
        if (m.glfwKey == key) return m.keyCode;
    }
    // Also the result for GLFW_KEY_UNKNOWN and for function keys above F13.
    return -1;
}

// Builds window, context and GL state in one go. It cannot report failure directly: a failed step
// returns with _window null, which windowShouldClose then reports as true, so callers should check
// that before using GL.
GLView::GLView(Application* application, const std::string& title, int width, int height, int colorFormat,
               int depthStencilFormat, int samples)
    : _application(application) {
    // The callbacks are plain functions without an object and find the view through this pointer,
    // so a second view would take over the input of the first.
    s_view = this;

    // One of the few GLFW calls allowed before glfwInit; set first so that a failing glfwInit is
    // logged with its reason.
    glfwSetErrorCallback(onGLFWError);
    // Without the library (no display) every later call would only repeat its error.
    if (glfwInit() != GLFW_TRUE) {
        log("Can't create window");
        return;
    }

    ColorBits color = colorBitsFor(colorFormat);
    DepthStencilBits depthStencil = depthStencilBitsFor(depthStencilFormat);
    // Hints apply to windows created afterwards, so all of them must be set before
    // glfwCreateWindow.
    glfwWindowHint(GLFW_RED_BITS, color.red);
    glfwWindowHint(GLFW_GREEN_BITS, color.green);
    glfwWindowHint(GLFW_BLUE_BITS, color.blue);
    glfwWindowHint(GLFW_ALPHA_BITS, color.alpha);
    glfwWindowHint(GLFW_DEPTH_BITS, depthStencil.depth);
    glfwWindowHint(GLFW_STENCIL_BITS, depthStencil.stencil);
    glfwWindowHint(GLFW_SAMPLES, samples);

    // _monitor is null, which makes this an ordinary window and not a full-screen one; the last
    // argument means no objects are shared with another context.
    _window = glfwCreateWindow(width, height, title.c_str(), _monitor, nullptr);
    if (!_window) {
        log("Can't create window");
        return;
    }

    // Every GL call below, as well as glewInit and the entry-point lookup, works on the thread's
    // current context, so this has to come first.
    glfwMakeContextCurrent(_window);
    glfwSetMouseButtonCallback(_window, onMouseButton);
    glfwSetCursorPosCallback(_window, onCursorPosition);
    glfwSetScrollCallback(_window, onScroll);
    glfwSetCharCallback(_window, onCharacter);
    glfwSetKeyCallback(_window, onKey);
    glfwSetWindowIconifyCallback(_window, onIconify);
    glfwSetWindowSizeCallback(_window, onWindowSize);

    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // The GL_VERSION string starts with major.minor, so a driver reporting "1.4.0" is turned away
    // while "2.1" passes.
    if (utils::atof(version) < kMinimumGLVersion) {
        char message[kVersionMessageSize] = {};
        snprintf(message, sizeof(message), kVersionMessage, version ? version : "");
        log("%s", message);
        // Going on would only crash at the first missing entry point: close the window
        // instead, so the run loop ends before anything is launched.
        glfwDestroyWindow(_window);
        // Cleared because the handle is now dangling: swapBuffers and windowShouldClose test it,
        // and the latter now returns true. GLFW itself stays initialised until the destructor.
        _window = nullptr;
        return;
    }

    initGlew();
    // The context's limits and extensions are read here, on the main thread with the
    // context current, before any image decoder or script asks for them.
    Configuration::getInstance();
    // Off by default in a compatibility context; without it the point size a vertex shader writes
    // is ignored.
    glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
    if (samples > 0) glEnable(GL_MULTISAMPLE);
    // Must run before updateViewSize below, which would otherwise be given sizes based on the
    // initial ratio of 1.
    computePixelRatio();
    GLint framebuffer = 0;
    // Nothing has bound another framebuffer yet, so this is the one the window shows. It is kept
    // because it need not be 0 on every platform, and drawing that went off screen needs it to get
    // back.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    _mainFBO = framebuffer;
    if (_application) {
        // The constructor's size is in window units and the application gets pixels: 800 x 600 at
        // a ratio of 2 becomes 1600 x 1200.
        _application->updateViewSize(static_cast<int>(static_cast<float>(width) * _pixelRatio),
                                     static_cast<int>(static_cast<float>(height) * _pixelRatio));
    }
}

GLView::~GLView() {
    // Done before GLFW shuts down, so a callback arriving during the shutdown finds no view and
    // returns. The comparison leaves the pointer alone if a later view has taken it over.
    if (s_view == this) s_view = nullptr;
    // Destroys any remaining window together with its context, so _window needs no separate
    // destroy call. It is also valid after a failed glfwInit, when it does nothing.
    glfwTerminate();
    _window = nullptr;
}

// Loads the GL function pointers for the current context. The shader and 2.0 checks only write to
// the log; false comes from a failed glewInit or from missing framebuffer support.
bool GLView::initGlew() {
    GLenum error = glewInit();
    if (error != GLEW_OK) {
        log("%s", reinterpret_cast<const char*>(glewGetErrorString(error)));
        return false;
    }
    if (GLEW_ARB_vertex_shader && GLEW_ARB_fragment_shader) log("Ready for GLSL");
    else log("Not totally ready :(");
    if (glewIsSupported("GL_VERSION_2_0")) log("Ready for OpenGL 2.0");
    else log("OpenGL 2.0 not supported");
    if (!bindFramebufferEntryPoints()) {
        log("No OpenGL framebuffer support. Please upgrade the driver of your video card.");
        return false;
    }
    return true;
}

bool GLView::bindFramebufferEntryPoints() {
    // glGenFramebuffers stands for the whole group: if GLEW found it, the core functions are taken
    // as present and nothing is replaced.
    if (glGenFramebuffers) return true;
    log("OpenGL: glGenFramebuffers is nullptr, try to detect an extension");
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // strstr must not be given null, which glGetString returns on an error; an empty list simply
    // ends in the last branch.
    if (!extensions) extensions = "";
    // Checked before EXT because the ARB extension uses the same unsuffixed names as core GL,
    // hence the empty suffix, whereas the EXT functions are exported with the suffix in their
    // names.
    if (strstr(extensions, "ARB_framebuffer_object")) {
        log("OpenGL: ARB_framebuffer_object is supported");
        loadFramebufferEntryPoints("");
    } else if (strstr(extensions, "EXT_framebuffer_object")) {
        log("OpenGL: EXT_framebuffer_object is supported");
        loadFramebufferEntryPoints("EXT");
    } else {
        log("OpenGL: No framebuffers extension is supported");
        log("OpenGL: Any call to Fbo will crash!");
        return false;
    }
    return true;
}

// Framebuffer pixels per window unit, taken from the widths and used for both axes: 2560 pixels
// across a 1280-wide window give 2. Runs once, from the constructor; onWindowSize goes on using
// the result.
void GLView::computePixelRatio() {
    int framebufferWidth = 0, framebufferHeight = 0;
    int windowWidth = 0, windowHeight = 0;
    glfwGetFramebufferSize(_window, &framebufferWidth, &framebufferHeight);
    glfwGetWindowSize(_window, &windowWidth, &windowHeight);
    // A window of no width has no meaningful ratio; keep 1 rather than divide by zero.
    if (windowWidth > 0) _pixelRatio = static_cast<float>(framebufferWidth) / static_cast<float>(windowWidth);
}

void GLView::pollEvents() {
    // A key that produced no character, such as an arrow, leaves the flag set. Clearing it here
    // keeps it from swallowing a character that arrives in a later poll.
    _keyReachedGame = false;
    glfwPollEvents();
}

void GLView::swapBuffers() {
    if (_window) glfwSwapBuffers(_window);
}

bool GLView::windowShouldClose() const { return !_window || glfwWindowShouldClose(_window) != 0; }

void GLView::setWindowShouldClose(bool close) {
    if (_window) glfwSetWindowShouldClose(_window, close ? GLFW_TRUE : GLFW_FALSE);
}

void GLView::onGLFWError(int code, const char* description) {
    log("GLFWError #%d Happen, %s", code, description ? description : "");
}

// Translates a click for scripts. Unsupported buttons return before the input box is asked, so
// they neither reach it nor complete it.
void GLView::onMouseButton(GLFWwindow*, int button, int action, int) {
    if (!s_view) return;
    MouseEvent event;
    switch (button) {
        // Scripts use the browser's order, left 0, middle 1, right 2, whereas GLFW numbers right 1
        // and middle 2, so the value cannot be passed straight through.
        case GLFW_MOUSE_BUTTON_LEFT: event.button = 0; break;
        case GLFW_MOUSE_BUTTON_MIDDLE: event.button = 1; break;
        case GLFW_MOUSE_BUTTON_RIGHT: event.button = 2; break;
        default: return;  // buttons 4 to 8 have no number scripts know
    }
    if (action == GLFW_PRESS) event.type = MouseEvent::Type::DOWN;
    else if (action == GLFW_RELEASE) event.type = MouseEvent::Type::UP;
    else return;
    // GLFW reports no position with a click, so the one last stored by onCursorPosition is used.
    event.x = s_view->_cursorX;
    event.y = s_view->_cursorY;
    // A shown input box takes clicks on itself; a click elsewhere completes it first.
    if (EditBox::onMouseButton(button, action, event.x, event.y)) return;
    seams::dispatchMouseEvent(event);
}

void GLView::onCursorPosition(GLFWwindow*, double x, double y) {
    if (!s_view) return;
    // Stored before the event goes out, since later clicks read it. Positions stay in window units
    // and are not multiplied by _pixelRatio, unlike the sizes in onWindowSize.
    s_view->_cursorX = static_cast<float>(x);
    s_view->_cursorY = static_cast<float>(y);
    MouseEvent event;
    event.x = s_view->_cursorX;
    event.y = s_view->_cursorY;
    event.button = 0;
    event.type = MouseEvent::Type::MOVE;
    seams::dispatchMouseEvent(event);
}

void GLView::onScroll(GLFWwindow*, double x, double y) {
    if (!s_view) return;
    MouseEvent event;
    // For a WHEEL event x and y carry the scroll offsets, not the cursor position.
    event.x = static_cast<float>(x);
    event.y = static_cast<float>(y);
    event.button = 0;
    event.type = MouseEvent::Type::WHEEL;
    seams::dispatchMouseEvent(event);
}

void GLView::onCharacter(GLFWwindow*, unsigned int codepoint) {
    if (!s_view) return;
    // The character of a key the game handled stays with the game, even when its handler
    // opened the input box.
    if (s_view->_keyReachedGame) {
        // Used up by one character, so text that follows without a new key press can still reach
        // the input box.
        s_view->_keyReachedGame = false;
        return;
    }
    // Typed text reaches script only through a shown input box.
    EditBox::onCharacter(codepoint);
}

// GLFW calls this before onCharacter for the same key press. The flag set here therefore decides
// whether the character that follows belongs to the game or to the input box.
void GLView::onKey(GLFWwindow*, int key, int, int action, int mods) {
    if (!s_view) return;
    // Reset before the box is asked: when the box takes the key, the early return leaves the flag
    // false and onCharacter passes the character on to the box.
    s_view->_keyReachedGame = false;
    // While the input box is shown, keys edit it and do not reach the game.
    if (EditBox::onKey(key, action, mods)) return;
    // Presses and repeats can be followed by a character; a release produces none, so it must not
    // set the flag.
    s_view->_keyReachedGame = action != GLFW_RELEASE;
    KeyboardEvent event;
    // A key without a browser code is still dispatched, with key -1.
    event.key = mapKeyCode(key);
    switch (action) {
        case GLFW_PRESS: event.action = KeyboardEvent::Action::PRESS; break;
        case GLFW_RELEASE: event.action = KeyboardEvent::Action::RELEASE; break;
        case GLFW_REPEAT: event.action = KeyboardEvent::Action::REPEAT; break;
        default: return;
    }
    event.shiftKeyActive = (mods & GLFW_MOD_SHIFT) != 0;
    event.ctrlKeyActive = (mods & GLFW_MOD_CONTROL) != 0;
    event.altKeyActive = (mods & GLFW_MOD_ALT) != 0;
    event.metaKeyActive = (mods & GLFW_MOD_SUPER) != 0;
    seams::dispatchKeyboardEvent(event);
}

// Minimising counts as going to the background and restoring as coming back, which is all the
// application hears from this callback.
void GLView::onIconify(GLFWwindow*, int iconified) {
    if (!s_view || !s_view->_application) return;
    if (iconified) s_view->_application->onEnterBackground();
    else s_view->_application->onEnterForeground();
}

void GLView::onWindowSize(GLFWwindow*, int width, int height) {
    if (!s_view) return;
    // GLFW reports window units while the application and scripts get pixels. The cast drops
    // fractions: 801 at a ratio of 1.25 is 1001.25 and becomes 1001.
    int w = static_cast<int>(static_cast<float>(width) * s_view->_pixelRatio);
    int h = static_cast<int>(static_cast<float>(height) * s_view->_pixelRatio);
    // The application is updated before the event is dispatched, so its view size is not left
    // behind when resize handlers run.
    if (s_view->_application) s_view->_application->updateViewSize(w, h);
    seams::dispatchResizeEvent(w, h);
}

}  // namespace orvel
