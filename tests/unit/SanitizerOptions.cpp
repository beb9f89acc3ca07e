// ASan options of the unit test binary. Under ASan its tests preload Mesa's software
// driver (see tests/CMakeLists.txt), which puts the driver before ASan's runtime in the
// library order; the driver intercepts nothing, so that order is sound and the check of
// it is off. Set here, since the discovered tests take one environment entry only.
#include "os/Sanitizers.h"

#if ORVEL_ASAN_BUILD
extern "C" const char* __asan_default_options() { return "verify_asan_link_order=0"; }
#endif
