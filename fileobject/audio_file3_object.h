// CAudioFile3, the file object behind IAudioFile3: one instance opens one file
// for reading or creates one file for writing at a time. The methods live in
// several sources by concern: audio_file3.cpp (construction, status, settings,
// additional parameters), format_selection.cpp (SetFormat...), open.cpp,
// read.cpp, seek.cpp, write.cpp (create, write, close). The container objects
// it owns are reached through their carriers (carrier.h); the reading engine
// and its pending block are the read pipeline (read_pipeline.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <velmora3/velmora3.h>

#include "containers/aiff_file.h"
#include "containers/avi_audio_file.h"
#include "containers/aob_file.h"
#include "containers/audio_error.h"
#include "containers/mov_file.h"
#include "containers/mov_writer.h"
#include "containers/mov_writer.h"
#include "containers/qcelp_file.h"
#include "containers/raw_file.h"
#include "containers/riff_file.h"
#include "containers/tmp_file.h"
#include "fileobject/carrier.h"
#include "fileobject/file_kind.h"
#include "fileobject/quicktime_carrier.h"
#include "fileobject/read_pipeline.h"
#include "fileobject/wavpack_carrier.h"
#include "fileobject/wma_carrier.h"
#include "information/audio_info_record.h"
#include "outside/conversion_engine.h"
#include "outside/wma_component.h"
#include "platform/com_base.h"
#include "platform/com_ptr.h"
#include "streams/aac_info.h"
#include "streams/flac_info.h"
#include "streams/ogg_opus_info.h"
#include "streams/ogg_vorbis_info.h"
#include "support/wave_format.h"

namespace velmora3 {

// Parameters that the SetFormat... methods remember for the headerless, raw,
// AIFC and AMR readers and writers.
struct RememberedFormats {
  LONG raw_code = 1;
  LONG raw_rate = 44100;
  LONG raw_channels = 2;
  LONG raw_size = 16;
  LONG aifc_code = 1;
  LONG aifc_rate = 44100;
  LONG aifc_channels = 2;
  LONG aifc_size = 16;
  LONG g726_rate = 8000;
  LONG g726_size = 4;
  LONG g723_rate = 8000;
  LONG g723_size = 3;
  LONG g721_rate = 8000;
  LONG g729_rate = 8000;
  LONG vox_rate = 8000;
  LONG amr_band = 1;  // 1 narrow band, 2 wide band
};

// Output kinds that only OpenFile records (no engine format has them).
inline constexpr LONG kKindG7231 = 9;
inline constexpr LONG kKindDts = 21;
inline constexpr LONG kKindQcelp = 25;

// Status values.
inline constexpr LONG kStatusClosed = 0;
inline constexpr LONG kStatusCreated = 3;

// An opener's answer for a file it leaves unopened without an error: the
// description stays zero and the raw carrier (closed) stays current.
inline constexpr int kOpenedNothing = -1;

class CAudioFile3 : public ComObject<CAudioFile3, Dual<IAudioFile3>, SupportErrorInfo<IAudioFile3>,
                                      ObjectWithSite<CAudioFile3>> {
 public:
  CAudioFile3();
  ~CAudioFile3() override;

  HRESULT FinalConstruct();
  void FinalRelease();

  // IAudioFile3
  HRESULT OpenFile(BSTR FileName) override;
  HRESULT CreateFile(BSTR FileName, LONG ReConvertFormat) override;
  HRESULT CloseFile() override;
  HRESULT WriteFile(SAFEARRAY** Array) override;
  HRESULT ReadFile(LONG Size, SAFEARRAY** Array) override;
  HRESULT ReadFileSample(LONG Sample, SAFEARRAY** Array) override;
  HRESULT ReadFileMs(LONG Time, SAFEARRAY** Array) override;
  HRESULT SeekFile(VARIANT Position, LONG Origin, VARIANT* CurrentPosition) override;
  HRESULT SeekFileToMs(VARIANT Time, LONG Origin, VARIANT* CurrentTime) override;
  HRESULT SeekFileToSample(VARIANT Sample, LONG Origin, VARIANT* CurrentSample) override;
  HRESULT get_Status(LONG* Status) override;
  HRESULT get_AudioInfo(IAudioInfo** AudioInfo) override;
  HRESULT SetFormatAudio(IUnknown* Format) override;
  HRESULT SetFormatPCM(LONG SampleRate, LONG Channels, LONG SampleSize, LONG ChannelsMask) override;
  HRESULT SetFormatGSM(LONG SampleRate) override;
  HRESULT SetFormatMSADPCM(LONG SampleRate, LONG Channels) override;
  HRESULT SetFormatIMAADPCM(LONG SampleRate, LONG Channels, LONG Platform) override;
  HRESULT SetFormatALAW(LONG SampleRate, LONG Channels) override;
  HRESULT SetFormatULAW(LONG SampleRate, LONG Channels) override;
  HRESULT SetFormatDSP() override;
  HRESULT SetFormatOggVorbis(LONG SampleRate, LONG Channels, LONG NominalBitrate, LONG MinBitrate,
                             LONG MaxBitrate, LONG Quality) override;
  HRESULT SetFormatG721(LONG SampleRate) override;
  HRESULT SetFormatG723(LONG SampleRate, LONG SampleSize) override;
  HRESULT SetFormatG726(LONG SampleRate, LONG SampleSize) override;
  HRESULT SetFormatG729(LONG SampleRate) override;
  HRESULT SetFormatVOX(LONG SampleRate) override;
  HRESULT SetFormatMP2(LONG SampleRate, LONG Bitrate, LONG Channels) override;
  HRESULT SetFormatMP3(LONG SampleRate, LONG Bitrate, LONG Channels) override;
  HRESULT SetFormatMP3Ex(IAudioFormatMP3* Format) override;
  HRESULT SetFormatMPC(LONG SampleRate, LONG Channels, float Quality) override;
  HRESULT SetFormatCompressedRAW(LONG TypeCompress, LONG SampleRate, LONG Channels) override;
  HRESULT SetFormatCompressedAIFC(LONG TypeCompress, LONG SampleRate, LONG Channels) override;
  HRESULT SetFormatUncompressedRAW(LONG SampleRate, LONG Channels, LONG SampleSize,
                                   LONG ChannelsMask, LONG BitsOrder) override;
  HRESULT SetFormatUncompressedAIFC(LONG SampleRate, LONG Channels, LONG SampleSize,
                                    LONG ChannelsMask, LONG BitsOrder) override;
  HRESULT SetFormatAC3(LONG SampleRate, LONG Bitrate, LONG Channels, LONG ChannelsMask) override;
  HRESULT SetFormatAAC(IAudioFormatAAC* Format) override;
  HRESULT SetFormatAMR(LONG SampleRate, LONG Mode) override;
  HRESULT SetFormatWMA(IAudioFormatWMA* Format) override;
  HRESULT get_wmaFormatEnabled(VARIANT_BOOL* value) override;
  HRESULT put_wmaFormatEnabled(VARIANT_BOOL value) override;
  HRESULT get_qtFormatEnabled(VARIANT_BOOL* value) override;
  HRESULT put_qtFormatEnabled(VARIANT_BOOL value) override;
  HRESULT get_FileShareMode(LONG* value) override;
  HRESULT put_FileShareMode(LONG value) override;
  HRESULT get_FileReadMode(LONG* value) override;
  HRESULT put_FileReadMode(LONG value) override;
  HRESULT get_VariantTypeRangeMode(LONG* value) override;
  HRESULT put_VariantTypeRangeMode(LONG value) override;
  HRESULT SetAddParam(BSTR ParamName, VARIANT ParamValue) override;
  HRESULT GetAddParam(BSTR ParamName, VARIANT* ParamValue) override;

 private:
  AudioInfoRecord& rec() { return *record_; }

  // The conversion engine, created on first use through the class factory
  // that construction takes (construction fails without one): describing a
  // file needs no engine. Null when it cannot be created, which the caller reports with
  // NoEngine(). The selections SelectOnEngine kept run on it first, in order.
  IConversionEngine* Engine();
  // Runs `select` on the engine now when there is one, else when it is
  // created: how construction and the openers choose the output format that
  // follows what they open, without creating the engine for it.
  void SelectOnEngine(std::function<void(IConversionEngine*)> select);
  // Error 9, "Control not installed.": the engine cannot be created.
  static HRESULT NoEngine();

  // format_selection.cpp
  void TakeOutputFormatText(IConversionEngine* engine, const char16_t* prefix = u"");

  // open.cpp: the open rows and the openers. An opener opens the file of its
  // row's kind and describes what it can; it returns an AudioErrorCode (0 on
  // success) or kOpenedNothing. The row then makes its carrier current and
  // runs its fill.
  struct OpenRow;
  static const OpenRow& OpenRowOf(int kind);
  int OpenByKind(int kind);
  int OpenPlain();
  int OpenWave(int kind);
  int OpenAiff(int kind);
  int OpenAvi(int kind);
  int OpenMov(int kind);
  int OpenFlac(int kind);
  int OpenMpeg(int kind);
  int OpenOgg(int kind);
  int OpenOpus(int kind);
  int OpenWavPack(int kind);
  int OpenAac(int kind);
  void DescribeImplicitExtension(const CAacInfo& aac);
  int OpenAc3(int kind);
  int OpenDts(int kind);
  int OpenMusepack(int kind);
  int OpenAmr(int kind);
  int OpenQcelp(int kind);
  int OpenHeaderless(int kind);
  int OpenRaw(int kind);
  int OpenSpeex(int kind);
  int OpenWma(int kind);
  int OpenAob(int kind);
  int OpenNothing(int kind);
  // Describes the stream from the stored format (format_): rate, channels,
  // bit rates, sample size, mask and output kind, and makes the stored format
  // the engine's output format. `samples_in_bytes`: Samples holds the data
  // size in bytes and is turned into sample frames; false when it already
  // counts frames.
  // Sample frames come from stated_frames_ when the container states them.
  void DescribeFromStoredFormat(bool samples_in_bytes);
  void SelectStoredFormat();
  void CompleteDescription(int kind);

  // read.cpp: one audio array of the format header and at most `count`
  // stored bytes from the carrier.
  HRESULT ReadStoredBlock(std::int64_t count, SAFEARRAY** out);
  // The bytes per second that positions count: of the PCM for a carrier that
  // delivers PCM, else of the stored stream.
  std::int64_t BytesPerSecond() const;
  // Before the first seek of a file not yet read: sets the read pipeline up
  // and lets it take the stored bytes of the start.
  void PrimeReading();

  // seek.cpp: an Ogg seek to played frame `frame` (clamped to the length),
  // exact by granule position; returns the frame reached.
  std::int64_t SeekOggFrame(std::int64_t frame);
  // The played frame the next ReadFileSample of an Ogg file hands out: exact
  // after an open or a seek by sample and the reads by sample since, else
  // estimated from the byte position.
  std::int64_t OggFrame() const;

  // write.cpp: the create rows and the creators (each returns an
  // AudioErrorCode; the row makes its carrier current on success).
  struct CreateRow;
  static const CreateRow& CreateRowOf(int kind);
  int CreateByKind(int kind);
  int CreateWave(int kind);
  int CreateAmr(int kind);
  int CreateTmp(int kind);
  int CreateAiff(int kind);
  int CreateMovie(int kind);
  int CreateAob(int kind);
  int CreateWma(int kind);
  int CreateNothing(int kind);
  int CreatePlain(int kind);
  void FillFromOutputFigures();
  void TellMovieWhatPlays();
  // `samples`: the frames the block adds (handed to the QuickTime writer).
  int WriteData(const std::uint8_t* data, std::int32_t size, std::int64_t samples = 0);

  // The adapter of a container kind (the raw carrier for kinds without one).
  Carrier* CarrierOf(ContainerKind kind);

  LONG status_ = kStatusClosed;
  std::u16string file_name_;
  std::string path_;  // UTF-8 form of file_name_
  LONG output_kind_ = kKindPcm;
  // Sample frames the opened container states itself (its frame_count()),
  // taken in place of the bytes-per-second estimate; -1 when it states none.
  std::int64_t stated_frames_ = -1;
  LONG stream_kind_ = kKindPcm;
  bool write_conversion_ = false;
  bool read_conversion_ = false;

  AudioArrayRequest audio_array_;

  LONG share_mode_ = 0;
  LONG read_mode_ = 1;
  std::shared_ptr<long> range_mode_ = std::make_shared<long>(2);
  SHORT mpeg_mode_ = 1;
  LONG read_file_version_ = 3;
  LONG dvd_reset_type_ = 0;

  WaveFormat format_;  // the current format area
  std::shared_ptr<AudioInfoRecord> record_ = std::make_shared<AudioInfoRecord>();
  ComPtr<IAudioInfo> audio_info_;
  ComPtr<IConversionEngine> engine_;  // through Engine()
  ComPtr<IClassFactory> engine_factory_;  // the engine's class, held from construction
  std::vector<std::function<void(IConversionEngine*)>> engine_selections_;  // waiting for engine_
  ReadPipeline pipeline_;
  ComPtr<IWmaComponent> wma_;
  HRESULT wma_status_ = S_OK;  // the component's failure of the last open or create

  RememberedFormats remembered_;
  std::u16string output_text_;

  CRawFile raw_;
  CRiffFile riff_;
  CAiffFile aiff_;
  CAviAudioFile avi_;
  CTmpFile tmp_;
  CQcelpFile qcelp_;
  CFlacInfo flac_;
  CAOBFile aob_;
  CMovFile mov_;
  CMovWriter mov_writer_;
  CWavPackCorrected wavpack_;
  // The Ogg file open for reading, for seeks by granule position: which
  // analyser measured its first stream.
  enum class OggSeek { kNone, kOpus, kVorbis };
  OggSeek ogg_seek_ = OggSeek::kNone;
  // The played frame at the pipeline's last restart; -1 once bytes were
  // read or sought by byte since (the frame then is not known).
  std::int64_t ogg_frame_ = -1;
  COggOpusInfo opus_;
  COggVorbisInfo vorbis_;

  // One adapter per owned container object; carrier_ points at the one that
  // carries the current file (the raw carrier while none is open).
  RawCarrier raw_carrier_{raw_};
  RiffCarrier riff_carrier_{riff_};
  AiffCarrier aiff_carrier_{aiff_};
  AviCarrier avi_carrier_{avi_};
  TmpCarrier tmp_carrier_{tmp_};
  QcelpCarrier qcelp_carrier_{qcelp_};
  FlacCarrier flac_carrier_{flac_};
  AobCarrier aob_carrier_{aob_};
  QuickTimeCarrier mov_carrier_{mov_, mov_writer_, *record_};
  WmaCarrier wma_carrier_{wma_};
  WavPackCarrier wavpack_carrier_{wavpack_};
  Carrier* carrier_ = &raw_carrier_;
};

}  // namespace velmora3
