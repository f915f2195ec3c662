// Velmora3 host API: everything a host needs to create and call the library's
// objects. Hosts link libv3platform.so (Velmora3::platform) only.
#pragma once

#include <velmora3/types.h>
#include <velmora3/interfaces.h>
#include <velmora3/identities.h>
#include <velmora3/runtime.h>
