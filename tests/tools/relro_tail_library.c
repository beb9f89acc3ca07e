/* The shared library of the import redirection test, made by relro_tail.py: its RELRO
 * spans more than a page and ends in the middle of one, where its import slots (.got)
 * and its writable data lie. */
#include <unistd.h>

int orvelRelroTailData = 1;

static int fill;
/* Pointers fixed up at load time: RELRO, a few pages of it before the slots. */
int* const orvelRelroTailTable[1024] = {&fill, &fill, &fill, &fill};

int orvelRelroTailPid(void) { return (int)getpid(); }

void orvelRelroTailWrite(int value) { orvelRelroTailData = value + (orvelRelroTailTable[0] == &fill ? 0 : 1); }
