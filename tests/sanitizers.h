// Whether the test is built with AddressSanitizer or ThreadSanitizer, and a skip for the
// tests whose memory or time does not fit under them.
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_SANITIZER(why) GTEST_SKIP() << why
#else
#define SKIP_UNDER_SANITIZER(why) (void)0
#endif
