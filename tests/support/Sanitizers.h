// Lets heavy tests scale down under ThreadSanitizer, which slows threaded code ~20x.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define TRAQUETA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TRAQUETA_TSAN 1
#endif
#endif

namespace traqueta::test {

#ifdef TRAQUETA_TSAN
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

}  // namespace traqueta::test
