// Output format selection, reconversion kinds and the additional parameters,
// watched from the engine's side through a recording engine.
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "fileobject/audio_file3.h"
#include "fileobject/fake_engine.h"
#include "host/audio_file3_fixtures.h"
#include "support/stream_fixtures.h"

namespace velmora3::test {
namespace {

// Holds a file object whose engines are fakes writing to `fake_.log`. The member order matters:
// `file_` is declared last and so is released first, while the fake registration and COM are still
// in place.
class FormatSelection : public ::testing::Test {
 protected:
  // The object creates its engine on first use; these tests watch the engine
  // from then on.
  void SetUp() override {
    ASSERT_EQ(CreateAudioFile3Object(nullptr, IID_IAudioFile3, file_.void_out(), nullptr), S_OK);
    VARIANT_BOOL quicktime = 0;
    // Asking for this value forces the engine into being, and the selection waiting from
    // construction goes to it. Clearing the log afterwards lets a test start from an empty list
    // with the engine already there.
    ASSERT_EQ(file_->get_qtFormatEnabled(&quicktime), S_OK);
    fake_.log.calls.clear();
  }
  // Opens a WAVE file of `bytes` bytes of 16-bit stereo PCM.
  void OpenWave(std::size_t bytes) {
    // Leaves the file open, so the caller closes it before creating or opening another.
    WaveFile w;
    w.data = PcmBytes(bytes);
    std::string path = dir_.File("in.wav");
    WriteAll(path, w.Bytes());
    Bstr name(path);
    ASSERT_EQ(file_->OpenFile(name.get()), S_OK);
  }
  // The output kind, as CreateFile with reconversion hands it to the engine.
  std::string StartedKind() {
    Bstr name(dir_.File("probe.raw"));
    // The value 1000 asks for the currently selected kind; ReconversionKinds shows the other
    // values. The result is not checked here: a failed create shows up as a missing or unexpected
    // entry in the log.
    file_->CreateFile(name.get(), 1000);
    std::string started = fake_.log.Last("StartConversion");
    file_->CloseFile();
    return started;
  }
  ComScope com_;
  FakeEngineScope fake_;
  TempDir dir_;
  Ref<IAudioFile3> file_;
};

TEST_F(FormatSelection, ConstructionSelectsStereoPcm) {
  // Releases the object from SetUp, which already has its engine, so that a new one can be watched
  // from its creation.
  file_.reset();
  ASSERT_EQ(CreateAudioFile3Object(nullptr, IID_IAudioFile3, file_.void_out(), nullptr), S_OK);
  EXPECT_TRUE(fake_.log.calls.empty());  // no engine until one is needed
  EXPECT_EQ(StartedKind(), "StartConversion(20)");
  ASSERT_FALSE(fake_.log.calls.empty());
  EXPECT_EQ(fake_.log.calls.front(), "PCM(44100,2,16,0)");
}

// Opening describes without an engine: the selections of construction and of
// the opens wait for it and reach it in order when a method needs it. A
// method that needs it when it cannot be created fails with error 9, and
// selections still wait for a later one.
TEST_F(FormatSelection, EngineComesWithItsFirstUse) {
  file_.reset();
  // Set before the new object exists, so it cannot obtain an engine at any point until the limit
  // is raised.
  fake_.log.creations_left = 0;
  ASSERT_EQ(CreateAudioFile3Object(nullptr, IID_IAudioFile3, file_.void_out(), nullptr), S_OK);
  OpenWave(4000);
  EXPECT_EQ(FiguresOf(file_.get()).rate, 44100);
  file_->CloseFile();
  EXPECT_TRUE(fake_.log.calls.empty());

  Ref<IUnknown> format;
  // This class is not the engine's, so the limit on engine creations does not touch it.
  ASSERT_EQ(CoCreateInstance(CLSID_AudioFormat, nullptr, CLSCTX_ALL, IID_IAudioFormat, format.void_out()), S_OK);
  Bstr dithering("DitheringEnabled"), output(dir_.File("out.wav"));
  VARIANT_BOOL quicktime = 0;
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
  } const cases[] = {
      {"SetFormatPCM", [&] { return file_->SetFormatPCM(8000, 1, 16, 0); }},
      {"SetFormatAudio", [&] { return file_->SetFormatAudio(format.get()); }},
      {"SetAddParam", [&] { return file_->SetAddParam(dithering.get(), I4(1)); }},
      {"get_qtFormatEnabled", [&] { return file_->get_qtFormatEnabled(&quicktime); }},
      {"CreateFile", [&] { return file_->CreateFile(output.get(), 1000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0x80040309 is the status of error 9, and its text has to be left on the thread as well.
    EXPECT_EQ(c.call(), static_cast<HRESULT>(0x80040309));
    EXPECT_EQ(LastErrorText(), "Control not installed.");
  }

  fake_.log.creations_left = 1;
  EXPECT_EQ(StartedKind(), "StartConversion(20)");
  ASSERT_GE(fake_.log.calls.size(), 3u);
  // The selection of construction comes first, then the one made by opening the wave file. The
  // calls that failed above left nothing waiting: otherwise "PCM(8000,1,16,0)" or a second "Audio"
  // would stand before the start.
  EXPECT_EQ(fake_.log.calls[0], "PCM(44100,2,16,0)");
  EXPECT_EQ(fake_.log.calls[1], "Audio");
  EXPECT_EQ(fake_.log.calls[2], "StartConversion(20)");
}

// Checks two things for each method: the call that the engine receives and the kind that a later
// CreateFile starts. They are separate facts, as SetFormatPCM and SetFormatUncompressedRAW send
// the same PCM call but record 20 and 1. The cases run on one object, so a selection also has to
// replace the one before it.
TEST_F(FormatSelection, EachMethodSelectsOnTheEngineAndRecordsItsKind) {
  struct Case {
    const char* name;
    std::function<void(IAudioFile3*)> call;
    const char* engine_call;
    int kind;
  } cases[] = {
      {"PCM", [](IAudioFile3* f) { f->SetFormatPCM(8000, 1, 8, 0); }, "PCM(8000,1,8,0)", 20},
      {"GSM", [](IAudioFile3* f) { f->SetFormatGSM(8000); }, "GSM(8000)", 19},
      {"MSADPCM", [](IAudioFile3* f) { f->SetFormatMSADPCM(22050, 2); }, "MSADPCM(22050,2)", 15},
      {"IMAADPCM", [](IAudioFile3* f) { f->SetFormatIMAADPCM(22050, 1, 2); }, "IMAADPCM(22050,1,2)", 16},
      {"ALAW", [](IAudioFile3* f) { f->SetFormatALAW(8000, 1); }, "ALAW(8000,1)", 17},
      {"ULAW", [](IAudioFile3* f) { f->SetFormatULAW(8000, 2); }, "ULAW(8000,2)", 18},
      {"DSP", [](IAudioFile3* f) { f->SetFormatDSP(); }, "DSP()", 1},
      {"Ogg", [](IAudioFile3* f) { f->SetFormatOggVorbis(44100, 2, 128, 0, 0, -1); },
       "OGG(44100,2,128,0,0,-1)", 4},
      {"G721", [](IAudioFile3* f) { f->SetFormatG721(16000); }, "G721(16000)", 6},
      {"G723", [](IAudioFile3* f) { f->SetFormatG723(8000, 5); }, "G723(8000,5)", 7},
      {"G726", [](IAudioFile3* f) { f->SetFormatG726(8000, 2); }, "G726(8000,2)", 8},
      {"G729", [](IAudioFile3* f) { f->SetFormatG729(8000); }, "G729(8000)", 10},
      {"VOX", [](IAudioFile3* f) { f->SetFormatVOX(6000); }, "VOX(6000)", 5},
      {"MP2", [](IAudioFile3* f) { f->SetFormatMP2(48000, 192, 2); }, "MP2(48000,192,2)", 3},
      {"MP3", [](IAudioFile3* f) { f->SetFormatMP3(44100, 128, 2); }, "MP3(44100,128,2)", 2},
      {"MP3Ex", [](IAudioFile3* f) { f->SetFormatMP3Ex(nullptr); }, "MP3Ex", 2},
      {"MPC", [](IAudioFile3* f) { f->SetFormatMPC(44100, 2, 5.0f); }, "MPC(44100,2)", 12},
      {"AC3", [](IAudioFile3* f) { f->SetFormatAC3(48000, 448, 6, 0x3F); }, "AC3(48000,448,6,63)", 14},
      {"AAC", [](IAudioFile3* f) { f->SetFormatAAC(nullptr); }, "AAC", 22},
      {"AMR", [](IAudioFile3* f) { f->SetFormatAMR(8000, 7); }, "AMR(8000,7)", 23},
      {"UncompressedRAW", [](IAudioFile3* f) { f->SetFormatUncompressedRAW(8000, 1, 8, 0, 0); },
       "PCM(8000,1,8,0)", 1},
      {"UncompressedAIFC", [](IAudioFile3* f) { f->SetFormatUncompressedAIFC(22050, 2, 24, 0, 1); },
       "PCM(22050,2,24,0)", 20},
      // Compressed raw counts its types from 1, compressed AIFC from 0.
      {"CompressedRAW 1", [](IAudioFile3* f) { f->SetFormatCompressedRAW(1, 8000, 1); }, "ALAW(8000,1)", 17},
      {"CompressedRAW 2", [](IAudioFile3* f) { f->SetFormatCompressedRAW(2, 8000, 1); }, "ULAW(8000,1)", 18},
      {"CompressedRAW 3", [](IAudioFile3* f) { f->SetFormatCompressedRAW(3, 8000, 1); }, "GSM(8000)", 19},
      {"CompressedRAW 4", [](IAudioFile3* f) { f->SetFormatCompressedRAW(4, 8000, 2); }, "MSADPCM(8000,2)", 15},
      {"CompressedRAW 5", [](IAudioFile3* f) { f->SetFormatCompressedRAW(5, 8000, 2); },
       "IMAADPCM(8000,2,2)", 16},
      {"CompressedRAW 6", [](IAudioFile3* f) { f->SetFormatCompressedRAW(6, 8000, 2); },
       "IMAADPCM(8000,2,1)", 16},
      {"CompressedAIFC 0", [](IAudioFile3* f) { f->SetFormatCompressedAIFC(0, 8000, 1); }, "ALAW(8000,1)", 1},
      {"CompressedAIFC 1", [](IAudioFile3* f) { f->SetFormatCompressedAIFC(1, 8000, 1); }, "ULAW(8000,1)", 1},
      {"CompressedAIFC 2", [](IAudioFile3* f) { f->SetFormatCompressedAIFC(2, 8000, 1); }, "GSM(8000)", 19},
      {"CompressedAIFC 3", [](IAudioFile3* f) { f->SetFormatCompressedAIFC(3, 8000, 2); },
       "IMAADPCM(8000,2,1)", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that the front entry belongs to this case and not to the probe of the one before.
    fake_.log.calls.clear();
    c.call(file_.get());
    ASSERT_FALSE(fake_.log.calls.empty());
    EXPECT_EQ(fake_.log.calls.front(), c.engine_call);
    EXPECT_EQ(StartedKind(), "StartConversion(" + std::to_string(c.kind) + ")");
  }
}

// Types 7 for raw and 4 for AIFC lie just past the ranges 1 to 6 and 0 to 3. Such a call must
// neither reach the engine nor disturb the MP3 selection, whose kind is 2.
TEST_F(FormatSelection, UnknownCompressedTypesKeepTheKind) {
  file_->SetFormatMP3(44100, 128, 2);
  fake_.log.calls.clear();
  file_->SetFormatCompressedRAW(7, 8000, 1);
  file_->SetFormatCompressedAIFC(4, 8000, 1);
  EXPECT_TRUE(fake_.log.calls.empty());
  EXPECT_EQ(StartedKind(), "StartConversion(2)");
}

// A COM object that answers for IUnknown and nothing else. It lives on the stack of the test, so
// the counts are fixed and Release must not delete it.
struct NotAFormat : IUnknown {
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = riid == IID_IUnknown ? this : nullptr;
    return *object ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
};

TEST_F(FormatSelection, SetFormatAudioIgnoresOtherObjects) {
  file_->SetFormatGSM(8000);
  fake_.log.calls.clear();
  NotAFormat other;
  // An object of another kind, like null, is passed over with S_OK instead of an error, and the
  // GSM kind 19 stays selected.
  EXPECT_EQ(file_->SetFormatAudio(&other), S_OK);
  EXPECT_EQ(file_->SetFormatAudio(nullptr), S_OK);
  EXPECT_TRUE(fake_.log.calls.empty());
  EXPECT_EQ(StartedKind(), "StartConversion(19)");
}

TEST_F(FormatSelection, RemembersHeaderlessRatesForOpening) {
  file_->SetFormatG723(16000, 5);
  // Replaces the output format, so the G.723 values can reach the opening below just by having
  // been remembered apart from the selection.
  file_->SetFormatPCM(44100, 2, 16, 0);
  std::string path = dir_.File("voice.g723");
  WriteAll(path, PcmBytes(1000));
  Bstr name(path);
  // Cleared so that the G723 entry found below comes from OpenFile and not from the setter above.
  fake_.log.calls.clear();
  ASSERT_EQ(file_->OpenFile(name.get()), S_OK);
  EXPECT_EQ(fake_.log.Last("G723"), "G723(16000,5)");
  EXPECT_EQ(FiguresOf(file_.get()).samples, 1600);  // 8000 coded bits of 5 bits each
}

// The second argument of CreateFile decides whether an engine runs: 17 is used as a kind directly,
// 1000 stands for the selected kind, here PCM with 20, and 0, -5 and 40 start nothing.
TEST_F(FormatSelection, ReconversionKinds) {
  struct Case {
    LONG reconvert;
    const char* started;  // "" when the engine is not started
  } cases[] = {{0, ""}, {-5, ""}, {40, ""}, {17, "StartConversion(17)"}, {1000, "StartConversion(20)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reconvert);
    fake_.log.calls.clear();
    Bstr name(dir_.File("k.raw"));
    ASSERT_EQ(file_->CreateFile(name.get(), c.reconvert), S_OK);
    EXPECT_EQ(fake_.log.Last("StartConversion"), c.started);
    Array a(Header{}.Bytes());
    file_->WriteFile(a.ptr());
    // Both sides ask whether something is absent: a block written to the file passes through
    // Convert exactly when an engine was started.
    EXPECT_EQ(fake_.log.Matching("Convert").empty(), std::string(c.started).empty());
    file_->CloseFile();
  }
}

// The engine's own failure code comes back from CreateFile unchanged. The object must then be in
// the state it has with no file open, and the path must hold no data.
TEST_F(FormatSelection, EngineRefusingToStartFailsTheCreate) {
  fake_.log.start_result = static_cast<HRESULT>(0x80004005);
  std::string path = dir_.File("never.wav");
  Bstr name(path);
  EXPECT_EQ(file_->CreateFile(name.get(), 1000), static_cast<HRESULT>(0x80004005));
  // Preset to a value other than the expected 0, so the check shows that the getter wrote it.
  LONG status = -1;
  file_->get_Status(&status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(ReadAll(path).size());
}

TEST_F(FormatSelection, Mp3OutputGetsItsVbrHeaderOnClose) {
  file_->SetFormatMP3(44100, 128, 2);
  std::string path = dir_.File("song.mp3");
  Bstr name(path);
  ASSERT_EQ(file_->CreateFile(name.get(), 1000), S_OK);
  EXPECT_EQ(fake_.log.Last("StartConversion"), "StartConversion(2)");
  file_->CloseFile();
  // The parameter carries the path of the finished file, and it is sent by CloseFile, since the
  // log is read after the close.
  EXPECT_EQ(fake_.log.Last("SetParam(WriteMpeg3VbrHeader"), "SetParam(WriteMpeg3VbrHeader=" + path + ")");
  // Without reconversion the engine writes nothing into the file.
  fake_.log.calls.clear();
  ASSERT_EQ(file_->CreateFile(name.get(), 0), S_OK);
  file_->CloseFile();
  EXPECT_TRUE(fake_.log.Matching("SetParam").empty());
}

TEST_F(FormatSelection, AdditionalParametersReachTheEngine) {
  const char* forwarded[] = {
      "ChannelsConfigDelayTime",     "ChannelsConfigDelayEnabled", "ChannelsConfigDbGain",
      "ChannelsConfigDbGainEnabled", "ChannelsConfigDelayPreset",  "ChannelsConfigDbGainPreset",
      "ChannelsConfigReverbPreset",  "ChannelsConfigLFEFrequency", "ChannelsConfigLFEEnabled",
      "ChannelsConfigAsIsEnabled",   "DitheringEnabled",           "DitheringType",
      "DitheringNoiseShapingEnabled", "DitheringNoiseShapingType", "CalibratePosition",
      "RoomWidthHeight",             "HighQualityResampling",
  };
  for (const char* key : forwarded) {
    SCOPED_TRACE(key);
    fake_.log.calls.clear();
    Bstr k(key);
    EXPECT_EQ(file_->SetAddParam(k.get(), I4(1)), S_OK);
    // Exactly one entry: the parameter is forwarded once, under its own name and with its value,
    // and no format call comes along with it.
    ASSERT_EQ(fake_.log.calls.size(), 1u);
    EXPECT_EQ(fake_.log.calls[0], std::string("SetParam(") + key + "=1)");
  }
  fake_.log.calls.clear();
  // Names are matched by exact case, so "ditheringenabled" is not taken for "DitheringEnabled".
  // "AudioArrayEnabled" is a setting of the file object itself and has no business in the engine's
  // log.
  for (const char* key : {"ditheringenabled", "MPEGANALYZINGEXACT", "AudioArrayEnabled", ""}) {
    Bstr k(key);
    file_->SetAddParam(k.get(), I4(1));
  }
  EXPECT_TRUE(fake_.log.calls.empty());

  Bstr aac("AACChannelsMask"), mask("ChannelsMask"), format("GetAudioFormat");
  file_->SetAddParam(aac.get(), I4(0x3F));
  EXPECT_EQ(fake_.log.Last("SetParam"), "SetParam(AACChannelsMask=63)");
  VARIANT v;
  VariantInit(&v);
  // Answered by the file object from the value set above: the fake engine would have returned
  // 4242.
  file_->GetAddParam(mask.get(), &v);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 0x3F);
  file_->GetAddParam(format.get(), &v);
  EXPECT_EQ(fake_.log.Last("GetParam"), "GetParam(GetAudioFormat)");
  EXPECT_EQ(v.lVal, 4242);
}

TEST_F(FormatSelection, QuickTimeSwitchIsTheEngines) {
  file_->put_qtFormatEnabled(VARIANT_TRUE);
  // VARIANT_TRUE is -1 in 16 bits; it reaches the engine as the unsigned value 0xFFFF, which is
  // 65535 as a LONG. On the way back the low 16 bits make -1 again.
  EXPECT_EQ(fake_.log.Last("qt"), "qt(65535)");
  VARIANT_BOOL enabled = 0;
  file_->get_qtFormatEnabled(&enabled);
  EXPECT_EQ(enabled, VARIANT_TRUE);
}

// A host that opens file after file and never converts keeps a bounded list
// of waiting selections, whether an engine can be created or not.
TEST_F(FormatSelection, WaitingSelectionsStayBounded) {
  // With 0 no engine can be had during the opens and the list has to shed entries; with 1 an
  // engine is created along the way and takes them.
  for (int creatable : {0, 1}) {
    SCOPED_TRACE(creatable);
    file_.reset();
    fake_.log.calls.clear();
    fake_.log.creations_left = creatable;
    ASSERT_EQ(CreateAudioFile3Object(nullptr, IID_IAudioFile3, file_.void_out(), nullptr), S_OK);
    // Each round leaves one "Audio" selection behind, so 100 rounds go well past the bound of 32
    // that is checked below.
    for (int i = 0; i < 100; ++i) {
      OpenWave(400);
      file_->CloseFile();
    }
    // Lets the first case get its engine at last. In the second the object already has one, and
    // the raised limit changes nothing.
    fake_.log.creations_left = 1;
    EXPECT_EQ(StartedKind(), "StartConversion(20)");
    if (creatable) {
      // The engine came when the list was full; every selection reached it.
      EXPECT_EQ(fake_.log.Matching("Audio").size(), 100u);
      EXPECT_EQ(fake_.log.Matching("PCM").size(), 1u);
    } else {
      // The oldest were dropped: the last opens' selections reach it.
      EXPECT_LE(fake_.log.Matching("Audio").size(), 32u);
      EXPECT_GE(fake_.log.Matching("Audio").size(), 16u);
    }
  }
}

// SetFormatAudio finds out which of the three interfaces an object offers and makes the matching
// engine call. The kind follows from that: 1 for the plain format, 2 for MP3 and 22 for AAC.
TEST_F(FormatSelection, FormatObjectsOfTheThreeKinds) {
  struct Case {
    const CLSID* clsid;
    const IID* iid;
    const char* engine_call;
    int kind;
  } cases[] = {{&CLSID_AudioFormat, &IID_IAudioFormat, "Audio", 1},
               {&CLSID_AudioFormatMP3, &IID_IAudioFormatMP3, "MP3Ex", 2},
               {&CLSID_AudioFormatAAC, &IID_IAudioFormatAAC, "AAC", 22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine_call);
    Ref<IUnknown> format;
    ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_ALL, *c.iid, format.void_out()), S_OK);
    fake_.log.calls.clear();
    EXPECT_EQ(file_->SetFormatAudio(format.get()), S_OK);
    ASSERT_FALSE(fake_.log.calls.empty());
    EXPECT_EQ(fake_.log.calls.front(), c.engine_call);
    EXPECT_EQ(StartedKind(), "StartConversion(" + std::to_string(c.kind) + ")");
  }
}

TEST_F(FormatSelection, OpenedWaveBecomesTheOutputFormat) {
  fake_.log.calls.clear();
  OpenWave(4000);
  // Opening passes a format object to the engine, as SetFormatAudio does, but for this PCM file
  // the recorded kind is 20 and not 1.
  EXPECT_EQ(fake_.log.Last("Audio"), "Audio");
  file_->CloseFile();
  EXPECT_EQ(StartedKind(), "StartConversion(20)");
}

TEST_F(FormatSelection, ReadingEngineStartsOnlyForAnotherPcm) {
  OpenWave(40000);
  fake_.log.calls.clear();
  Array a;
  ASSERT_EQ(file_->ReadFileSample(100, a.out()), S_OK);
  // 18 bytes of format header and 100 stereo frames of 4 bytes: 18 + 400 = 418.
  EXPECT_EQ(a.bytes().size(), 418u);
  // The stored samples already have the requested format, so they are returned without any engine
  // call.
  EXPECT_TRUE(fake_.log.calls.empty());

  Bstr enabled("AudioArrayEnabled"), rate("AudioArraySampleRate");
  file_->SetAddParam(enabled.get(), I4(1));
  file_->SetAddParam(rate.get(), I4(22050));
  VARIANT at;
  VariantInit(&at);
  // Moves the position after the first read before the same number of samples is asked for again.
  file_->SeekFile(I4(0), 3, &at);
  ASSERT_EQ(file_->ReadFileSample(100, a.out()), S_OK);
  ASSERT_GE(fake_.log.calls.size(), 3u);
  // Only the rate was set, so the 2 channels and 16 bits are those of the file. The order counts:
  // the format is selected, then the conversion is started, then data goes through.
  EXPECT_EQ(fake_.log.calls[0], "PCM(22050,2,16,3)");
  EXPECT_EQ(fake_.log.calls[1], "StartConversion(20)");
  EXPECT_EQ(fake_.log.calls[2].rfind("Convert(", 0), 0u);
}

TEST_F(FormatSelection, ReadingWithoutASecondEngineIsControlNotInstalled) {
  OpenWave(4000);
  // The object has had its first engine since SetUp. Reading uses another one, and that is the
  // creation which fails now.
  fake_.log.creations_left = 0;
  Array a;
  EXPECT_EQ(file_->ReadFileSample(100, a.out()), static_cast<HRESULT>(0x80040309));
  EXPECT_EQ(LastErrorText(), "Control not installed.");
  // A failed read must leave the caller with a null array, not with a partial one.
  EXPECT_EQ(a.get(), nullptr);
  // Stored bytes need no engine.
  EXPECT_EQ(file_->ReadFile(100, a.out()), S_OK);
  // ReadFile counts in bytes: 18 for the header and the 100 that were asked for.
  EXPECT_EQ(a.bytes().size(), 118u);
}

// Opening a file resets the array format to the file's own. The rate of 22050 set beforehand is
// therefore gone, and 100 samples come back as 418 bytes with no conversion started.
TEST_F(FormatSelection, AudioArraySettingsBeforeOpeningAreReplaced) {
  Bstr enabled("AudioArrayEnabled"), rate("AudioArraySampleRate");
  file_->SetAddParam(enabled.get(), I4(1));
  file_->SetAddParam(rate.get(), I4(22050));
  OpenWave(4000);
  fake_.log.calls.clear();
  Array a;
  ASSERT_EQ(file_->ReadFileSample(100, a.out()), S_OK);
  EXPECT_EQ(a.bytes().size(), 418u);
  EXPECT_TRUE(fake_.log.Matching("StartConversion").empty());
}

TEST_F(FormatSelection, CompressedDefaultsByDispatch) {
  // With no arguments the described defaults apply: A-law for RAW, u-law for AIFC.
  Ref<IDispatch> disp;
  ASSERT_EQ(file_->QueryInterface(IID_IDispatch, disp.void_out()), S_OK);
  for (const auto& [method, call] : {std::pair{"SetFormatCompressedRAW", "ALAW("},
                                     std::pair{"SetFormatCompressedAIFC", "ULAW("}}) {
    SCOPED_TRACE(method);
    // The names array points into this string, so it has to stay alive until GetIDsOfNames has
    // returned.
    std::u16string wide = U16(method);
    OLECHAR* names[] = {wide.data()};
    DISPID id = 0;
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    fake_.log.calls.clear();
    // No arguments are passed, so the dispatch layer has to fill in the defaults for all the
    // parameters.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(disp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
    ASSERT_FALSE(fake_.log.calls.empty());
    // Compares just the start of the text, which names the codec; the rate and the channel count
    // stay open.
    EXPECT_EQ(fake_.log.calls.front().rfind(call, 0), 0u) << fake_.log.calls.front();
  }
}

TEST_F(FormatSelection, MusepackStoredBytesComeOutAsPcm) {
  // ReadFile on a Musepack stream reads PCM frames, whatever the size asked.
  std::vector<std::uint8_t> bytes = MusepackSv7Header(100, 0);
  std::vector<std::uint8_t> audio = PcmBytes(20000);
  bytes.insert(bytes.end(), audio.begin(), audio.end());
  std::string path = dir_.File("tune.mpc");
  WriteAll(path, bytes);
  Bstr name(path);
  ASSERT_EQ(file_->OpenFile(name.get()), S_OK);
  EXPECT_EQ(FiguresOf(file_.get()).tag, 0x888);
  fake_.log.calls.clear();
  Array a;
  ASSERT_EQ(file_->ReadFile(16, a.out()), S_OK);
  EXPECT_EQ(fake_.log.Last("StartConversion"), "StartConversion(20)");
  // The target of the decoding is 16-bit stereo at 44100, selected on the engine before the data
  // goes in.
  EXPECT_EQ(fake_.log.Last("PCM"), "PCM(44100,2,16,3)");
  // The fake hands the stored bytes back unchanged: all of them, not 16.
  EXPECT_EQ(a.bytes().size(), 18u + bytes.size());
}

TEST_F(FormatSelection, MusepackHeaderIsPatchedOnClose) {
  // 1152 x 500 + 100 samples: 500 whole frames and 100 in the last.
  fake_.log.samples = 1152 * 500 + 100;
  file_->SetFormatMPC(44100, 2, 5.0f);
  std::string path = dir_.File("song.mpc");
  Bstr name(path);
  ASSERT_EQ(file_->CreateFile(name.get(), 1000), S_OK);
  // The fake engine hands the block back: a bare stream version 7 header.
  std::vector<std::uint8_t> block = Header{}.Bytes();
  PutText(block, "MP+");
  block.push_back(0x07);
  block.resize(block.size() + 60, 0);
  Array a(block);
  ASSERT_EQ(file_->WriteFile(a.ptr()), S_OK);
  // 576100 while the file is still open, which is the figure of the engine's output object and not
  // one worked out from the 64 stream bytes.
  EXPECT_EQ(FiguresOf(file_.get()).samples, 1152 * 500 + 100);
  file_->CloseFile();
  std::vector<std::uint8_t> bytes = ReadAll(path);
  ASSERT_GE(bytes.size(), 24u);
  // Bytes 4 to 7 are a little-endian frame count. They were written as zeros, and closing replaced
  // them: 576100 / 1152 = 500, remainder 100.
  EXPECT_EQ(bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (bytes[7] << 24), 500);
}

}  // namespace
}  // namespace velmora3::test
