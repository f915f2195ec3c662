// What the file object requires of the WMA component (libvelmora3wma.so, found
// beside the library by the component runtime). The file object creates it
// only while wmaFormatEnabled is true and the Windows Media runtime probe
// finds the module loadable. Reading hands out PCM; positions and sizes are
// bytes of that PCM.
#pragma once

#include <velmora3/velmora3.h>

inline constexpr CLSID CLSID_WmaComponent{
    0xfba8428b, 0x3a76, 0x4e1a, {0x93, 0x10, 0xc0, 0x1d, 0x3d, 0xa8, 0xe9, 0x4f}};
inline constexpr IID IID_IWmaComponent{
    0xa4ff6ccb, 0x661c, 0x4f93, {0x96, 0xee, 0xe6, 0xfc, 0xe3, 0xa4, 0x1e, 0x1a}};

struct IWmaComponent : IDispatch {
  virtual HRESULT OpenRead(BSTR FileName) = 0;                                  // 7
  virtual HRESULT Create(BSTR FileName) = 0;                                    // 8
  virtual HRESULT Close() = 0;                                                  // 9
  virtual HRESULT Write(SAFEARRAY** Array) = 0;                                 // 10
  virtual HRESULT Read(LONG Size, SAFEARRAY** Array) = 0;                       // 11
  virtual HRESULT Seek(VARIANT Position, LONG Origin, VARIANT* Current) = 0;    // 12
  virtual HRESULT Reserved13() = 0;                                             // 13
  virtual HRESULT Reserved14() = 0;                                             // 14
  virtual HRESULT Reserved15() = 0;                                             // 15
  virtual HRESULT GetInfo(IAudioInfo** Info) = 0;                               // 16
  virtual HRESULT SetFormat(IAudioFormatWMA* Format) = 0;                       // 17
  virtual HRESULT Reserved18() = 0;                                             // 18
  virtual HRESULT Reserved19() = 0;                                             // 19
  virtual HRESULT Reserved20() = 0;                                             // 20
  virtual HRESULT Reserved21() = 0;                                             // 21
  virtual HRESULT Reserved22() = 0;                                             // 22
  virtual HRESULT SetRangeMode(LONG Mode) = 0;                                  // 23
  virtual HRESULT SetParam(BSTR Name, VARIANT Value) = 0;                       // 24
};
