// The game window: a GLFW window with a desktop (compatibility) OpenGL context, its
// input callbacks and its pixel ratio. Created and used on the main thread only; every
// callback runs inside pollEvents.
#pragma once

#include <cstdint>
#include <string>

struct GLFWwindow;
struct GLFWmonitor;

namespace orvel {

class Application;

class GLView {
public:
    // Colour formats and depth-stencil formats of Application::getGLContextAttrs.
    static constexpr int kColorRGBA8888 = 2;
    static constexpr int kDepth24Stencil8 = 4;

    // main thread only
    GLView(Application* application, const std::string& title, int width, int height, int colorFormat,
           int depthStencilFormat, int samples);
    ~GLView();
    GLView(const GLView&) = delete;
    GLView& operator=(const GLView&) = delete;

    void pollEvents();
    void swapBuffers();
    // True when there is no window, or the window was asked to close.
    bool windowShouldClose() const;
    void setWindowShouldClose(bool close);

    float getPixelRatio() const { return _pixelRatio; }
    int getMainFBO() const { return _mainFBO; }
    GLFWwindow* getWindow() const { return _window; }

    // GLFW key token to the browser-style key code scripts see; -1 when there is none.
    static int32_t mapKeyCode(int glfwKey);

private:
    static void onGLFWError(int code, const char* description);
    static void onMouseButton(GLFWwindow* window, int button, int action, int mods);
    static void onCursorPosition(GLFWwindow* window, double x, double y);
    static void onScroll(GLFWwindow* window, double x, double y);
    static void onCharacter(GLFWwindow* window, unsigned int codepoint);
    static void onKey(GLFWwindow* window, int key, int scancode, int action, int mods);
    static void onIconify(GLFWwindow* window, int iconified);
    static void onWindowSize(GLFWwindow* window, int width, int height);

    bool initGlew();
    bool bindFramebufferEntryPoints();
    void computePixelRatio();

    GLFWwindow* _window = nullptr;
    GLFWmonitor* _monitor = nullptr;
    int _mainFBO = -1;
    Application* _application = nullptr;
    float _cursorX = 0.0f;
    float _cursorY = 0.0f;
    float _pixelRatio = 1.0f;
    // The last key press went to the game: its character (delivered next) is not text.
    bool _keyReachedGame = false;
};

}  // namespace orvel
