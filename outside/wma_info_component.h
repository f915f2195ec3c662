// What the information object requires of the WMA information component (in
// libvelmora3wma.so beside the library): examine a file, give its figures,
// tags and markers, take changed ones and save them into the file. Markers
// are numbered from 1; positions are milliseconds.
#pragma once

#include <velmora3/velmora3.h>

inline constexpr CLSID CLSID_WmaInfoComponent{
    0x5d0b6f3e, 0x92c4, 0x4b8a, {0xa1, 0x3f, 0x7e, 0x44, 0x0c, 0x9b, 0x2d, 0x61}};
inline constexpr IID IID_IWmaInfoComponent{
    0x0c7e2a94, 0x4f1d, 0x4e63, {0x8b, 0x25, 0x91, 0xd7, 0x3a, 0x60, 0xc4, 0x18}};

// The twelve tags, in the order of the information object's tag record.
enum WmaTagField : LONG {
  kWmaTagCopyright = 0,
  kWmaTagTitle,
  kWmaTagArtist,
  kWmaTagAlbum,
  kWmaTagComments,
  kWmaTagComposer,
  kWmaTagUrl,
  kWmaTagEncodedBy,
  kWmaTagGenre,
  kWmaTagOriginalArtist,
  kWmaTagYear,   // decimal text
  kWmaTagTrack,  // decimal text
  kWmaTagCount
};

struct IWmaInfoComponent : IDispatch {
  // Reads the file's figures, tags and markers; a failure status when it is
  // no Windows Media file that the component reads.
  virtual HRESULT Examine(BSTR FileName) = 0;                    // 7
  virtual HRESULT GetInfo(IAudioInfo** Info) = 0;                // 8
  virtual HRESULT GetTag(LONG Field, BSTR* Value) = 0;           // 9
  virtual HRESULT SetTag(LONG Field, BSTR Value) = 0;            // 10
  virtual HRESULT get_MarkerCount(LONG* Count) = 0;              // 11
  virtual HRESULT SelectMarker(LONG Number) = 0;                 // 12
  virtual HRESULT get_MarkerLabel(BSTR* Label) = 0;              // 13
  virtual HRESULT get_MarkerPosition(LONG* Milliseconds) = 0;    // 14
  virtual HRESULT DeleteMarker() = 0;                            // 15: the selected one
  virtual HRESULT AddMarker(BSTR Label, LONG Milliseconds) = 0;  // 16
  // Writes the tags and markers into the examined file (which must be
  // `FileName`); the audio data stays byte for byte as it was.
  virtual HRESULT Save(BSTR FileName) = 0;                       // 17
  virtual HRESULT SetRangeMode(LONG Mode) = 0;                   // 18
};
