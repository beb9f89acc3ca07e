/* The floor for start-up: a bare GLFW + GLEW program that opens the same window as the
 * runtime (512 x 768, RGBA8, depth 24, stencil 8), clears it and swaps once. It prints
 * the wall-clock time of the swap's return in milliseconds since the epoch, so a harness
 * can compare it with the time it started the process. */
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <stdio.h>
#include <time.h>

enum { kWidth = 512, kHeight = 768 };

int main(void) {
    if (!glfwInit()) {
        fprintf(stderr, "bare_first_swap: glfwInit failed\n");
        return 1;
    }
    glfwWindowHint(GLFW_RED_BITS, 8);
    glfwWindowHint(GLFW_GREEN_BITS, 8);
    glfwWindowHint(GLFW_BLUE_BITS, 8);
    glfwWindowHint(GLFW_ALPHA_BITS, 8);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    glfwWindowHint(GLFW_STENCIL_BITS, 8);
    GLFWwindow* window = glfwCreateWindow(kWidth, kHeight, "bare", NULL, NULL);
    if (!window) {
        fprintf(stderr, "bare_first_swap: no window\n");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    if (glewInit() != GLEW_OK) {
        fprintf(stderr, "bare_first_swap: glewInit failed\n");
        return 1;
    }
    glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glfwSwapBuffers(window);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    printf("FIRST_SWAP %.3f %s\n", (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1e6,
           (const char*)glGetString(GL_RENDERER));
    fflush(stdout);
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
