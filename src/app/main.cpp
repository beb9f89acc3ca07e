// Program entry: stands in for the Windows GUI entry point, ignores its arguments.
#include "base/Log.h"

int main(int, char**) {
    orvel::log("orvel: starting");
    return 0;
}
