// Stand-alone reproduction, without the engine or V8, of the only leak LeakSanitizer
// reports for a game that draws and then quits: GLFW, one GL draw, glfwTerminate.
//   gcc -g -fsanitize=address mesa_driver_unload_leak.c -lglfw -lGL -o leak
//   xvfb-run -a ./leak                   -> "112 byte(s) leaked in 2 allocation(s)"
//   LD_PRELOAD=$(find /usr/lib -name swrast_dri.so | head -1) \
//     ASAN_OPTIONS=verify_asan_link_order=0 xvfb-run -a ./leak   -> no report
// The two 56-byte blocks are the executable-code heap of Mesa's run-time assembler
// (created once per process by the vertex translator a draw uses and never freed; its
// only owner is a static variable of the DRI driver). glfwTerminate closes the display,
// libGLX unloads the driver, and the owner's memory goes with it, so the heap looks lost
// by the time the leak check runs. Keeping the driver loaded (the preload) keeps the
// owner, and nothing is reported.
#define GL_GLEXT_PROTOTYPES
#include <GLFW/glfw3.h>  // brings gl.h, which glext.h needs first

#include <GL/glext.h>

#include <stdio.h>

int main(void) {
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "leak", NULL, NULL);
    if (!window) return 1;
    glfwMakeContextCurrent(window);

    static const float triangle[] = {-1, -1, 1, -1, 0, 1};
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof triangle, triangle, GL_STATIC_DRAW);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, NULL);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glFinish();
    glDeleteBuffers(1, &buffer);
    printf("drew with %s\n", (const char*)glGetString(GL_RENDERER));

    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
