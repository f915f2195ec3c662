// Class, interface and library identities. Fixed once; never change them, hosts
// and registries store them.
#pragma once

#include <velmora3/types.h>

#define VELMORA3_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name { l, w1, w2, { b1, b2, b3, b4, b5, b6, b7, b8 } };
#include <velmora3/identity_list.h>
#undef VELMORA3_GUID
