// CAudioFile3, the file object behind IAudioFile3: one instance opens one file
// for reading or creates one file for writing at a time. The methods live in
// several sources by concern: audio_file3.cpp (construction, status, settings,
// additional parameters), format_selection.cpp (SetFormat...), open.cpp,
// read.cpp, seek.cpp, write.cpp (create, write, close) and carrier.cpp (the
// ContainerKind switch over the owned container objects).
#pragma once

#include <cstdint>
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
#include "containers/qcelp_file.h"
#include "containers/raw_file.h"
#include "containers/riff_file.h"
#include "containers/tmp_file.h"
#include "fileobject/file_kind.h"
#include "information/audio_info_record.h"
#include "outside/conversion_engine.h"
#include "outside/wma_component.h"
#include "platform/com_base.h"
#include "streams/flac_info.h"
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
inline constexpr LONG kKindFlac = 36;

// Status values.
inline constexpr LONG kStatusClosed = 0;
inline constexpr LONG kStatusCreated = 3;

class CAudioFile3 : public ComObject<CAudioFile3, Dual<IAudioFile3>, SupportErrorInfo<IAudioFile3>> {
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

  // format_selection.cpp
  void TakeOutputFormatText(const char16_t* prefix = u"");

  // open.cpp: the open-by-kind rows and the fills; each returns an
  // AudioErrorCode (0 on success).
  int OpenByKind(int kind);
  int OpenPlain();
  int OpenWave(int kind);
  int OpenAiff(int kind);
  int OpenAvi(int kind);
  int OpenMov(int kind);
  int OpenFlac(int kind);
  int OpenMpeg(int kind);
  int OpenOgg(int kind);
  int OpenAac(int kind);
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
  // `samples_in_bytes`: Samples holds the data size in bytes and is turned
  // into sample frames; false when it already counts frames.
  void GenericFill(bool samples_in_bytes = true);
  void SelectStoredFormat();
  void CompleteDescription(int kind);

  // read.cpp
  HRESULT CommonRead(std::int64_t count, SAFEARRAY** out);
  void SetUpReadConversion();
  // Takes data bytes of the pending block into *result (starting it with the
  // block's header); returns whether the block held data beyond its header.
  bool TakePending(std::vector<std::uint8_t>* result, bool* started, std::uint64_t wanted,
                   std::uint64_t* filled);
  void KeepPending(SAFEARRAY* block);
  void DropPending();
  // After a seek: the reading engine drops what it holds and resynchronises
  // on the bytes from the new position.
  void RestartReadConversion();
  std::int64_t BytesPerSecond() const;

  // write.cpp
  int CreateByKind(int kind);
  void FillFromOutputFigures();
  // `samples`: the frames the block adds (handed to the QuickTime writer).
  int WriteData(const std::uint8_t* data, std::int32_t size, std::int64_t samples = 0);

  // carrier.cpp: the ContainerKind switch.
  std::int64_t CarrierRemaining();
  std::int32_t CarrierRead(void* buffer, std::int32_t size);
  std::int64_t CarrierPosition();
  std::int64_t CarrierSize();
  // The stored bytes the next common read may take: for the QuickTime
  // carrier one read unit of the sound track, else `count` unchanged.
  std::int64_t CarrierReadCount(std::int64_t count);
  std::int64_t MovPosition() const;
  std::int64_t MovSize() const;
  void MovSeek(std::int64_t position);
  void CarrierSeek(std::int64_t position, LONG origin);
  void CarrierClose();

  LONG status_ = kStatusClosed;
  std::u16string file_name_;
  std::string path_;  // UTF-8 form of file_name_
  int carrier_ = kCarrierRaw;
  LONG output_kind_ = kKindPcm;
  LONG stream_kind_ = kKindPcm;
  bool write_conversion_ = false;
  bool read_conversion_ = false;

  // Converted data that ReadFileSample has not handed out yet.
  bool has_pending_ = false;
  std::vector<std::uint8_t> pending_;
  std::uint32_t pending_offset_ = 0;

  SHORT audio_array_enabled_ = 0;
  LONG audio_array_rate_ = 0;
  LONG audio_array_channels_ = 0;
  LONG audio_array_size_ = 0;
  std::uint32_t audio_array_mask_ = 0;

  LONG share_mode_ = 0;
  LONG read_mode_ = 1;
  std::shared_ptr<long> range_mode_ = std::make_shared<long>(2);
  SHORT mpeg_mode_ = 1;
  LONG read_file_version_ = 3;
  LONG dvd_reset_type_ = 0;
  LONG qt_track_ = -1;

  WaveFormat format_;  // the current format area
  std::shared_ptr<AudioInfoRecord> record_ = std::make_shared<AudioInfoRecord>();
  IAudioInfo* audio_info_ = nullptr;
  IConversionEngine* engine_ = nullptr;
  IConversionEngine* reader_ = nullptr;
  IWmaComponent* wma_ = nullptr;
  HRESULT wma_status_ = S_OK;  // the component's failure of the last open or create
  // Figures of the component's information object (0 without one).
  std::int64_t WmaFigure(HRESULT (IAudioInfo::*get)(VARIANT*));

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
};

}  // namespace velmora3
