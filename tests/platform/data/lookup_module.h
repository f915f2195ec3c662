// What the class lookup tests' module serves: two classes whose objects say
// which module file made them and which outer object they were given.
#pragma once

#include <velmora3/velmora3.h>

// Served by every copy of the module.
inline constexpr CLSID CLSID_LookupAlways{
    0x5ac6ab7f, 0x6227, 0x486d, {0x92, 0x60, 0x3b, 0xe2, 0x84, 0x40, 0x56, 0x09}};
// Served only by a copy named libvelmora3engine.so.
inline constexpr CLSID CLSID_LookupEngineOnly{
    0x8c1c3843, 0xf8a1, 0x4d0a, {0x82, 0x1a, 0xdd, 0x35, 0x5e, 0x2f, 0x21, 0xcb}};
inline constexpr IID IID_ILookupWho{
    0xca634e42, 0x6ebf, 0x4d6b, {0x82, 0xd4, 0xb7, 0x9e, 0xe5, 0xb8, 0x99, 0x25}};

struct ILookupWho : IUnknown {
  // Full path of the module file that made the object.
  virtual const char* Module() = 0;
  // The outer object given to CreateInstance, or null.
  virtual IUnknown* Outer() = 0;
};
