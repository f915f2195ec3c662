// The conversion engine and the format objects as a host reaches them: created
// through the runtime from the engine module beside libv3platform.so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <velmora3/velmora3.h>

#include "outside/conversion_engine.h"
#include "support/test_support.h"
#include "support/wave_format.h"

namespace {

using velmora3::WaveFormat;
using velmora3::test::ArrayBytes;
using velmora3::test::MakeByteArray;

// Returns a reference the caller must release. ASSERT cannot be used in a function that returns a
// value, so a failure is only recorded here and callers test the pointer themselves before using
// it.
template <class I>
I* Create(const CLSID& clsid, const IID& iid) {
  I* p = nullptr;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&p)), S_OK);
  return p;
}

// Builds an input block the way Convert() expects it: a serialized format header, then interleaved
// 16-bit samples with the same value in every channel. For 44100 Hz, 2 channels and 44100 frames,
// 176400 bytes follow the header. The phase restarts at zero on each call.
std::vector<std::uint8_t> SineArray(std::uint32_t rate, std::uint16_t channels, int frames) {
  std::vector<std::uint8_t> v = WaveFormat::Pcm(rate, channels, 16).Serialize();
  for (int i = 0; i < frames; ++i) {
    auto s = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440.0 * i / rate)));
    for (int c = 0; c < channels; ++c) {
      // Low byte first. The shift works on the unsigned bit pattern, so a sample of -2 (0xFFFE) is
      // stored as FE FF.
      v.push_back(static_cast<std::uint8_t>(s));
      v.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
  }
  return v;
}

// One Convert call; the output split into header and data.
HRESULT Convert(IConversionEngine* e, const std::vector<std::uint8_t>& in, WaveFormat* header,
                std::vector<std::uint8_t>* data) {
  // The engine gets the address of the array pointer, but the array remains this function's to
  // destroy, whatever the call returns. An empty input makes an empty array, which the tests use
  // as the flush.
  SAFEARRAY* a = MakeByteArray(in);
  SAFEARRAY* out = nullptr;
  HRESULT hr = e->Convert(&a, &out);
  SafeArrayDestroy(a);
  // A call may give no output array. header and data are then left as they were, so the header of
  // an earlier block survives.
  if (out) {
    std::vector<std::uint8_t> all = ArrayBytes(out);
    SafeArrayDestroy(out);
    std::size_t used = 0;
    // Each output array has its own header, whose length Parse reports in used. The header
    // replaces the previous one while the samples are appended, so repeated calls gather one
    // continuous stream.
    if (WaveFormat::Parse(all.data(), all.size(), *header, &used))
      data->insert(data->end(), all.begin() + static_cast<std::ptrdiff_t>(used), all.end());
  }
  return hr;
}

// Looks through the files mapped into this process, as Linux lists them. The match is on part of a
// line, so a version suffix after the library name makes no difference.
bool Mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(library) != std::string::npos) return true;
  return false;
}

// The COM scope lasts as long as the fixture, and the tests release their raw pointers before it
// ends.
class EngineHost : public ::testing::Test {
  velmora3::test::ComScope com_;
};

TEST_F(EngineHost, ConvertsPcmWithoutLoadingAnyCodec) {
  // Other tests of this executable may have loaded the codecs already.
  const bool loadedBefore = Mapped("libvelmora3codecs");
  IConversionEngine* e = Create<IConversionEngine>(CLSID_ConversionEngine, IID_IConversionEngine);
  ASSERT_NE(e, nullptr);
  // The output format is chosen before StartConversion, which is then told the matching kind;
  // every conversion in these tests keeps this order.
  ASSERT_EQ(e->SetFormatPCM(22050, 1, 16, 0), S_OK);
  ASSERT_EQ(e->StartConversion(kKindPcm), S_OK);
  WaveFormat header;
  std::vector<std::uint8_t> data;
  ASSERT_EQ(Convert(e, SineArray(44100, 2, 44100), &header, &data), S_OK);
  // The flush brings out frames the converter still holds back; the length check below counts
  // them.
  ASSERT_EQ(Convert(e, {}, &header, &data), S_OK);
  EXPECT_EQ(header.Serialize(), WaveFormat::Pcm(22050, 1, 16).Serialize());
  // One mono 16-bit frame is two bytes. 44100 input frames at half the rate give 22050, with one
  // frame allowed for rounding.
  EXPECT_NEAR(static_cast<double>(data.size() / 2), 22050, 1);
  IOutputStreamInfo* info = nullptr;
  ASSERT_EQ(e->GetOutputInfo(&info), S_OK);
  VARIANT samples;
  ASSERT_EQ(info->get_Samples(&samples), S_OK);
  // No tolerance here: the engine's own count must equal what it actually delivered, even where
  // that is one frame off 22050.
  EXPECT_EQ(samples.llVal, static_cast<std::int64_t>(data.size() / 2));
  info->Release();
  // Creating the engine and converting PCM never maps the codec libraries.
  if (!loadedBefore) {
    EXPECT_FALSE(Mapped("libavcodec"));
    EXPECT_FALSE(Mapped("libvelmora3codecs"));
  }
  e->Release();
}

TEST_F(EngineHost, TheEngineModuleDoesNotLinkTheCodecLibraries) {
  VELMORA3_REQUIRE_PEER("ldd");
  std::string out;
  ASSERT_EQ(velmora3::test::RunCommand("ldd '" + velmora3::test::BuildDir() + "/lib/libvelmora3engine.so'", &out), 0);
  // This also shows that ldd really listed the dependencies. With empty output, the absence checks
  // below would pass without proving anything.
  EXPECT_NE(out.find("libswresample"), std::string::npos);
  // ldd follows dependencies of dependencies, so a codec library pulled in indirectly would be
  // found as well.
  for (const char* heavy : {"libavcodec", "libmp3lame", "libvorbisenc", "libFLAC", "libopencore"})
    EXPECT_EQ(out.find(heavy), std::string::npos) << heavy;
}

TEST_F(EngineHost, FormatObjectsComeFromTheEngineModule) {
  IAudioFormat* f = Create<IAudioFormat>(CLSID_AudioFormat, IID_IAudioFormat);
  IAudioFormatMP3* mp3 = Create<IAudioFormatMP3>(CLSID_AudioFormatMP3, IID_IAudioFormatMP3);
  IAudioFormatAAC* aac = Create<IAudioFormatAAC>(CLSID_AudioFormatAAC, IID_IAudioFormatAAC);
  ASSERT_TRUE(f && mp3 && aac);
  IConversionEngine* e = Create<IConversionEngine>(CLSID_ConversionEngine, IID_IConversionEngine);
  ASSERT_NE(e, nullptr);
  f->put_FormatTag(7);
  f->put_Channels(1);
  f->put_SampleRate(8000);
  // 8000 bytes per second times 8 bits is 64000 bits per second, the 64.00 kbps in the text
  // expected below.
  f->put_AvgBytesPerSec(8000);
  f->put_BlockAlign(1);
  f->put_SampleSize(8);
  EXPECT_EQ(e->SetFormatAudio(f), S_OK);
  BSTR text = nullptr;
  ASSERT_EQ(e->GetFormatText(&text), S_OK);
  // The comparison is exact, including the two spaces before Mono and the separator at the end.
  EXPECT_EQ(velmora3::test::U8(text), "CCITT u-law 2:1 8000 Hz,  Mono, 64.00 kbps; ");
  SysFreeString(text);
  // Only the bitrate is put, so the 44100 Hz and Stereo in the text below come from the values a
  // new object starts with.
  mp3->put_Bitrate(320);
  EXPECT_EQ(e->SetFormatMP3Ex(mp3), S_OK);
  ASSERT_EQ(e->GetFormatText(&text), S_OK);
  EXPECT_EQ(velmora3::test::U8(text), "MPEG 2.5 layer-3: 44100 Hz,  Stereo, 320.00 kbps; ");
  SysFreeString(text);
  // Nothing was put on the AAC object, so its starting values alone must make a format the engine
  // accepts.
  EXPECT_EQ(e->SetFormatAAC(aac), S_OK);
  e->Release();
  f->Release();
  mp3->Release();
  aac->Release();
}

// Scripting hosts reach the format objects by name through IDispatch.
TEST_F(EngineHost, FormatObjectsAnswerDispatchByName) {
  const struct {
    const char* name;
    const CLSID& clsid;
    const IID& iid;
    const char* property;
    LONG value;
  } cases[] = {
      {"format", CLSID_AudioFormat, IID_IAudioFormat, "samplerate", 8000},
      {"MP3 format", CLSID_AudioFormatMP3, IID_IAudioFormatMP3, "VbrQuality", 2},
      {"AAC format", CLSID_AudioFormatAAC, IID_IAudioFormatAAC, "Bitrate", 96},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IDispatch* d = Create<IDispatch>(c.clsid, IID_IDispatch);
    ASSERT_NE(d, nullptr);
    // The names array points into this string, so it has to live until the lookup returns.
    std::u16string wide = velmora3::test::U16(c.property);
    OLECHAR* names[] = {wide.data()};
    DISPID id = 0;
    ASSERT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = c.value;
    DISPID put = DISPID_PROPERTYPUT;
    // As in any property put, the value is the single argument and is also named by
    // DISPID_PROPERTYPUT, hence the two counts of 1.
    DISPPARAMS putParams{&arg, &put, 1, 1};
    ASSERT_EQ(d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &putParams, nullptr, nullptr, nullptr), S_OK);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    VARIANT asLong;
    VariantInit(&asLong);
    // The property may be returned in another type than the VT_I4 that was put, so it is converted
    // before the comparison.
    ASSERT_EQ(VariantChangeType(&asLong, &result, 0, VT_I4), S_OK);
    EXPECT_EQ(asLong.lVal, c.value);
    VariantClear(&result);
    d->Release();
  }
  // The engine itself is called through its vtable only.
  IDispatch* e = Create<IDispatch>(CLSID_ConversionEngine, IID_IDispatch);
  ASSERT_NE(e, nullptr);
  std::u16string wide = u"StartConversion";
  OLECHAR* names[] = {wide.data()};
  DISPID id = 0;
  // The engine does hand out an IDispatch pointer, but looking up one of its method names through
  // it fails.
  EXPECT_EQ(e->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  e->Release();
}

// With the real back-end: what the engine encodes, peers read; what it reads
// back decodes to the input's length.
TEST_F(EngineHost, EncodesAndDecodesThroughTheCodecModule) {
  IConversionEngine* e = Create<IConversionEngine>(CLSID_ConversionEngine, IID_IConversionEngine);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->SetFormatMP3(44100, 128, 2), S_OK);
  ASSERT_EQ(e->StartConversion(kKindMp3), S_OK);
  WaveFormat header;
  std::vector<std::uint8_t> coded;
  // Ten blocks of 4410 frames make one second. Each block holds exactly 44 periods of the 440 Hz
  // tone (440 * 4410 / 44100), so restarting the phase leaves no break where blocks meet.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Convert(e, SineArray(44100, 2, 4410), &header, &coded), S_OK);
  ASSERT_EQ(Convert(e, {}, &header, &coded), S_OK);
  // The header is kept as well: it is put before each coded block when the stream is read back.
  EXPECT_EQ(header.tag, 0x55);
  ASSERT_FALSE(coded.empty());
  e->Release();

  velmora3::test::TempDir dir;
  std::string path = dir.File("tone.mp3");
  ASSERT_TRUE(velmora3::test::WriteAll(path, coded));
  if (velmora3::test::HavePeer("ffprobe")) {
    EXPECT_EQ(velmora3::test::FfprobeStream(path, "codec_name"), "mp3");
    EXPECT_EQ(velmora3::test::FfprobeStream(path, "sample_rate"), "44100");
    EXPECT_EQ(velmora3::test::FfprobeStream(path, "channels"), "2");
  }

  // Read it back as the reading engine does: stored bytes in odd blocks.
  IConversionEngine* r = Create<IConversionEngine>(CLSID_ConversionEngine, IID_IConversionEngine);
  ASSERT_EQ(r->SetFormatPCM(44100, 2, 16, 0), S_OK);
  ASSERT_EQ(r->StartConversion(kKindPcm), S_OK);
  std::vector<std::uint8_t> pcm;
  HRESULT hr = S_OK;
  // An MP3 frame at 128 kbps and 44100 Hz takes about 418 bytes, so steps of 1000 cut through
  // frames and the decoder has to carry the remainder into the next call. The loop ends at the
  // first failure, which keeps that status in hr for the check after it.
  for (std::size_t at = 0; at < coded.size() && SUCCEEDED(hr); at += 1000) {
    std::vector<std::uint8_t> block = header.Serialize();
    block.insert(block.end(), coded.begin() + static_cast<std::ptrdiff_t>(at),
                 coded.begin() + static_cast<std::ptrdiff_t>(std::min(coded.size(), at + 1000)));
    WaveFormat outHeader;
    hr = Convert(r, block, &outHeader, &pcm);
  }
  ASSERT_EQ(hr, S_OK);
  // A fresh header, so the format check below depends on the flush itself returning an array with
  // a header.
  WaveFormat outHeader;
  ASSERT_EQ(Convert(r, {}, &outHeader, &pcm), S_OK);
  EXPECT_EQ(outHeader.Serialize(), WaveFormat::Pcm(44100, 2, 16).Serialize());
  // Within one frame plus the codec's delay of the 44100 input frames.
  EXPECT_NEAR(static_cast<double>(pcm.size() / 4), 44100, 1152 + 2257);
  r->Release();
}

// Every output kind the codec module encodes: the output arrays carry a record
// of the kind's tag, the stream the engine produced is what peers identify.
TEST_F(EngineHost, EveryEncodedKindIsWhatPeersIdentify) {
  // One row per output kind. A new row needs the kind and the select call to agree, because select
  // sets the format that StartConversion then starts. With an empty file name the peer check is
  // skipped, and codec, rate and channels are not read.
  const struct {
    const char* name;
    LONG kind;
    std::uint16_t tag;
    HRESULT (*select)(IConversionEngine*);
    const char* file;    // peers identify the bare stream under this name ("" none)
    const char* prefix;  // bytes the file object puts before the stream
    const char* codec;
    const char* rate;
    const char* channels;
  } cases[] = {
      {"MP3", kKindMp3, 0x55, [](IConversionEngine* e) { return e->SetFormatMP3(44100, 128, 2); }, "a.mp3", "",
       "mp3", "44100", "2"},
      {"MP2", kKindMp2, 0x50, [](IConversionEngine* e) { return e->SetFormatMP2(48000, 192, 1); }, "a.mp2", "",
       "mp2", "48000", "1"},
      {"Vorbis", kKindOggVorbis, 0x674F,
       [](IConversionEngine* e) { return e->SetFormatOggVorbis(44100, 2, 128, 0, 0, -1); }, "a.ogg", "", "vorbis",
       "44100", "2"},
      {"AC-3", kKindAc3, 0x92, [](IConversionEngine* e) { return e->SetFormatAC3(48000, 192, 2, 0); }, "a.ac3", "",
       "ac3", "48000", "2"},
      {"AMR", kKindAmr, 0x136, [](IConversionEngine* e) { return e->SetFormatAMR(8000, 7); }, "a.amr",
       "#!AMR\n", "amr_nb", "8000", "1"},
      {"A-law", kKindAlaw, 6, [](IConversionEngine* e) { return e->SetFormatALAW(8000, 1); }, "", "", "", "", ""},
      {"u-law", kKindUlaw, 7, [](IConversionEngine* e) { return e->SetFormatULAW(8000, 1); }, "", "", "", "", ""},
      {"GSM", kKindGsm, 0x31, [](IConversionEngine* e) { return e->SetFormatGSM(8000); }, "", "", "", "", ""},
      {"MS ADPCM", kKindMsAdpcm, 2, [](IConversionEngine* e) { return e->SetFormatMSADPCM(22050, 2); }, "", "",
       "", "", ""},
      {"IMA ADPCM", kKindImaAdpcm, 0x11, [](IConversionEngine* e) { return e->SetFormatIMAADPCM(22050, 1, 2); },
       "", "", "", "", ""},
      {"G.726", kKindG726, 0x64, [](IConversionEngine* e) { return e->SetFormatG726(8000, 4); }, "", "", "", "",
       ""},
      {"G.729", kKindG729, 0x777, [](IConversionEngine* e) { return e->SetFormatG729(8000); }, "", "", "", "", ""},
      {"VOX", kKindVox, 0x17, [](IConversionEngine* e) { return e->SetFormatVOX(8000); }, "", "", "", "", ""},
  };
  velmora3::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IConversionEngine* e = Create<IConversionEngine>(CLSID_ConversionEngine, IID_IConversionEngine);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(c.select(e), S_OK);
    ASSERT_EQ(e->StartConversion(c.kind), S_OK);
    WaveFormat header, first;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> input = SineArray(44100, 2, 44100);
    // Three odd-sized blocks, each with its own header, then the flush.
    std::size_t head = WaveFormat::Pcm(44100, 2, 16).SerializedSize();
    // Offsets into input, past its header. The slices are 10001, 80002 and 86397 bytes. Both inner
    // cuts fall inside a 4-byte frame, so the engine must join a split frame across two calls.
    std::size_t cuts[] = {head, head + 10001, head + 90003, input.size()};
    for (int i = 0; i < 3; ++i) {
      // Each block is the common header followed by its slice, since the engine expects a format
      // header at the front of every non-empty block.
      std::vector<std::uint8_t> block(head + cuts[i + 1] - cuts[i]);
      std::copy_n(input.begin(), head, block.begin());
      std::copy(input.begin() + static_cast<std::ptrdiff_t>(cuts[i]),
                input.begin() + static_cast<std::ptrdiff_t>(cuts[i + 1]), block.begin() + static_cast<std::ptrdiff_t>(head));
      ASSERT_EQ(Convert(e, block, &header, &data), S_OK);
      // Kept to check after the flush that the output format stayed the same from the first block
      // to the last.
      if (i == 0) first = header;
    }
    ASSERT_EQ(Convert(e, {}, &header, &data), S_OK);
    EXPECT_EQ(header.tag, c.tag);
    EXPECT_EQ(header.Serialize(), first.Serialize());
    EXPECT_FALSE(data.empty());
    IOutputStreamInfo* info = nullptr;
    ASSERT_EQ(e->GetOutputInfo(&info), S_OK);
    VARIANT ms;
    ASSERT_EQ(info->get_Duration(&ms), S_OK);
    // One second went in. The 100 ms either way leaves room for codec delay and for padding the
    // last frame.
    EXPECT_NEAR(static_cast<double>(ms.llVal), 1000, 100);
    info->Release();
    e->Release();
    if (*c.file && velmora3::test::HavePeer("ffprobe")) {
      std::string path = dir.File(c.file);
      // The engine delivers the bare stream. For AMR the six bytes of the file signature must come
      // first for ffprobe to recognise it; the other rows add nothing.
      std::vector<std::uint8_t> file(c.prefix, c.prefix + std::strlen(c.prefix));
      file.insert(file.end(), data.begin(), data.end());
      ASSERT_TRUE(velmora3::test::WriteAll(path, file));
      EXPECT_EQ(velmora3::test::FfprobeStream(path, "codec_name"), c.codec);
      EXPECT_EQ(velmora3::test::FfprobeStream(path, "sample_rate"), c.rate);
      EXPECT_EQ(velmora3::test::FfprobeStream(path, "channels"), c.channels);
    }
  }
}

}  // namespace

namespace {

// One status per cause, whichever side finds it: the engine itself or its
// codec back-end.
TEST_F(EngineHost, OneStatusPerCauseForWhatNothingHereCodes) {
  // The literal does not fit a signed 32-bit value, hence the cast to HRESULT.
  constexpr HRESULT kNoEncoder = static_cast<HRESULT>(0x80040371);
  constexpr HRESULT kNoDecoder = static_cast<HRESULT>(0x80040372);
  struct Case {
    const char* name;
    // Runs the whole sequence for one cause on a new engine and returns the status of its last
    // call, the one being tested.
    std::function<HRESULT(IConversionEngine*)> run;
    HRESULT status;
  } const cases[] = {
      {"DSP output", [](IConversionEngine* e) { e->SetFormatDSP(); return e->StartConversion(kKindDsp); },
       kNoEncoder},
      {"Musepack output",
       [](IConversionEngine* e) { e->SetFormatMPC(44100, 2, 5.0f); return e->StartConversion(kKindMpc); },
       kNoEncoder},
      {"a stored format nothing decodes",
       [](IConversionEngine* e) {
         e->SetFormatPCM(44100, 2, 16, 0);
         e->StartConversion(kKindPcm);
         WaveFormat unknown;
         // The engine learns the input format from the block's header, so this tag is met only
         // when Convert runs, after the PCM output has been set up.
         unknown.tag = 0x1234;
         unknown.channels = 2;
         unknown.samplesPerSec = 44100;
         unknown.avgBytesPerSec = 16000;
         unknown.blockAlign = 2973;
         std::vector<std::uint8_t> in = unknown.Serialize();
         // 3000 bytes are more than one blockAlign of 2973, so the input holds at least one whole
         // coded block.
         in.resize(in.size() + 3000, 0x55);
         WaveFormat header;
         std::vector<std::uint8_t> data;
         return Convert(e, in, &header, &data);
       },
       kNoDecoder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IConversionEngine* e = Create<IConversionEngine>(CLSID_ConversionEngine, IID_IConversionEngine);
    ASSERT_NE(e, nullptr);
    // EXPECT lets the loop go on after a mismatch, so the engine is still released and the
    // remaining causes are tested.
    EXPECT_EQ(c.run(e), c.status);
    e->Release();
  }
}

}  // namespace
