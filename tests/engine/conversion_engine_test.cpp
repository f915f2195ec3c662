/*
 * Drives the conversion engine through its COM-style interface: select an output format, start a
 * conversion, pass arrays made of a format header and audio bytes, then flush with an empty array.
 * The first tests check what a selection records and reports, the middle ones parameters and PCM
 * conversion, and the last ones the paths through a codec back-end. A fake back-end writes what it
 * was asked to do into a shared log, so tests that count its calls clear that log first. A
 * selection only takes effect on the output once StartConversion is called.
 */
#include "engine/conversion_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "engine/format_objects.h"
#include "engine/format_records.h"
#include "engine_fixtures.h"

namespace velmora3::engine {
namespace {

using test::AudioArray;
using test::EngineRef;
using test::NewEngine;
using test::ConvertOnce;
using test::RunAll;
using test::Sine16;
using velmora3::test::Bstr;

// Returns the engine's format text as UTF-8. It uses EXPECT because the ASSERT macros need a
// function that returns void. The comparisons made with it are exact, down to the double blank
// after "Hz," and the blank at the end.
std::string Text(IConversionEngine* e) {
  Bstr text;
  EXPECT_EQ(e->GetFormatText(text.out()), S_OK);
  return text.utf8();
}

// Creates an AAC format object with its default settings. The caller owns the returned reference
// and must call Release on it. A failed creation is reported here, but the null pointer is still
// returned.
IAudioFormatAAC* NewAac() {
  IAudioFormatAAC* aac = nullptr;
  EXPECT_EQ(CreateAudioFormatAAC(nullptr, IID_IAudioFormatAAC, reinterpret_cast<void**>(&aac), nullptr), S_OK);
  return aac;
}

TEST(ConversionEngine, StartsWithPcm44100Stereo16) {
  EngineRef e(NewEngine());
  EXPECT_EQ(e->selection().kind, kKindPcm);
  // Comparing serialized records covers all the stored header fields and the extra bytes in one
  // step.
  EXPECT_EQ(e->selection().record.Serialize(), WaveFormat::Pcm(44100, 2, 16).Serialize());
  EXPECT_EQ(Text(e), "PCM: 44100 Hz,  Stereo, 1411.20 kbps; 16 bits, ");
}

// Every selection: the kind it records, the record that describes it, its text.
TEST(ConversionEngine, EverySelectionDescribesItsRecord) {
  // One row for each selection call. The lambdas have different types, so std::function gives them
  // a common one. The record's numbers are written out instead of being computed, so a changed
  // formula shows up as a failed row.
  const struct Case {
    const char* name;
    std::function<HRESULT(IConversionEngine*)> select;
    LONG kind;
    std::uint16_t tag, channels;
    // The average is in bytes per second, rounded down. For 44100 Hz stereo MS ADPCM a block of
    // 2048 bytes holds 2036 frames, so 44100 * 2048 / 2036 gives 44359. The text is made from that
    // figure: 44359 * 8 = 354872 bits, shown as 354.87 kbps.
    std::uint32_t rate, avg;
    // The block size goes with the byte rate. The mono IMA block of 512 bytes holds (512 - 4) * 2
    // + 1 = 1017 samples, and 22050 * 512 / 1017 gives 11100. The QuickTime variant packs 64
    // frames into 68 bytes for stereo, and 44100 * 68 / 64 gives 46856.
    std::uint16_t align, bits;
    // Length of the bytes that follow the fixed header: 22 for extensible PCM, 12 for MP3, and 0
    // where the fixed fields say everything.
    std::size_t extra;
    const char* text;
  } cases[] = {
      {"PCM", [](IConversionEngine* e) { return e->SetFormatPCM(22050, 1, 8, 0); }, kKindPcm, 1, 1,
       22050, 22050, 1, 8, 0, "PCM: 22050 Hz,  Mono, 176.40 kbps; 8 bits, "},
      {"PCM 5.1", [](IConversionEngine* e) { return e->SetFormatPCM(48000, 6, 24, 0x3F); }, kKindPcm,
       0xFFFE, 6, 48000, 864000, 18, 24, 22, "PCM: 48000 Hz,  Surr. 5.1, 6912.00 kbps; 24 bits, "},
      {"GSM", [](IConversionEngine* e) { return e->SetFormatGSM(8000); }, kKindGsm, 0x31, 1, 8000,
       1625, 65, 0, 2, "MS GSM 6.10 8000 Hz,  Mono, 13.00 kbps; "},
      {"MS ADPCM", [](IConversionEngine* e) { return e->SetFormatMSADPCM(44100, 2); }, kKindMsAdpcm, 2,
       2, 44100, 44359, 2048, 4, 32, "Microsoft ADPCM 4:1 44100 Hz,  Stereo, 354.87 kbps; "},
      {"IMA ADPCM (MS)", [](IConversionEngine* e) { return e->SetFormatIMAADPCM(22050, 1, 2); },
       kKindImaAdpcm, 0x11, 1, 22050, 11100, 512, 4, 2, "IMA ADPCM 4:1 (MS) 22050 Hz,  Mono, 88.80 kbps; "},
      {"IMA ADPCM (QT)", [](IConversionEngine* e) { return e->SetFormatIMAADPCM(44100, 2, 1); },
       kKindImaAdpcm, 3017, 2, 44100, 46856, 68, 4, 2, "IMA ADPCM 4:1 (QT) 44100 Hz,  Stereo, 374.85 kbps; "},
      {"A-law", [](IConversionEngine* e) { return e->SetFormatALAW(8000, 1); }, kKindAlaw, 6, 1, 8000,
       8000, 1, 8, 0, "CCITT A-law 2:1 8000 Hz,  Mono, 64.00 kbps; "},
      {"u-law", [](IConversionEngine* e) { return e->SetFormatULAW(8000, 2); }, kKindUlaw, 7, 2, 8000,
       16000, 2, 8, 0, "CCITT u-law 2:1 8000 Hz,  Stereo, 128.00 kbps; "},
      {"DSP", [](IConversionEngine* e) { return e->SetFormatDSP(); }, kKindDsp, 0, 2, 44100, 0, 0, 0, 0,
       "44100 Hz,  Stereo, "},
      {"Ogg Vorbis", [](IConversionEngine* e) { return e->SetFormatOggVorbis(44100, 2, 128, 0, 0, -1); },
       kKindOggVorbis, 0x674F, 2, 44100, 16000, 1, 16, 8, "Ogg Vorbis: 44100 Hz,  Stereo, 128.00 kbps; "},
      {"G.721", [](IConversionEngine* e) { return e->SetFormatG721(8000); }, kKindG721, 0x40, 1, 8000,
       4000, 16, 4, 2, "CCITT G.721 ADPCM: 8000 Hz,  Mono, 32.00 kbps; "},
      {"G.723", [](IConversionEngine* e) { return e->SetFormatG723(8000, 3); }, kKindG723, 0x14, 1,
       8000, 3000, 12, 3, 4, "CCITT G.723 ADPCM: 8000 Hz,  Mono, 24.00 kbps; "},
      {"G.726", [](IConversionEngine* e) { return e->SetFormatG726(8000, 2); }, kKindG726, 0x64, 1,
       8000, 2000, 8, 2, 4, "CCITT G.726 ADPCM: 8000 Hz,  Mono, 16.00 kbps; "},
      {"G.729", [](IConversionEngine* e) { return e->SetFormatG729(8000); }, kKindG729, 0x777, 1, 8000,
       1000, 10, 0, 0, "CCITT G.729 ADPCM: 8000 Hz,  Mono, 8.00 kbps; "},
      {"VOX", [](IConversionEngine* e) { return e->SetFormatVOX(6000); }, kKindVox, 0x17, 1, 6000, 3000,
       1, 4, 0, "Dialogic ADPCM: 6000 Hz,  Mono, 24.00 kbps; "},
      {"MP2", [](IConversionEngine* e) { return e->SetFormatMP2(48000, 192, 1); }, kKindMp2, 0x50, 1,
       48000, 24000, 1, 0, 22, "MPEG layer-1,2: 48000 Hz,  Mono, 192.00 kbps; "},
      {"MP3", [](IConversionEngine* e) { return e->SetFormatMP3(44100, 128, 2); }, kKindMp3, 0x55, 2,
       44100, 16000, 1, 0, 12, "MPEG 2.5 layer-3: 44100 Hz,  Stereo, 128.00 kbps; "},
      {"MP3 in bits per second", [](IConversionEngine* e) { return e->SetFormatMP3(22050, 64000, 1); },
       kKindMp3, 0x55, 1, 22050, 8000, 1, 0, 12, "MPEG 2.0 layer-3: 22050 Hz,  Mono, 64.00 kbps; "},
      {"Musepack", [](IConversionEngine* e) { return e->SetFormatMPC(44100, 2, 5.0f); }, kKindMpc, 0x888,
       2, 44100, 20000, 4096, 16, 0, "MP Plus: 44100 Hz,  Stereo, 160.00 kbps; "},
      {"AC-3", [](IConversionEngine* e) { return e->SetFormatAC3(48000, 448, 6, 0x3F); }, kKindAc3,
       0x92, 6, 48000, 56000, 1, 16, 0, "AC3: 48000 Hz,  Surr. 5.1, 448.00 kbps; "},
      {"AAC",
       [](IConversionEngine* e) {
         IAudioFormatAAC* aac = NewAac();
         HRESULT hr = e->SetFormatAAC(aac);
         // The reference is given up before the record is checked, so the selection must not
         // depend on the caller keeping the object.
         aac->Release();
         return hr;
       },
       kKindAac, 0xA106, 2, 44100, 16000, 1, 16, 15, "MPEG2/4 Audio: 44100 Hz,  Stereo, 128.00 kbps; "},
      {"AMR narrow band", [](IConversionEngine* e) { return e->SetFormatAMR(8000, 8); }, kKindAmr, 0x136,
       1, 8000, 1525, 32, 16, 2, "AMR ACELP: 8000 Hz,  Mono, 12.20 kbps; "},
      {"AMR wide band", [](IConversionEngine* e) { return e->SetFormatAMR(16000, 8); }, kKindAmr, 0x136,
       1, 16000, 2981, 61, 16, 2, "AMR ACELP: 16000 Hz,  Mono, 23.85 kbps; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh engine for each row keeps one selection from hiding that the next one failed to set
    // a field.
    EngineRef e(NewEngine());
    ASSERT_EQ(c.select(e), S_OK);
    const Selection& s = e->selection();
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.record.tag, c.tag);
    EXPECT_EQ(s.record.channels, c.channels);
    EXPECT_EQ(s.record.samplesPerSec, c.rate);
    EXPECT_EQ(s.record.avgBytesPerSec, c.avg);
    EXPECT_EQ(s.record.blockAlign, c.align);
    EXPECT_EQ(s.record.bitsPerSample, c.bits);
    EXPECT_EQ(s.record.extra.size(), c.extra);
    EXPECT_EQ(Text(e), c.text);
  }
}

TEST(ConversionEngine, OutOfRangeSelectionsFailAndKeepTheFormerOne) {
  const struct {
    const char* name;
    std::function<HRESULT(IConversionEngine*)> select;
  } cases[] = {
      {"PCM 12 bits", [](IConversionEngine* e) { return e->SetFormatPCM(44100, 2, 12, 0); }},
      {"PCM no channels", [](IConversionEngine* e) { return e->SetFormatPCM(44100, 0, 16, 0); }},
      {"PCM negative rate", [](IConversionEngine* e) { return e->SetFormatPCM(-8000, 1, 16, 0); }},
      {"GSM rate 0", [](IConversionEngine* e) { return e->SetFormatGSM(0); }},
      {"MS ADPCM 3 channels", [](IConversionEngine* e) { return e->SetFormatMSADPCM(44100, 3); }},
      {"G.723 4 bits", [](IConversionEngine* e) { return e->SetFormatG723(8000, 4); }},
      {"G.726 6 bits", [](IConversionEngine* e) { return e->SetFormatG726(8000, 6); }},
      {"MP3 3 channels", [](IConversionEngine* e) { return e->SetFormatMP3(44100, 128, 3); }},
      {"MP3 no bit rate", [](IConversionEngine* e) { return e->SetFormatMP3(44100, 0, 2); }},
      {"AC-3 7 channels", [](IConversionEngine* e) { return e->SetFormatAC3(48000, 448, 7, 0); }},
      {"Musepack quality 11", [](IConversionEngine* e) { return e->SetFormatMPC(44100, 2, 11.0f); }},
      {"no MP3 object", [](IConversionEngine* e) { return e->SetFormatMP3Ex(nullptr); }},
      {"no AAC object", [](IConversionEngine* e) { return e->SetFormatAAC(nullptr); }},
      {"AAC at 12345 Hz",
       [](IConversionEngine* e) {
         IAudioFormatAAC* aac = NewAac();
         // The result of the setter is not looked at. What counts is that SetFormatAAC refuses the
         // object as a whole when its sample rate cannot be used.
         aac->put_SampleRate(12345);
         HRESULT hr = e->SetFormatAAC(aac);
         aac->Release();
         return hr;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRef e(NewEngine());
    // Any failure code will do. What matters is the state afterwards: both the kind and the text
    // must still be those of the starting PCM format, so a selection has to be validated
    // completely before it replaces the former one.
    EXPECT_TRUE(FAILED(c.select(e)));
    EXPECT_EQ(e->selection().kind, kKindPcm);
    EXPECT_EQ(Text(e), "PCM: 44100 Hz,  Stereo, 1411.20 kbps; 16 bits, ");
  }
}

TEST(ConversionEngine, SetFormatAudioTakesTheThreeFormatObjects) {
  EngineRef e(NewEngine());
  IAudioFormat* f = nullptr;
  ASSERT_EQ(CreateAudioFormat(nullptr, IID_IAudioFormat, reinterpret_cast<void**>(&f), nullptr), S_OK);
  // The generic object is filled field by field with the numbers of the GSM 6.10 record: 65-byte
  // blocks at 1625 bytes per second, which is 13.00 kbps.
  f->put_FormatTag(0x31);
  f->put_Channels(1);
  f->put_SampleRate(8000);
  f->put_AvgBytesPerSec(1625);
  f->put_BlockAlign(65);
  f->put_SampleSize(0);
  f->put_ExtraDataSize(2);
  EXPECT_EQ(e->SetFormatAudio(f), S_OK);
  // A generic object is recorded under kKindDsp whatever its tag is. The tag still decides the
  // text, which is why the GSM wording appears below.
  EXPECT_EQ(e->selection().kind, kKindDsp);
  EXPECT_EQ(e->selection().record.tag, 0x31);
  EXPECT_EQ(e->selection().record.extra.size(), 2u);
  EXPECT_EQ(Text(e), "MS GSM 6.10 8000 Hz,  Mono, 13.00 kbps; ");
  f->Release();

  IAudioFormatMP3* mp3 = nullptr;
  ASSERT_EQ(CreateAudioFormatMP3(nullptr, IID_IAudioFormatMP3, reinterpret_cast<void**>(&mp3), nullptr), S_OK);
  mp3->put_Bitrate(192);
  mp3->put_VbrQuality(2);
  EXPECT_EQ(e->SetFormatAudio(mp3), S_OK);
  EXPECT_EQ(e->selection().kind, kKindMp3);
  // 192 kbps is 192000 / 8 = 24000 bytes per second.
  EXPECT_EQ(e->selection().record.avgBytesPerSec, 24000u);
  // The second argument is what Number returns when the setting is absent. -9 is none of the
  // expected values, so a missing setting cannot pass for a stored one.
  EXPECT_EQ(e->selection().settings.Number("VbrQuality", -9), 2);
  // This setting was not changed above, so the 1 is the MP3 object's default carried into the
  // selection.
  EXPECT_EQ(e->selection().settings.Number("WritingVBRHeader", -9), 1);
  mp3->Release();

  IAudioFormatAAC* aac = NewAac();
  aac->put_Channels(1);
  aac->put_SampleRate(48000);
  EXPECT_EQ(e->SetFormatAudio(aac), S_OK);
  EXPECT_EQ(e->selection().kind, kKindAac);
  EXPECT_EQ(e->selection().record.samplesPerSec, 48000u);
  aac->Release();

  // Anything else is refused and changes nothing.
  IOutputStreamInfo* info = nullptr;
  ASSERT_EQ(e->GetOutputInfo(&info), S_OK);
  // The stream info object is a valid COM object that offers none of the format interfaces. That
  // makes it a refusal by type, unlike the null pointer below, which gives E_POINTER.
  EXPECT_EQ(e->SetFormatAudio(info), E_NOINTERFACE);
  EXPECT_EQ(e->selection().kind, kKindAac);
  info->Release();
  EXPECT_EQ(e->SetFormatAudio(nullptr), E_POINTER);
}

// The ADTS header template of the AAC record: sync, MPEG-4, LC, 44100 Hz, stereo.
TEST(ConversionEngine, AacRecordCarriesAnAdtsHeaderAndTheMask) {
  EngineRef e(NewEngine());
  IAudioFormatAAC* aac = NewAac();
  ASSERT_EQ(e->SetFormatAAC(aac), S_OK);
  aac->Release();
  // Layout of the 15 extra bytes as far as it is read here: the channel mask in bytes 0 and 1, the
  // profile in bytes 6 and 7, both low byte first, and a 7-byte ADTS header from byte 8 on.
  const std::vector<std::uint8_t>& x = e->selection().record.extra;
  ASSERT_EQ(x.size(), 15u);
  EXPECT_EQ(x[0] | (x[1] << 8), 0x3);  // channel mask
  EXPECT_EQ(x[6] | (x[7] << 8), 1);    // ADTS profile: LC
  EXPECT_EQ(x[8], 0xFF);
  // The mask 0xF6 keeps the last four sync bits and the two layer bits, which must be zero. It
  // leaves out the MPEG version bit and the bit that tells whether a checksum follows.
  EXPECT_EQ(x[9] & 0xF6, 0xF0);
  // ADTS stores the object type minus one, so LC, which is type 2, appears as 1.
  EXPECT_EQ((x[10] >> 6) & 3, 1);   // profile
  // Index 4 in the ADTS table of sample rates: 96000, 88200, 64000, 48000, 44100.
  EXPECT_EQ((x[10] >> 2) & 15, 4);  // 44100 Hz
  // The three bits of the channel configuration straddle two bytes: the top bit is the lowest one
  // of byte 10, the other two are the highest ones of byte 11.
  EXPECT_EQ(((x[10] & 1) << 2) | (x[11] >> 6), 2);  // channel configuration
  // "AACChannelsMask" refines the mask of an AAC selection and its figures.
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = 0x7;
  Bstr name("AACChannelsMask");
  EXPECT_EQ(e->SetParam(name.get(), v), S_OK);
  EXPECT_EQ(e->selection().record.extra[0], 0x7);
  // The figures must follow the changed mask as well, without a new selection or start.
  EXPECT_EQ(e->Figures().mask, 0x7u);
}

TEST(ConversionEngine, OutputInfoAnswersFromTheSelectionThenFromWhatWasProduced) {
  EngineRef e(NewEngine());
  ASSERT_EQ(e->SetFormatPCM(22050, 1, 16, 0), S_OK);
  // Asks for a new info object each time and compares it with the given sample count and duration.
  // The other values stay the same in all three calls. The lambda returns nothing, so ASSERT may
  // be used in it, but a failed ASSERT leaves just the lambda and not the test.
  auto check = [&](std::int64_t samples, std::int64_t ms) {
    IOutputStreamInfo* info = nullptr;
    ASSERT_EQ(e->GetOutputInfo(&info), S_OK);
    VARIANT v;
    LONG n = 0;
    ASSERT_EQ(info->get_SampleRate(&v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 22050);
    ASSERT_EQ(info->get_Bitrate(&v), S_OK);
    // The bit rate is in whole kbps, rounded down: 22050 * 2 * 8 = 352800 bits per second gives
    // 352, while the text below shows 352.80.
    EXPECT_EQ(v.lVal, 352);
    ASSERT_EQ(info->get_Samples(&v), S_OK);
    EXPECT_EQ(v.vt, VT_I8);
    EXPECT_EQ(v.llVal, samples);
    ASSERT_EQ(info->get_Duration(&v), S_OK);
    EXPECT_EQ(v.llVal, ms);
    ASSERT_EQ(info->get_ChannelsMask(&v), S_OK);
    // Plain mono PCM was selected with mask 0, and that is reported as it stands, not as a derived
    // speaker position.
    EXPECT_EQ(v.lVal, 0);
    EXPECT_EQ(info->get_Channels(&n), S_OK);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(info->get_SampleSize(&n), S_OK);
    EXPECT_EQ(n, 16);
    EXPECT_EQ(info->get_FormatTag(&n), S_OK);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(info->get_BlockAlign(&n), S_OK);
    EXPECT_EQ(n, 2);
    double ratio = 0;
    EXPECT_EQ(info->get_CompressRate(&ratio), S_OK);
    EXPECT_NEAR(ratio, 1.0, 0.01);
    Bstr text;
    EXPECT_EQ(info->get_FormatString(text.out()), S_OK);
    EXPECT_EQ(text.utf8(), "PCM: 22050 Hz,  Mono, 352.80 kbps; 16 bits, ");
    EXPECT_EQ(info->get_Channels(nullptr), E_POINTER);
    info->Release();
  };
  // Before a start there are no samples to report, so the format values come from the selection
  // and the counts are 0.
  check(0, 0);
  ASSERT_EQ(e->StartConversion(kKindPcm), S_OK);
  test::Converted c = RunAll(e, WaveFormat::Pcm(44100, 2, 16), Sine16(44100, 2, 44100), 10000);
  ASSERT_EQ(c.hr, S_OK);
  // One second of input, 44100 frames, becomes 22050 frames at the output rate, which is 1000 ms.
  check(22050, 1000);
  // A new conversion starts the figures again.
  ASSERT_EQ(e->StartConversion(kKindPcm), S_OK);
  check(0, 0);
}

TEST(ConversionEngine, ParametersAreKeptByTheirExactName) {
  EngineRef e(NewEngine());
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = 3;
  Bstr name("DitheringType"), lower("ditheringtype"), missing("Nothing");
  EXPECT_EQ(e->SetParam(name.get(), v), S_OK);
  VARIANT out;
  EXPECT_EQ(e->GetParam(name.get(), &out), S_OK);
  EXPECT_EQ(out.vt, VT_I4);
  EXPECT_EQ(out.lVal, 3);
  // The lookup is case-sensitive. An unknown name is no error: it gives S_FALSE and an empty
  // variant, so callers have to test for S_OK and not just for success.
  EXPECT_EQ(e->GetParam(lower.get(), &out), S_FALSE);
  EXPECT_EQ(out.vt, VT_EMPTY);
  EXPECT_EQ(e->GetParam(missing.get(), &out), S_FALSE);
  // Strings are copied, not borrowed.
  Bstr text("a text");
  VARIANT s;
  VariantInit(&s);
  s.vt = VT_BSTR;
  s.bstrVal = text.get();
  EXPECT_EQ(e->SetParam(missing.get(), s), S_OK);
  ASSERT_EQ(e->GetParam(missing.get(), &out), S_OK);
  ASSERT_EQ(out.vt, VT_BSTR);
  // A different pointer with the same text shows that the caller received a string of its own.
  EXPECT_NE(out.bstrVal, text.get());
  EXPECT_EQ(velmora3::test::U8(out.bstrVal), "a text");
  // The returned copy belongs to the caller and is freed here. The variant s is not cleared, since
  // its pointer came from text.
  VariantClear(&out);
  EXPECT_EQ(e->SetParam(nullptr, v), E_INVALIDARG);
  EXPECT_EQ(e->GetParam(name.get(), nullptr), E_POINTER);
}

// The running encoder's priming, for containers that leave it out; 0 while
// no encoder runs (nothing started, PCM output).
TEST(ConversionEngine, EncoderDelayParameterIsTheRunningEncodersPriming) {
  EngineRef e(NewEngine());
  Bstr name("EncoderDelay");
  // Reads the parameter afresh at each call. The value is a 64-bit integer even when no encoder
  // runs, so a reader can rely on one variant type.
  const auto delay = [&]() {
    VARIANT out;
    EXPECT_EQ(e->GetParam(name.get(), &out), S_OK);
    EXPECT_EQ(out.vt, VT_I8);
    return out.llVal;
  };
  EXPECT_EQ(delay(), 0);
  ASSERT_EQ(e->SetFormatG729(8000), S_OK);
  ASSERT_EQ(e->StartConversion(kKindG729), S_OK);
  // The delay comes from the encoder made by the start just above, not from the selection.
  EXPECT_EQ(delay(), 40);
  ASSERT_EQ(e->SetFormatPCM(8000, 1, 16, 0), S_OK);
  ASSERT_EQ(e->StartConversion(kKindPcm), S_OK);
  // Starting PCM must drop the former encoder's figure, or a container would be told of priming
  // that its audio does not have.
  EXPECT_EQ(delay(), 0);
}

TEST(ConversionEngine, GetAudioFormatParameterIsTheSelectedRecord) {
  EngineRef e(NewEngine());
  ASSERT_EQ(e->SetFormatMSADPCM(22050, 1), S_OK);
  Bstr name("GetAudioFormat");
  VARIANT out;
  ASSERT_EQ(e->GetParam(name.get(), &out), S_OK);
  ASSERT_EQ(out.vt, VT_DISPATCH);
  IAudioFormat* f = nullptr;
  // QueryInterface adds a reference of its own. That is why f is released and the variant cleared
  // separately at the end.
  ASSERT_EQ(out.pdispVal->QueryInterface(IID_IAudioFormat, reinterpret_cast<void**>(&f)), S_OK);
  WaveFormat read;
  ASSERT_TRUE(ReadAudioFormat(f, &read));
  // The record has to survive the trip through the object's properties complete, with the ADPCM
  // extra bytes included.
  EXPECT_EQ(read.Serialize(), e->selection().record.Serialize());
  f->Release();
  VariantClear(&out);
}

// "ProbeDecoder" decodes the first bytes of a stored stream with a decoder
// of its own; "ProbedFormat" is then the PCM record that came out.
TEST(ConversionEngine, ProbeDecoderGivesTheDecodedRecord) {
  test::Log() = {};
  EngineRef e(NewEngine());
  WaveFormat stored;
  stored.tag = test::kFakeStoredTag;
  stored.channels = 2;  // the fake decoder delivers mono whatever the record says
  stored.samplesPerSec = 8000;
  stored.avgBytesPerSec = 8000;
  stored.blockAlign = 1;
  Bstr probe("ProbeDecoder"), probed("ProbedFormat");
  // Wraps the bytes in a byte SAFEARRAY and passes it as the parameter's value. Setting this
  // parameter does the work at once, so the returned status already tells how the probe went.
  auto Probe = [&](const std::vector<std::uint8_t>& array) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = velmora3::test::MakeByteArray(array);
    const HRESULT hr = e->SetParam(probe.get(), v);
    VariantClear(&v);
    return hr;
  };
  VARIANT out;
  EXPECT_EQ(e->GetParam(probed.get(), &out), S_FALSE);
  ASSERT_EQ(Probe(AudioArray(stored, {128, 192, 64})), S_OK);
  ASSERT_EQ(e->GetParam(probed.get(), &out), S_OK);
  ASSERT_EQ(out.vt, VT_ARRAY | VT_UI1);
  // The result is 8-bit mono although the stored record claims two channels, which shows that it
  // was taken from the decoder's output and not from the input header.
  EXPECT_EQ(velmora3::test::ArrayBytes(out.parray), WaveFormat::Pcm(8000, 1, 8).Serialize());
  VariantClear(&out);
  EXPECT_EQ(test::Log().decodersMade, 1);
  // Nothing decoded, a header cut short, or no array: no record.
  EXPECT_EQ(Probe(AudioArray(stored, {})), S_FALSE);
  EXPECT_EQ(e->GetParam(probed.get(), &out), S_FALSE);
  // Three bytes are less than the 18 of a complete wave header.
  EXPECT_EQ(Probe({1, 0, 2}), E_INVALIDARG);
  VARIANT text;
  VariantInit(&text);
  EXPECT_EQ(e->SetParam(probe.get(), text), E_INVALIDARG);
  // A PCM record answers itself, without a decoder.
  ASSERT_EQ(Probe(AudioArray(WaveFormat::Pcm(22050, 2, 16), {})), S_OK);
  ASSERT_EQ(e->GetParam(probed.get(), &out), S_OK);
  EXPECT_EQ(velmora3::test::ArrayBytes(out.parray), WaveFormat::Pcm(22050, 2, 16).Serialize());
  VariantClear(&out);
  // The count went from 1 to 2 for the probe with a stored header and no audio. The short header,
  // the empty variant and the PCM record made no decoder.
  EXPECT_EQ(test::Log().decodersMade, 2);
}

TEST(ConversionEngine, PcmConversionAcrossBlocksAndFlush) {
  EngineRef e(NewEngine());
  ASSERT_EQ(e->SetFormatPCM(22050, 1, 16, 0), S_OK);
  ASSERT_EQ(e->StartConversion(kKindPcm), S_OK);
  std::vector<std::uint8_t> data = Sine16(44100, 2, 4410);
  // An input frame is 4 bytes long, so with blocks of one byte the engine must keep partial frames
  // between calls. Equal output for both ways of cutting shows that block borders leave no trace.
  test::Converted oneByte = RunAll(e, WaveFormat::Pcm(44100, 2, 16), data, 1);
  ASSERT_EQ(oneByte.hr, S_OK);
  EXPECT_EQ(oneByte.header.Serialize(), WaveFormat::Pcm(22050, 1, 16).Serialize());
  ASSERT_EQ(e->StartConversion(kKindPcm), S_OK);
  test::Converted whole = RunAll(e, WaveFormat::Pcm(44100, 2, 16), data, data.size());
  EXPECT_EQ(oneByte.data, whole.data);
  // 4410 frames at 44100 Hz are 0.1 s, which is 2205 frames at 22050 Hz. A mono 16-bit frame takes
  // 2 bytes.
  EXPECT_NEAR(static_cast<double>(whole.data.size() / 2), 2205, 1);

  // A header-only array converts nothing and returns the output header.
  test::Converted header = ConvertOnce(e, AudioArray(WaveFormat::Pcm(44100, 2, 16), {}));
  EXPECT_EQ(header.hr, S_OK);
  EXPECT_TRUE(header.data.empty());
  EXPECT_EQ(header.header.samplesPerSec, 22050u);
  // No array at all flushes like an empty one.
  SAFEARRAY* none = nullptr;
  SAFEARRAY* out = nullptr;
  // Here the pointer is valid and the array it points to is null, which is allowed. A null pointer
  // in its place is an error and gives E_POINTER.
  EXPECT_EQ(e->Convert(&none, &out), S_OK);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(velmora3::test::ArrayBytes(out), WaveFormat::Pcm(22050, 1, 16).Serialize());
  SafeArrayDestroy(out);
}

// "DitheringEnabled" and "HighQualityResampling" take effect at the next start.
TEST(ConversionEngine, DitherAndResamplerParametersChangeTheConversion) {
  // 24-bit input at 48000 Hz against 16-bit output at 44100 Hz gives both features work to do: the
  // loss of 8 bits for the dither and the rate change for the resampler.
  WaveFormat in = WaveFormat::Pcm(48000, 1, 24);
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 4800; ++i) {
    // Masking to 24 bits keeps the two's complement pattern of negative values: -1 becomes
    // 0xFFFFFF. The three pushes below store it low byte first.
    std::uint32_t v = static_cast<std::uint32_t>(std::lround(3000000 * std::sin(i * 0.05))) & 0xFFFFFF;
    data.push_back(static_cast<std::uint8_t>(v));
    data.push_back(static_cast<std::uint8_t>(v >> 8));
    data.push_back(static_cast<std::uint8_t>(v >> 16));
  }
  // Runs the same input through a new engine, with at most one switch turned on. The switch is set
  // before StartConversion because that is when it is read.
  auto convert = [&](const char* param) {
    EngineRef e(NewEngine());
    EXPECT_EQ(e->SetFormatPCM(44100, 1, 16, 0), S_OK);
    if (param) {
      Bstr name(param);
      VARIANT on;
      VariantInit(&on);
      on.vt = VT_BOOL;
      on.boolVal = VARIANT_TRUE;
      EXPECT_EQ(e->SetParam(name.get(), on), S_OK);
    }
    EXPECT_EQ(e->StartConversion(kKindPcm), S_OK);
    return RunAll(e, in, data, 999).data;
  };
  std::vector<std::uint8_t> plain = convert(nullptr);
  // Two plain runs must agree first. Without that, the differences below could be chance and would
  // prove nothing about the switches.
  EXPECT_EQ(convert(nullptr), plain);
  EXPECT_NE(convert("DitheringEnabled"), plain);
  EXPECT_NE(convert("HighQualityResampling"), plain);
}

TEST(ConversionEngine, TheInputFormatMayChangeBetweenBlocks) {
  EngineRef e(NewEngine());
  ASSERT_EQ(e->SetFormatPCM(8000, 1, 16, 0), S_OK);
  ASSERT_EQ(e->StartConversion(kKindPcm), S_OK);
  test::Converted a = ConvertOnce(e, AudioArray(WaveFormat::Pcm(8000, 1, 16), Sine16(8000, 1, 800)));
  test::Converted b = ConvertOnce(e, AudioArray(WaveFormat::Pcm(16000, 2, 16), Sine16(16000, 2, 1600)));
  // The empty array flushes what the rate conversion still holds back, so the second block's
  // output has to be counted together with this tail.
  test::Converted tail = ConvertOnce(e, {});
  ASSERT_EQ(a.hr, S_OK);
  ASSERT_EQ(b.hr, S_OK);
  ASSERT_EQ(tail.hr, S_OK);
  // The first block already has the output format, so its 800 samples come out at once as 1600
  // bytes, with nothing held back.
  EXPECT_EQ(a.data.size(), 1600u);
  // 1600 frames at 16000 Hz stereo are 0.1 s, which is 800 mono samples at 8000 Hz.
  EXPECT_NEAR(static_cast<double>((b.data.size() + tail.data.size()) / 2), 800, 2);
}

TEST(ConversionEngine, BadArraysFailClearly) {
  EngineRef e(NewEngine());
  SAFEARRAY* out = nullptr;
  EXPECT_EQ(e->Convert(nullptr, &out), E_POINTER);
  SAFEARRAY* none = nullptr;
  EXPECT_EQ(e->Convert(&none, nullptr), E_POINTER);
  // The array itself is well formed, so the status is about the missing start and not about the
  // data.
  EXPECT_EQ(ConvertOnce(e, AudioArray(WaveFormat::Pcm(44100, 2, 16), {1, 2, 3, 4})).hr, kEngineNotStarted);
  ASSERT_EQ(e->StartConversion(kKindPcm), S_OK);

  std::vector<std::uint8_t> header = WaveFormat::Pcm(44100, 2, 16).Serialize();
  std::vector<std::uint8_t> longCb = header;
  // Bytes 16 and 17 of the header hold the size of the extra bytes, low byte first.
  longCb[16] = 10;  // cbSize 10, but only 4 bytes follow
  longCb.insert(longCb.end(), {1, 2, 3, 4});
  std::vector<std::uint8_t> hugeCb = header;
  hugeCb[16] = 200;
  // Here the 200 announced extra bytes are really present. The refusal is therefore about the size
  // itself, not about reading past the end as in the case before.
  hugeCb.resize(18 + 200, 0);
  WaveFormat twelve = WaveFormat::Pcm(44100, 2, 16);
  twelve.bitsPerSample = 12;
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    HRESULT hr;
  } cases[] = {
      {"one byte", {1}, E_INVALIDARG},
      {"17 bytes", std::vector<std::uint8_t>(header.begin(), header.end() - 1), E_INVALIDARG},
      {"cbSize past the array", longCb, E_INVALIDARG},
      {"cbSize past the format area", hugeCb, E_INVALIDARG},
      {"12-bit PCM", AudioArray(twelve, {1, 2, 3, 4, 5, 6}), E_INVALIDARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Converted r = ConvertOnce(e, c.bytes);
    EXPECT_EQ(r.hr, c.hr);
    IErrorInfo* info = nullptr;
    // GetErrorInfo hands over the thread's error object and clears it, so each failing call has to
    // set a new one for this to return S_OK again.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    Bstr text;
    info->GetDescription(text.out());
    EXPECT_FALSE(text.utf8().empty());
    info->Release();
  }
  // The engine still converts afterwards.
  EXPECT_EQ(ConvertOnce(e, AudioArray(WaveFormat::Pcm(44100, 2, 16), {1, 2, 3, 4})).hr, S_OK);
}

// The engine's rate conversion against sox's on the same input: same length
// within a frame and close samples.
TEST(ConversionEngine, PcmConversionMatchesSox) {
  VELMORA3_REQUIRE_PEER("sox");
  velmora3::test::TempDir dir;
  std::string source = dir.File("in.wav");
  ASSERT_EQ(velmora3::test::RunCommand("sox -n -r 44100 -c 2 -b 16 '" + source +
                                       "' synth 1 sine 440 gain -6"),
            0);
  WaveFormat in;
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(test::ReadWave(source, &in, &data));
  const struct {
    const char* soxArgs;
    WaveFormat out;
    double tolerance;
  } cases[] = {
      {"-r 22050 -c 1 -b 16", WaveFormat::Pcm(22050, 1, 16), 0.0005},
      // Above 16 bits the record is the extensible one, as sox writes it.
      {"-r 48000 -b 24", WaveFormat::Extensible(48000, 2, 24, 0), 0.0005},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soxArgs);
    std::string peer = dir.File("peer.wav");
    // The option -D turns off the dither of sox. Its random noise would otherwise be part of the
    // measured difference.
    ASSERT_EQ(velmora3::test::RunCommand("sox -D '" + source + "' " + c.soxArgs + " '" + peer + "'"), 0);
    WaveFormat pf;
    std::vector<std::uint8_t> pd;
    ASSERT_TRUE(test::ReadWave(peer, &pf, &pd));
    EngineRef e(NewEngine());
    ASSERT_EQ(e->SetFormatPCM(static_cast<LONG>(c.out.samplesPerSec), c.out.channels, c.out.bitsPerSample, 0), S_OK);
    ASSERT_EQ(e->StartConversion(kKindPcm), S_OK);
    // 4093 is not a multiple of the 4-byte input frame, so nearly all block borders fall inside a
    // frame.
    test::Converted converted = RunAll(e, in, data, 4093);
    ASSERT_EQ(converted.hr, S_OK);
    EXPECT_EQ(converted.header.Serialize(), c.out.Serialize());
    const std::vector<std::uint8_t>& ours = converted.data;
    std::size_t frame = c.out.blockAlign;
    // The length is compared in frames, so the tolerance of 1 means the same for both output
    // formats.
    EXPECT_NEAR(static_cast<double>(ours.size() / frame), static_cast<double>(pd.size() / frame), 1);
    // Skip the first and last milliseconds, where the two filters start and end differently.
    std::vector<double> a = test::Samples(c.out, ours), b = test::Samples(c.out, pd);
    // Two milliseconds counted in single samples: 22 * 1 * 2 = 44 for the mono case and 48 * 2 * 2
    // = 192 for the stereo one.
    std::size_t edge = c.out.samplesPerSec / 1000 * c.out.channels * 2;
    ASSERT_GT(a.size(), 2 * edge);
    // Both ranges use the length of a, because the two outputs may differ by one frame and the
    // comparison needs equal sizes. The edge is longer than a frame, so the range also fits when b
    // is the shorter one.
    std::vector<double> am(a.begin() + edge, a.end() - edge), bm(b.begin() + edge, b.begin() + (a.size() - edge));
    EXPECT_LT(test::MaxDiff(am, bm), c.tolerance);
  }
}

// Arrays of random headers and bytes: each call succeeds with the output header
// or fails with a status; nothing is read past an array (the sanitizer build
// checks that).
TEST(ConversionEngine, RandomArraysFailCleanly) {
  // A fixed seed repeats the same arrays in each run, so a failure can be reproduced. Adding or
  // moving a call to rng changes everything that is generated after it.
  std::mt19937 rng(20261222);
  const std::uint16_t tags[] = {1, 3, 0xFFFE, test::kFakeStoredTag, 0x55, 0x1234};
  const std::uint16_t bits[] = {0, 8, 12, 16, 24, 32, 64};
  // The cast is needed because the list must have a single element type. The second round runs
  // without a back-end, so stored formats take the path where no decoder can be had.
  for (const CodecBackend* backend : {&test::kFakeBackend, static_cast<const CodecBackend*>(nullptr)}) {
    EngineRef e(NewEngine(backend));
    ASSERT_EQ(e->SetFormatPCM(8000, 1, 16, 0), S_OK);
    ASSERT_EQ(e->StartConversion(kKindPcm), S_OK);
    for (int i = 0; i < 400; ++i) {
      std::vector<std::uint8_t> bytes;
      // About a quarter of the arrays are raw noise, at times shorter than a header. The rest
      // start from a structured record, since noise alone would seldom get past the header checks.
      if (rng() % 4 == 0) {
        bytes.resize(rng() % 40);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
      } else {
        WaveFormat f;
        f.tag = tags[rng() % 6];
        f.channels = static_cast<std::uint16_t>(rng() % 40);
        // A third of the rates are arbitrary 32-bit values, including extreme ones. The others lie
        // between 8000 and 103999 Hz and are more likely to reach the conversion itself.
        f.samplesPerSec = rng() % 3 == 0 ? rng() : 8000 + rng() % 96000;
        f.bitsPerSample = bits[rng() % 7];
        f.blockAlign = static_cast<std::uint16_t>(rng());
        f.extra.resize(rng() % 30);
        // Half of the extensible records are replaced by well-formed ones with a random speaker
        // mask, because random extra bytes would rarely make a valid one. A channel count of 0
        // becomes 1 here.
        if (f.tag == 0xFFFE && rng() % 2) f = WaveFormat::Pcm(44100, f.channels ? f.channels : 1, 24, rng());
        std::vector<std::uint8_t> data(rng() % 700);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        bytes = AudioArray(f, data);
        // The added 1 lets the full length occur too, so a cut may fall in the header, in the
        // extra bytes, in the audio or at the very end.
        if (rng() % 5 == 0) bytes.resize(rng() % (bytes.size() + 1));  // cut anywhere
      }
      test::Converted c = ConvertOnce(e, bytes);
      if (SUCCEEDED(c.hr)) {
        EXPECT_EQ(c.header.Serialize(), WaveFormat::Pcm(8000, 1, 16).Serialize());
      }
    }
    // After all the refused arrays the engine must still be able to finish its stream.
    EXPECT_EQ(ConvertOnce(e, {}).hr, S_OK);
  }
}

// ---------------------------------------------------------------- back-end paths

TEST(ConversionEngine, TheBackEndIsLoadedOnlyWhenACodecIsNeeded) {
  // NewEngine counts in this variable how often the engine asks for the back-end.
  int loads = 0;
  EngineRef e(NewEngine(&test::kFakeBackend, &loads));
  ASSERT_EQ(e->SetFormatMP3(44100, 128, 2), S_OK);
  ASSERT_EQ(e->SetFormatPCM(8000, 1, 16, 0), S_OK);
  ASSERT_EQ(e->StartConversion(kKindPcm), S_OK);
  ASSERT_EQ(RunAll(e, WaveFormat::Pcm(44100, 2, 16), Sine16(44100, 2, 441), 100).hr, S_OK);
  // Selecting MP3 and running a whole PCM conversion must both work without touching the back-end.
  EXPECT_EQ(loads, 0);
  ASSERT_EQ(e->SetFormatG729(8000), S_OK);
  ASSERT_EQ(e->StartConversion(kKindG729), S_OK);
  ASSERT_EQ(e->StartConversion(kKindG729), S_OK);
  // The second start reuses the table of the first one.
  EXPECT_EQ(loads, 1);
}

TEST(ConversionEngine, EncodesThroughTheBackEndAfterConvertingToItsInput) {
  test::Log() = {};
  EngineRef e(NewEngine());
  ASSERT_EQ(e->SetFormatG729(8000), S_OK);
  ASSERT_EQ(e->StartConversion(kKindG729), S_OK);
  const EncoderRequest& r = test::Log().lastRequest;
  EXPECT_EQ(r.kind, kKindG729);
  EXPECT_EQ(r.output.tag, 0x777);
  EXPECT_EQ(r.settings.Number("SampleRate", 0), 8000);
  // No audio has passed yet, so the figures still come from the selected G.729 record, whose
  // sample size is 0.
  EXPECT_EQ(e->Figures().sampleSize, 0);

  // 44100 Hz stereo in, the encoder's 8000 Hz mono 16-bit is what it gets.
  test::Converted c = RunAll(e, WaveFormat::Pcm(44100, 2, 16), Sine16(44100, 2, 44100), 4099);
  ASSERT_EQ(c.hr, S_OK);
  EXPECT_EQ(c.header.tag, test::kFakeCodedTag);
  EXPECT_EQ(c.header.bitsPerSample, 8);  // the encoder's refined record
  // One second of audio is 8000 samples at the encoder's rate. The fake encoder makes one byte
  // from each and adds a final 0xEE when it is flushed, which is the extra 1.
  EXPECT_NEAR(static_cast<double>(c.data.size()), 8000 + 1, 2);
  EXPECT_EQ(c.data.back(), 0xEE);
  // The input was passed in many blocks, but the encoder may be flushed just once, at the end of
  // the stream.
  EXPECT_EQ(test::Log().flushes, 1);
  OutputFigures f = e->Figures();
  EXPECT_NEAR(static_cast<double>(f.samples), 8000, 2);
  EXPECT_EQ(f.durationMs, 1000);
  EXPECT_EQ(f.tag, test::kFakeCodedTag);
  EXPECT_EQ(f.text, u"8000 Hz,  Mono, 64.00 kbps; ");  // the encoder's record, not the selection
  // The stream has ended: more data needs a new conversion; a second flush adds nothing.
  EXPECT_EQ(ConvertOnce(e, AudioArray(WaveFormat::Pcm(44100, 2, 16), {1, 2, 3, 4})).hr, kEngineNotStarted);
  test::Converted again = ConvertOnce(e, {});
  EXPECT_EQ(again.hr, S_OK);
  EXPECT_TRUE(again.data.empty());
  EXPECT_EQ(test::Log().flushes, 1);

  // The VBR header call reaches the encoder with the file name.
  Bstr name("WriteMpeg3VbrHeader"), path("/tmp/x.mp3");
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = path.get();
  // Setting this parameter acts as a command and is given after the stream has ended, so the
  // engine must keep the encoder beyond the flush.
  EXPECT_EQ(e->SetParam(name.get(), v), S_OK);
  EXPECT_EQ(test::Log().finishedPath, "/tmp/x.mp3");
}

TEST(ConversionEngine, DecodesStoredFormatsThroughTheBackEnd) {
  test::Log() = {};
  EngineRef e(NewEngine());
  ASSERT_EQ(e->SetFormatPCM(8000, 1, 16, 0), S_OK);
  ASSERT_EQ(e->StartConversion(kKindPcm), S_OK);
  WaveFormat stored;
  stored.tag = test::kFakeStoredTag;
  stored.channels = 1;
  stored.samplesPerSec = 8000;
  stored.avgBytesPerSec = 8000;
  stored.blockAlign = 1;
  test::Converted c = ConvertOnce(e, AudioArray(stored, {128, 192, 64}));
  ASSERT_EQ(c.hr, S_OK);
  EXPECT_EQ(c.header.Serialize(), WaveFormat::Pcm(8000, 1, 16).Serialize());
  // The unsigned bytes are centred on 128. 192 gives (192 - 128) * 256 = 0x4000 and 64 gives
  // -0x4000, or 0xC000, each stored low byte first. Input and output rates are equal, so the
  // samples stay unchanged otherwise.
  EXPECT_EQ(c.data, (std::vector<std::uint8_t>{0, 0, 0, 0x40, 0, 0xC0}));
  EXPECT_EQ(test::Log().decodersMade, 1);
  // The same header keeps the decoder; another one makes a new one.
  ASSERT_EQ(ConvertOnce(e, AudioArray(stored, {128})).hr, S_OK);
  EXPECT_EQ(test::Log().decodersMade, 1);
  stored.samplesPerSec = 16000;
  c = ConvertOnce(e, AudioArray(stored, std::vector<std::uint8_t>(1600, 128)));
  ASSERT_EQ(c.hr, S_OK);
  EXPECT_EQ(test::Log().decodersMade, 2);
  // StartConversion resets the decoder's state.
  int resets = test::Log().resets;
  ASSERT_EQ(e->StartConversion(kKindPcm), S_OK);
  EXPECT_EQ(test::Log().resets, resets + 1);
  // A stored format no decoder takes fails with the back-end's status.
  stored.tag = 0x55;
  EXPECT_EQ(ConvertOnce(e, AudioArray(stored, {1, 2, 3})).hr, static_cast<HRESULT>(0x80040399));
}

TEST(ConversionEngine, StartFailsClearlyWhenNothingEncodesTheSelection) {
  int loads = 0;
  EngineRef e(NewEngine(&test::kFakeBackend, &loads));
  ASSERT_EQ(e->SetFormatDSP(), S_OK);
  EXPECT_EQ(e->StartConversion(kKindDsp), kEngineNoEncoder);
  EXPECT_EQ(e->StartConversion(21), kEngineNoEncoder);
  EXPECT_EQ(e->StartConversion(kKindWma), kEngineNoEncoder);
  // These three refusals are decided by the engine alone, before it asks for the back-end.
  EXPECT_EQ(loads, 0);
  // The back-end's own refusal comes through unchanged.
  ASSERT_EQ(e->SetFormatMPC(44100, 2, 5.0f), S_OK);
  EXPECT_EQ(e->StartConversion(kKindMpc), static_cast<HRESULT>(0x80040398));
  // Without a back-end at all.
  EngineRef bare(NewEngine(nullptr));
  // Selecting a coded format needs no back-end, so its absence shows at the start and not here.
  ASSERT_EQ(bare->SetFormatMP3(44100, 128, 2), S_OK);
  EXPECT_EQ(bare->StartConversion(kKindMp3), kEngineBackendMissing);
  // A copy is taken because the next selection replaces the engine's own record. It then serves as
  // the header of coded input.
  WaveFormat mp3 = bare->selection().record;
  ASSERT_EQ(bare->SetFormatPCM(44100, 2, 16, 0), S_OK);
  ASSERT_EQ(bare->StartConversion(kKindPcm), S_OK);
  // The target is PCM and the start succeeded, but this input needs a decoder, so the missing
  // back-end shows up in Convert.
  EXPECT_EQ(ConvertOnce(bare, AudioArray(mp3, {0xFF, 0xFB, 0x90, 0x00})).hr, kEngineBackendMissing);
}

TEST(ConversionEngine, AKindOtherThanTheSelectionUsesThatKindsDefaults) {
  test::Log() = {};
  EngineRef e(NewEngine());
  ASSERT_EQ(e->SetFormatMP3(44100, 128, 2), S_OK);
  // PCM asked while MP3 is selected: PCM at the selection's rate and channels.
  ASSERT_EQ(e->StartConversion(kKindPcm), S_OK);
  // One stereo frame is enough here, since the check is about the output header that comes back
  // with it.
  test::Converted c = ConvertOnce(e, AudioArray(WaveFormat::Pcm(44100, 2, 16), {1, 2, 3, 4}));
  EXPECT_EQ(c.header.Serialize(), WaveFormat::Pcm(44100, 2, 16).Serialize());
  ASSERT_EQ(e->StartConversion(kKindG729), S_OK);
  EXPECT_EQ(test::Log().lastRequest.output.tag, 0x777);
  // Kind 1 after SetFormatAudio encodes by the record's tag.
  WaveFormat g729;
  ASSERT_TRUE(G729Record(8000, &g729));
  IAudioFormat* f = nullptr;
  ASSERT_EQ(NewAudioFormat(g729, &f), S_OK);
  ASSERT_EQ(e->SetFormatAudio(f), S_OK);
  f->Release();
  ASSERT_EQ(e->StartConversion(kKindDsp), S_OK);
  EXPECT_EQ(test::Log().lastRequest.kind, kKindG729);
  // The back-end must be given the record from the format object unchanged, not one rebuilt from
  // the kind's defaults.
  EXPECT_EQ(test::Log().lastRequest.output.Serialize(), g729.Serialize());
  // So does the kind of the record's tag (an opened file's format and its kind).
  test::Log().lastRequest = {};
  ASSERT_EQ(e->StartConversion(kKindG729), S_OK);
  EXPECT_EQ(test::Log().lastRequest.output.Serialize(), g729.Serialize());
  // A PCM record chosen that way is the PCM target of kind 20, with the frame
  // size and byte rate its samples have (not what the object claimed).
  WaveFormat claimed = WaveFormat::Pcm(11025, 1, 8);
  claimed.blockAlign = 0;
  claimed.avgBytesPerSec = 5;
  ASSERT_EQ(NewAudioFormat(claimed, &f), S_OK);
  ASSERT_EQ(e->SetFormatAudio(f), S_OK);
  f->Release();
  ASSERT_EQ(e->StartConversion(kKindPcm), S_OK);
  test::Converted c2 = ConvertOnce(e, AudioArray(WaveFormat::Pcm(11025, 1, 16), {0, 0x40}));
  // The header must show the block size of 1 and the 11025 bytes per second that follow from 8-bit
  // mono, in place of the claimed 0 and 5.
  EXPECT_EQ(c2.header.Serialize(), WaveFormat::Pcm(11025, 1, 8).Serialize());
  // The input sample is 0x4000, which is 16384. As an unsigned 8-bit value that is 16384 / 256 +
  // 128 = 192, or 0xC0.
  EXPECT_EQ(c2.data, (std::vector<std::uint8_t>{0xC0}));
}

}  // namespace
}  // namespace velmora3::engine
