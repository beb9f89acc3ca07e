// Whether this build runs under a sanitizer, found one way for GCC and clang: GCC
// defines __SANITIZE_THREAD__ and __SANITIZE_ADDRESS__, clang answers __has_feature
// instead. ORVEL_TSAN_BUILD and ORVEL_ASAN_BUILD are 1 or 0, so that they also serve
// as constants. Any thread.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ORVEL_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVEL_TSAN_BUILD 1
#endif
#endif
#ifndef ORVEL_TSAN_BUILD
#define ORVEL_TSAN_BUILD 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ORVEL_ASAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVEL_ASAN_BUILD 1
#endif
#endif
#ifndef ORVEL_ASAN_BUILD
#define ORVEL_ASAN_BUILD 0
#endif

#if ORVEL_TSAN_BUILD
// ThreadSanitizer's own entry points that our code calls (the compilers' headers do
// not all declare them): an access to a range of bytes declared in the caller's frame,
// and the switch for a thread's memory accesses.
extern "C" {
void __tsan_read_range(void* address, unsigned long size);
void __tsan_write_range(void* address, unsigned long size);
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
}
#endif
