// Marks the C++ services of libv3platform.so that the library, the engine and
// the tests call (the C runtime functions are marked in <velmora3/runtime.h>).
#pragma once

#define V3_PLATFORM_API __attribute__((visibility("default")))
