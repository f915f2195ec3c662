/*
 * Checks the COM view of a sound's format figures against the record behind it. An owner fills a
 * shared record and a shared mode, and the view's getters read both at the time of each call, so
 * tests change the record or mode after creation and expect the next call to follow. The cases
 * cover integer conversion, lower bounds, the type placed in VARIANT results, null result
 * pointers, lifetime and calls through IDispatch. Objects created without an owner go through the
 * same getters and show defaults.
 */
#include "information/audio_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "support/test_support.h"

namespace velmora3 {
namespace {

using test::Bstr;

// An owner's side of the view: the record and mode it fills and changes.
struct Owner {
  std::shared_ptr<AudioInfoRecord> record = std::make_shared<AudioInfoRecord>();
  // Mode 2 makes the VARIANT getters return VT_I8, mode 1 makes them return VT_I4. The pointer is
  // shared with the view, so a test can switch modes on a live object.
  std::shared_ptr<long> mode = std::make_shared<long>(2);
  // Holds one reference, given back by the destructor. A test that keeps this pointer beyond the
  // Owner's scope has to call AddRef first.
  IAudioInfo* info = nullptr;

  // Uses EXPECT because the fatal ASSERT macros return from the function, which a constructor does
  // not allow. After a failed creation the object still exists, hence the null check in the
  // destructor.
  Owner() {
    EXPECT_EQ(CreateAudioInfoView(record, mode, &info, nullptr), S_OK);
  }
  ~Owner() {
    if (info) info->Release();
  }
};

// Returns a VARIANT full of 0xAB bytes, so a tag or value that a getter fails to write cannot pass
// for a result. Its type tag is not a valid one, so it must not be handed to VariantClear.
VARIANT Filled() {
  VARIANT v;
  std::memset(&v, 0xAB, sizeof v);
  return v;
}

TEST(AudioInfo, GettersShowTheRecordAtEachCall) {
  Owner o;
  AudioInfoRecord& r = *o.record;
  r.SampleRate = 44100;
  r.Bitrate = 1411.9;
  r.Channels = 2;
  // The top bit is set on purpose: the getter returns a signed LONG, so the same 32 bits are
  // expected back as -2147483645.
  r.ChannelsMask = 0x80000003u;
  r.SampleSize = 16;
  r.FormatTag = 1;
  r.BlockAlign = 4;
  r.CompressRate = 2.5;
  r.FormatString = u"PCM: 44100 Hz, ";
  r.Duration = 999.9;
  r.Samples = 44100;
  r.Size = 176400;
  r.Position = 4;

  struct Narrow {
    const char* name;
    HRESULT (IAudioInfo::*get)(LONG*);
    LONG expected;
  } const narrows[] = {
      {"SampleRate", &IAudioInfo::get_SampleRate, 44100},
      {"Bitrate", &IAudioInfo::get_Bitrate, 1411},
      {"Channels", &IAudioInfo::get_Channels, 2},
      {"SampleSize", &IAudioInfo::get_SampleSize, 16},
      {"FormatTag", &IAudioInfo::get_FormatTag, 1},
      {"BlockAlign", &IAudioInfo::get_BlockAlign, 4},
      {"ChannelsMask", &IAudioInfo::get_ChannelsMask, static_cast<LONG>(0x80000003u)},
  };
  LONG l = 0;
  for (const Narrow& n : narrows) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ((o.info->*n.get)(&l), S_OK);
    EXPECT_EQ(l, n.expected);
  }
  double d = 0;
  EXPECT_EQ(o.info->get_CompressRate(&d), S_OK);
  EXPECT_EQ(d, 2.5);
  Bstr text;
  EXPECT_EQ(o.info->get_FormatString(text.out()), S_OK);
  EXPECT_EQ(text.utf8(), "PCM: 44100 Hz, ");

  struct Wide {
    const char* name;
    HRESULT (IAudioInfo::*get)(VARIANT*);
    std::int64_t expected;
  } const wides[] = {
      {"Duration", &IAudioInfo::get_Duration, 999},
      {"Samples", &IAudioInfo::get_Samples, 44100},
      {"Size", &IAudioInfo::get_Size, 176400},
      {"Position", &IAudioInfo::get_Position, 4},
  };
  for (const Wide& w : wides) {
    SCOPED_TRACE(w.name);
    // A new filled VARIANT for each getter keeps the previous getter's result from satisfying the
    // checks.
    VARIANT v = Filled();
    EXPECT_EQ((o.info->*w.get)(&v), S_OK);
    EXPECT_EQ(v.vt, VT_I8);
    EXPECT_EQ(v.llVal, w.expected);
  }

  // A refill shows through the same object without asking for it again.
  r.SampleRate = 8000;
  r.FormatString.clear();
  EXPECT_EQ(o.info->get_SampleRate(&l), S_OK);
  EXPECT_EQ(l, 8000);
  EXPECT_EQ(o.info->get_FormatString(text.out()), S_OK);
  // SysStringLen gives 0 for a null BSTR too, so this check is what requires an allocated empty
  // string.
  ASSERT_NE(text.get(), nullptr);
  EXPECT_EQ(SysStringLen(text.get()), 0u);
}

// Both values have a lower bound of 1 when read, while the record keeps what was stored. An
// alignment of -4 reads as 1 and a rate of 0.5 reads as 1.0; 2 and 11.025 pass unchanged.
TEST(AudioInfo, FloorsOfBlockAlignAndCompressRate) {
  Owner o;
  struct Case {
    std::int32_t align;
    LONG alignRead;
    double rate, rateRead;
  } const cases[] = {
      {0, 1, 0.5, 1.0},  {-4, 1, 0.0, 1.0},       {1, 1, 1.0, 1.0},
      {2, 2, 11.025, 11.025}, {-2147483647 - 1, 1, -3.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.align);
    o.record->BlockAlign = c.align;
    o.record->CompressRate = c.rate;
    LONG l = 0;
    double d = 0;
    EXPECT_EQ(o.info->get_BlockAlign(&l), S_OK);
    EXPECT_EQ(l, c.alignRead);
    EXPECT_EQ(o.info->get_CompressRate(&d), S_OK);
    EXPECT_EQ(d, c.rateRead);
  }
}

// Doubles lose their fraction toward zero, so -1.5 reads as -1 and not -2. Values beyond the
// target type stop at its limit: 1e12 as a LONG reads as 2147483647. NaN reads as 0.
TEST(AudioInfo, TruncationTowardZeroAndSaturation) {
  Owner o;
  struct Case {
    double bitrate;
    LONG bitrateRead;
    double duration;
    std::int64_t durationRead;
  } const cases[] = {
      {127.99, 127, 999.9, 999},
      {-0.5, 0, -1.5, -1},
      {1e12, 2147483647, 1e30, INT64_MAX},
      {-1e12, -2147483647 - 1, -1e30, INT64_MIN},
      {std::nan(""), 0, std::nan(""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitrate);
    o.record->Bitrate = c.bitrate;
    o.record->Duration = c.duration;
    // Starts at 1 so that the cases expecting 0 pass only if the getter writes it.
    LONG l = 1;
    VARIANT v = Filled();
    EXPECT_EQ(o.info->get_Bitrate(&l), S_OK);
    EXPECT_EQ(l, c.bitrateRead);
    EXPECT_EQ(o.info->get_Duration(&v), S_OK);
    EXPECT_EQ(v.llVal, c.durationRead);
  }
}

TEST(AudioInfo, VariantModes) {
  Owner o;
  o.record->Samples = 5000000000LL;
  o.record->Size = -2;

  *o.mode = 1;
  VARIANT v = Filled();
  VARIANT untouched = Filled();
  EXPECT_EQ(o.info->get_Samples(&v), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  // In mode 1 an integer count keeps its low 32 bits instead of saturating as the doubles do:
  // 5000000000 - 4294967296 = 705032704.
  EXPECT_EQ(v.lVal, 705032704);
  // Only the type tag and the value bytes are written.
  EXPECT_EQ(std::memcmp(reinterpret_cast<char*>(&v) + 2, reinterpret_cast<char*>(&untouched) + 2,
                        6),
            0);
  EXPECT_EQ(o.info->get_Size(&v), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, -2);

  *o.mode = 2;
  EXPECT_EQ(o.info->get_Samples(&v), S_OK);
  EXPECT_EQ(v.vt, VT_I8);
  EXPECT_EQ(v.llVal, 5000000000LL);
}

TEST(AudioInfo, NullResultPointers) {
  Owner o;
  EXPECT_EQ(o.info->get_SampleRate(nullptr), E_POINTER);
  EXPECT_EQ(o.info->get_Bitrate(nullptr), E_POINTER);
  EXPECT_EQ(o.info->get_Duration(nullptr), E_POINTER);
  EXPECT_EQ(o.info->get_Samples(nullptr), E_POINTER);
  EXPECT_EQ(o.info->get_Channels(nullptr), E_POINTER);
  EXPECT_EQ(o.info->get_SampleSize(nullptr), E_POINTER);
  EXPECT_EQ(o.info->get_FormatTag(nullptr), E_POINTER);
  EXPECT_EQ(o.info->get_FormatString(nullptr), E_POINTER);
  EXPECT_EQ(o.info->get_BlockAlign(nullptr), E_POINTER);
  EXPECT_EQ(o.info->get_CompressRate(nullptr), E_POINTER);
  EXPECT_EQ(o.info->get_Size(nullptr), E_POINTER);
  EXPECT_EQ(o.info->get_Position(nullptr), E_POINTER);
  EXPECT_EQ(o.info->get_ChannelsMask(nullptr), E_POINTER);
  EXPECT_EQ(CreateAudioInfoView(nullptr, nullptr, nullptr, nullptr), E_POINTER);
}

// The view shares ownership of the record and mode, so both stay readable after the Owner is gone.
// VT_I4 below shows that mode 1 is still in effect, not the default.
TEST(AudioInfo, OutlivesItsOwner) {
  IAudioInfo* kept = nullptr;
  {
    Owner o;
    o.record->SampleRate = 22050;
    o.record->Samples = 5000000000LL;
    o.record->FormatString = u"AC3: ";
    *o.mode = 1;
    kept = o.info;
    kept->AddRef();
  }  // the owner drops its record, mode and reference
  LONG l = 0;
  EXPECT_EQ(kept->get_SampleRate(&l), S_OK);
  EXPECT_EQ(l, 22050);
  VARIANT v = Filled();
  EXPECT_EQ(kept->get_Samples(&v), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  Bstr text;
  EXPECT_EQ(kept->get_FormatString(text.out()), S_OK);
  EXPECT_EQ(text.utf8(), "AC3: ");
  // The Owner's destructor has already released its reference, so this one is the last and the
  // count reaches 0.
  EXPECT_EQ(kept->Release(), 0u);
}

TEST(AudioInfo, StandAloneShowsZeros) {
  IAudioInfo* info = nullptr;
  ASSERT_EQ(CreateAudioInfoObject(nullptr, IID_IAudioInfo, reinterpret_cast<void**>(&info),
                                  nullptr),
            S_OK);
  // Starts at -1 so that the expected 0 has to come from the getter.
  LONG l = -1;
  EXPECT_EQ(info->get_SampleRate(&l), S_OK);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(info->get_BlockAlign(&l), S_OK);
  EXPECT_EQ(l, 1);
  double d = 0;
  EXPECT_EQ(info->get_CompressRate(&d), S_OK);
  EXPECT_EQ(d, 1.0);
  // No owner ever set a mode: the figures are typed as 64-bit integers.
  VARIANT v = Filled();
  EXPECT_EQ(info->get_Samples(&v), S_OK);
  EXPECT_EQ(v.vt, VT_I8);
  EXPECT_EQ(v.llVal, 0);
  Bstr text;
  EXPECT_EQ(info->get_FormatString(text.out()), S_OK);
  ASSERT_NE(text.get(), nullptr);
  EXPECT_EQ(SysStringLen(text.get()), 0u);

  IDispatch* disp = nullptr;
  EXPECT_EQ(info->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
  ASSERT_NE(disp, nullptr);
  // QueryInterface added a reference; without this call the final Release would not return 0.
  disp->Release();
  EXPECT_EQ(info->Release(), 0u);
}

// The outer pointer only has to be non-null here. It is not a real IUnknown, so the test relies on
// the request being refused before anything is called through it.
TEST(AudioInfo, StandAloneAggregation) {
  IAudioInfo* info = nullptr;
  EXPECT_EQ(CreateAudioInfoObject(reinterpret_cast<IUnknown*>(&info), IID_IAudioInfo,
                                  reinterpret_cast<void**>(&info), nullptr),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(info, nullptr);
}

// The view counts itself in the module lock from creation until its last Release. The null mode
// also shows that a view can be created without one.
TEST(AudioInfo, ModuleLockCountsTheView) {
  ModuleLock lock;
  auto record = std::make_shared<AudioInfoRecord>();
  IAudioInfo* info = nullptr;
  ASSERT_EQ(CreateAudioInfoView(record, nullptr, &info, &lock), S_OK);
  EXPECT_EQ(lock.count, 1);
  info->Release();
  EXPECT_EQ(lock.count, 0);
}

// Dispatch goes through the interface's shared description; the property ids
// are 1 to 13 in vtable order.
TEST(AudioInfo, ThroughDispatch) {
  Owner o;
  UINT count = 0;
  ASSERT_EQ(o.info->GetTypeInfoCount(&count), S_OK);
  ASSERT_EQ(count, 1u);
  o.record->SampleRate = 48000;
  o.record->Samples = 5000000000LL;
  *o.mode = 1;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  // VariantClear below reads the type tag, so the result must be a valid empty VARIANT from the
  // start.
  VariantInit(&result);
  ASSERT_EQ(o.info->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 48000);
  VariantClear(&result);
  // Id 4 is Samples, whose getter itself yields a VARIANT. Mode 1 therefore applies here as in a
  // direct call, and the low 32 bits come back as VT_I4.
  ASSERT_EQ(o.info->Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 705032704);
  VariantClear(&result);

  Bstr name("FormatString");
  OLECHAR* names[] = {name.get()};
  DISPID id = 0;
  ASSERT_EQ(o.info->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 8);
}

}  // namespace
}  // namespace velmora3
