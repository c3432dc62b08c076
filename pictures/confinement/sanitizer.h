// Whether this build runs under AddressSanitizer, which reserves address
// space and guards allocations its own way.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define DWEAVER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DWEAVER_ASAN 1
#endif
#endif
