/*
 * Sets up the format objects through their COM properties and compares what they yield with
 * records built directly by the record functions. ReadAudioFormat and the Read...Settings helpers
 * turn an object back into a WaveFormat or a Params, so a test can check a whole object at once,
 * mostly as serialized bytes. The MP3, AAC and FLAC objects hold encoder settings, and
 * GetAudioFormat derives a separate, caller-owned format object from them.
 */
#include "engine/format_objects.h"

#include <gtest/gtest.h>

#include "engine/format_records.h"
#include "engine_fixtures.h"

namespace velmora3::engine {
namespace {

using velmora3::test::Bstr;

// Creates an object with no outer unknown and no module lock, and returns one reference that the
// caller releases. The check is an EXPECT because ASSERT macros return void and cannot be used in
// a function with a result.
template <class I>
I* Make(HRESULT (*create)(IUnknown*, REFIID, void**, ModuleLock*), REFIID iid) {
  I* p = nullptr;
  EXPECT_EQ(create(nullptr, iid, reinterpret_cast<void**>(&p), nullptr), S_OK);
  return p;
}

TEST(AudioFormat, DefaultsToCdPcmAndRoundTripsEveryField) {
  IAudioFormat* f = Make<IAudioFormat>(&CreateAudioFormat, IID_IAudioFormat);
  WaveFormat read;
  ASSERT_TRUE(ReadAudioFormat(f, &read));
  EXPECT_EQ(read.Serialize(), WaveFormat::Pcm(44100, 2, 16).Serialize());

  WaveFormat mp3;
  ASSERT_TRUE(Mp3Record(48000, 256, 2, &mp3));
  f->put_FormatTag(mp3.tag);
  f->put_Channels(mp3.channels);
  f->put_SampleRate(static_cast<LONG>(mp3.samplesPerSec));
  f->put_AvgBytesPerSec(static_cast<LONG>(mp3.avgBytesPerSec));
  f->put_BlockAlign(mp3.blockAlign);
  f->put_SampleSize(mp3.bitsPerSample);
  SAFEARRAY* extra = velmora3::test::MakeByteArray(mp3.extra);
  // The array is passed by address but stays with the caller, who destroys it afterwards; the
  // comparison below then shows that the object kept its own copy.
  EXPECT_EQ(f->put_ExtraData(&extra), S_OK);
  SafeArrayDestroy(extra);
  ASSERT_TRUE(ReadAudioFormat(f, &read));
  EXPECT_EQ(read.Serialize(), mp3.Serialize());

  // The size cuts or pads the extra bytes; out-of-range values are refused.
  EXPECT_EQ(f->put_ExtraDataSize(4), S_OK);
  SAFEARRAY* got = nullptr;
  ASSERT_EQ(f->get_ExtraData(&got), S_OK);
  // Shrinking keeps the front of the data: the first four bytes of the MP3 extra data survive.
  EXPECT_EQ(velmora3::test::ArrayBytes(got), std::vector<std::uint8_t>(mp3.extra.begin(), mp3.extra.begin() + 4));
  SafeArrayDestroy(got);
  EXPECT_EQ(f->put_ExtraDataSize(163), E_INVALIDARG);
  EXPECT_EQ(f->put_ExtraDataSize(-1), E_INVALIDARG);
  EXPECT_EQ(f->put_FormatTag(0x10000), E_INVALIDARG);
  EXPECT_EQ(f->put_Channels(-1), E_INVALIDARG);
  EXPECT_EQ(f->put_SampleRate(-1), E_INVALIDARG);
  SAFEARRAY* tooLong = velmora3::test::MakeByteArray(std::vector<std::uint8_t>(200, 1));
  EXPECT_EQ(f->put_ExtraData(&tooLong), E_INVALIDARG);
  SafeArrayDestroy(tooLong);
  // The refused sizes and the refused 200-byte array must not have changed anything, so the size
  // is still the 4 set above.
  LONG v = 0;
  EXPECT_EQ(f->get_ExtraDataSize(&v), S_OK);
  EXPECT_EQ(v, 4);
  EXPECT_EQ(f->get_FormatTag(nullptr), E_POINTER);

  // Starts as VARIANT_TRUE so that the first VARIANT_FALSE proves the call wrote its result. The
  // call itself succeeds; that no format was chosen is told only by the result.
  VARIANT_BOOL result = VARIANT_TRUE;
  EXPECT_EQ(f->SetFromACMMenu(&result), S_OK);
  EXPECT_EQ(result, VARIANT_FALSE);
  EXPECT_EQ(f->SetFromQuickTimeMenu(&result), S_OK);
  EXPECT_EQ(result, VARIANT_FALSE);
  f->Release();
}

TEST(AudioFormat, SetFromFileTakesTheFormatOfAWaveFile) {
  IAudioFormat* f = Make<IAudioFormat>(&CreateAudioFormat, IID_IAudioFormat);
  velmora3::test::TempDir dir;
  // A WAVE file with a LIST chunk before "fmt ", made in code.
  WaveFormat want = WaveFormat::Pcm(22050, 1, 8);
  std::vector<std::uint8_t> file;
  ByteWriter w(&file);
  w.Text("RIFF");
  // The RIFF size is left at zero, and the file must still be accepted, so the reader cannot
  // depend on this field.
  w.U32le(0);
  w.Text("WAVE");
  w.Text("LIST");
  // An odd chunk size: three bytes of text plus one pad byte that the size does not count. A
  // reader that forgot the pad would look for the next chunk id one byte early and miss "fmt ".
  w.U32le(3);
  w.Text("abc");
  w.U8(0);  // pad byte
  w.Text("fmt ");
  w.U32le(static_cast<std::uint32_t>(want.SerializedSize()));
  want.AppendTo(file);
  w.Text("data");
  w.U32le(2);
  w.U16le(0x8080);
  ASSERT_TRUE(velmora3::test::WriteAll(dir.File("a.wav"), file));
  Bstr path(dir.File("a.wav"));
  VARIANT_BOOL result = VARIANT_FALSE;
  ASSERT_EQ(f->SetFromFile(path.get(), &result), S_OK);
  EXPECT_EQ(result, VARIANT_TRUE);
  WaveFormat read;
  ASSERT_TRUE(ReadAudioFormat(f, &read));
  EXPECT_EQ(read.Serialize(), want.Serialize());

  // Missing, truncated and non-WAVE files leave the object as it was.
  file.resize(30);
  // The RIFF header takes 12 bytes and the LIST chunk 8 + 3 + 1 = 12, so "fmt " starts at offset
  // 24 and its size field at 28. Cutting at 30 leaves half of that size field.
  ASSERT_TRUE(velmora3::test::WriteAll(dir.File("short.wav"), file));
  ASSERT_TRUE(velmora3::test::WriteAll(dir.File("text.wav"), std::vector<std::uint8_t>(64, 'x')));
  for (const char* name : {"missing.wav", "short.wav", "text.wav"}) {
    SCOPED_TRACE(name);
    Bstr p(dir.File(name));
    // A file that cannot be used is not a COM error: the call returns S_OK and reports the failure
    // through result.
    EXPECT_EQ(f->SetFromFile(p.get(), &result), S_OK);
    EXPECT_EQ(result, VARIANT_FALSE);
    ASSERT_TRUE(ReadAudioFormat(f, &read));
    EXPECT_EQ(read.Serialize(), want.Serialize());
  }
  f->Release();
}

TEST(AudioFormatMP3, SettingsByNameAndItsRecord) {
  IAudioFormatMP3* m = Make<IAudioFormatMP3>(&CreateAudioFormatMP3, IID_IAudioFormatMP3);
  m->put_SampleRate(32000);
  m->put_Bitrate(96);
  m->put_Channels(1);
  m->put_VbrCodingMethod(4);
  m->put_ErrorProtection(VARIANT_TRUE);
  Params p;
  ASSERT_TRUE(ReadMp3Settings(m, &p));
  // Pins the number of settings read, so adding or dropping one in the MP3 object fails here until
  // the count is updated.
  EXPECT_EQ(p.numbers.size(), 24u);
  EXPECT_EQ(p.Number("VbrCodingMethod", 0), 4);
  // VARIANT_TRUE is -1 as a COM boolean, but the setting arrives as 1.
  EXPECT_EQ(p.Number("ErrorProtection", 0), 1);
  EXPECT_EQ(p.Number("WritingVBRHeader", 0), 1);
  VARIANT_BOOL b = 0;
  EXPECT_EQ(m->get_ErrorProtection(&b), S_OK);
  EXPECT_EQ(b, VARIANT_TRUE);
  IAudioFormat* f = nullptr;
  ASSERT_EQ(m->GetAudioFormat(&f), S_OK);
  WaveFormat read, want;
  ASSERT_TRUE(ReadAudioFormat(f, &read));
  ASSERT_TRUE(Mp3Record(32000, 96, 1, &want));
  EXPECT_EQ(read.Serialize(), want.Serialize());
  f->Release();
  // The bad channel count shows up when the record is built, not as a checked result of the
  // setter.
  m->put_Channels(5);
  EXPECT_EQ(m->GetAudioFormat(&f), E_INVALIDARG);
  m->Release();
}

TEST(AudioFormatAAC, SettingsByNameAndItsRecord) {
  IAudioFormatAAC* a = Make<IAudioFormatAAC>(&CreateAudioFormatAAC, IID_IAudioFormatAAC);
  Params p;
  ASSERT_TRUE(ReadAacSettings(a, &p));
  EXPECT_EQ(p.Number("Type", 0), 2);
  EXPECT_EQ(p.Number("TNS", 0), 1);
  EXPECT_EQ(p.Number("BandWidth", 0), -1);
  // 0x3F has six bits set, one for each of the six channels, and comes back as the first extra
  // byte of the record.
  a->put_ChannelsMask(0x3F);
  a->put_Channels(6);
  a->put_SampleRate(48000);
  IAudioFormat* f = nullptr;
  ASSERT_EQ(a->GetAudioFormat(&f), S_OK);
  WaveFormat read;
  ASSERT_TRUE(ReadAudioFormat(f, &read));
  EXPECT_EQ(read.tag, 0xA106);
  EXPECT_EQ(read.channels, 6);
  ASSERT_EQ(read.extra.size(), 15u);
  EXPECT_EQ(read.extra[0], 0x3F);
  f->Release();
  a->Release();
}

// Defaults as flac's, and settings no FLAC stream can carry give no record.
TEST(AudioFormatFLAC, SettingsByNameAndItsRecord) {
  IAudioFormatFLAC* a = Make<IAudioFormatFLAC>(&CreateAudioFormatFLAC, IID_IAudioFormatFLAC);
  Params p;
  ASSERT_TRUE(ReadFlacSettings(a, &p));
  EXPECT_EQ(p.Number("CompressionLevel", 0), 5);
  EXPECT_EQ(p.Number("SeekTable", 0), 1);
  EXPECT_EQ(p.Number("SampleSize", 0), 16);
  a->put_SampleSize(24);
  a->put_Channels(6);
  a->put_SampleRate(96000);
  IAudioFormat* f = nullptr;
  ASSERT_EQ(a->GetAudioFormat(&f), S_OK);
  WaveFormat read;
  ASSERT_TRUE(ReadAudioFormat(f, &read));
  EXPECT_EQ(read.tag, kWaveTagFlac);
  EXPECT_EQ(read.channels, 6);
  EXPECT_EQ(read.bitsPerSample, 24);
  EXPECT_EQ(read.samplesPerSec, 96000u);
  f->Release();
  // Channels and rate stay at the 6 and 96000 that were accepted with 24 bits, so each refusal is
  // due to the sample size alone.
  for (LONG bits : {0, 12, 32}) {
    SCOPED_TRACE(bits);
    a->put_SampleSize(bits);
    EXPECT_EQ(a->GetAudioFormat(&f), E_INVALIDARG);
  }
  a->Release();
}

}  // namespace
}  // namespace velmora3::engine
