// Velmora3 host API: everything a host needs to create and call the library's
// objects. Hosts link libv3platform.so (Velmora3::platform) only. Compiled as
// C++ (C++17 or later) it declares the interfaces as abstract classes; compiled
// as C (C11) as vtable structs (velmora3_c.h). status.h names the library's
// status codes and modes; helpers.h (opt-in) adds the wave format record,
// audio-array parsing, variant and UTF-8 helpers.
#pragma once

#ifdef __cplusplus
#include <velmora3/types.h>
#include <velmora3/interfaces.h>
#include <velmora3/identities.h>
#include <velmora3/runtime.h>
#else
#include <velmora3/velmora3_c.h>
#endif
#include <velmora3/status.h>
