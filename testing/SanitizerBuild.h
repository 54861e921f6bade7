// Whether this test program was built with ThreadSanitizer, under GCC or
// clang: a few end-to-end cases whose images travel on real-time threads
// while the test steps the fake tick run only in the other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define FPD_THREAD_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FPD_THREAD_SANITIZER_BUILD 1
#endif
#endif

#if defined(FPD_THREAD_SANITIZER_BUILD)
inline constexpr bool kThreadSanitizerBuild = true;
#else
inline constexpr bool kThreadSanitizerBuild = false;
#endif
