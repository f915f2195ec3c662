// Creating, writing and closing. The container follows from the file name;
// the format is the one the host's blocks carry or, with reconversion, the
// output format selected through SetFormat... . A created container gets its
// header at the first write that carries data; CloseFile completes it.
#include <algorithm>

#include "containers/audio_error.h"
#include "containers/container_access.h"
#include "fileobject/audio_file3_object.h"
#include "fileobject/error_table.h"
#include "information/format_text.h"
#include "platform/audio_array.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/com_ptr.h"
#include "platform/variant.h"
#include "streams/mpeg_plus_info.h"
#include "support/checked.h"
#include "support/numeric_clamps.h"

namespace velmora3 {
namespace {

constexpr LONG kReconvertSelected = 1000;
constexpr LONG kReconvertToWave = 2000;

}  // namespace

// One create row: the file kind, its creator, the carrier that takes the
// blocks once created, and the prefix of the format text.
struct CAudioFile3::CreateRow {
  int kind;
  int (CAudioFile3::*create)(int kind);
  ContainerKind carrier;
  const char16_t* prefix;
};

const CAudioFile3::CreateRow& CAudioFile3::CreateRowOf(int kind) {
  using F = CAudioFile3;
  static constexpr CreateRow kRows[] = {
      {kFileWave, &F::CreateWave, kCarrierRiff, u""},
      {kFileAmr, &F::CreateAmr, kCarrierRaw, u""},
      {kFileTmp, &F::CreateTmp, kCarrierTmp, u""},
      {kFileAiff, &F::CreateAiff, kCarrierAiff, u"AIFC: "},
      {kFileAu, &F::CreateAiff, kCarrierAiff, u"AU: "},
      {kFileMov, &F::CreateMovie, kCarrierMov, u""},
      {kFileMp4, &F::CreateMovie, kCarrierMov, u""},
      {kFileM4a, &F::CreateMovie, kCarrierMov, u""},
      {kFileAob, &F::CreateAob, kCarrierAob, u""},
      {kFileWma, &F::CreateWma, kCarrierWma, u""},
      // Read-only kinds: nothing is created and the writes store nothing.
      {kFileAvi, &F::CreateNothing, kCarrierRaw, u"AVI: "},
      {kFileQcelp, &F::CreateNothing, kCarrierRaw, u""},
      {kFileRaw, &F::CreatePlain, kCarrierRaw, u"RAW: "},
  };
  // Every other kind is written as its stream alone.
  static constexpr CreateRow kPlain = {0, &F::CreatePlain, kCarrierRaw, u""};
  for (const CreateRow& row : kRows)
    if (row.kind == kind) return row;
  return kPlain;
}

HRESULT CAudioFile3::CreateFile(BSTR FileName, LONG ReConvertFormat) {
  if (status_ != kStatusClosed) CloseFile();
  file_name_.assign(FileName ? FileName : u"", FileName ? SysStringLen(FileName) : 0);
  path_ = platform::WideToUtf8(file_name_);
  // Windows Media names are never written as raw data: without the component
  // their create row refuses them.
  int kind = FileKindFromName(path_, true);
  if (ReConvertFormat == kReconvertToWave) {
    kind = kFileWave;
    ReConvertFormat = kReconvertSelected;
  }
  format_ = WaveFormat{};
  if (ReConvertFormat == kReconvertSelected) {
    write_conversion_ = output_kind_ != kKindWma;
    if (write_conversion_) stream_kind_ = output_kind_;
  } else if (ReConvertFormat <= 0 || ReConvertFormat == kKindWma) {
    write_conversion_ = false;
  } else {
    write_conversion_ = true;
    stream_kind_ = ReConvertFormat;
  }
  if (write_conversion_) {
    IConversionEngine* engine = Engine();
    if (!engine) {
      write_conversion_ = false;
      return NoEngine();
    }
    HRESULT hr;
    try {
      hr = engine->StartConversion(stream_kind_);
    } catch (...) {
      write_conversion_ = false;
      return ReportAudioError(kAudioFileFormat);
    }
    if (FAILED(hr)) {
      write_conversion_ = false;
      return hr;
    }
  }
  carrier_ = &raw_carrier_;
  wma_status_ = S_OK;
  if (int error = CreateByKind(kind)) {
    write_conversion_ = false;
    return FAILED(wma_status_) ? wma_status_
                               : ReportAudioError(error, platform::DescribeFileError(platform::LastOpenError()));
  }
  if (carrier_ == &wma_carrier_) wma_carrier_.Describe(&rec());
  else FillFromOutputFigures();
  AudioInfoRecord& r = rec();
  r.FormatString = CreateRowOf(kind).prefix;
  r.FormatString += BuildFormatText(r, true);
  status_ = kStatusCreated;
  return S_OK;
}

int CAudioFile3::CreateByKind(int kind) {
  const CreateRow& row = CreateRowOf(kind);
  if (int error = (this->*row.create)(kind)) return error;
  carrier_ = CarrierOf(row.carrier);
  return kAudioOk;
}

int CAudioFile3::CreateWave(int) { return riff_.Open(path_, kOpenCreate, 0) ? kAudioOk : kAudioFileFormat; }

int CAudioFile3::CreateAmr(int) {
  if (!raw_.Open(path_, kOpenCreate, 0)) return kAudioFileAccess;
  static constexpr char kNarrow[] = "#!AMR\n";
  static constexpr char kWide[] = "#!AMR-WB\n";
  const bool wide = remembered_.amr_band == 2;
  const std::int32_t length = wide ? sizeof(kWide) - 1 : sizeof(kNarrow) - 1;
  return raw_.Write(wide ? kWide : kNarrow, length) == length ? kAudioOk : kAudioFileAccess;
}

int CAudioFile3::CreateTmp(int) { return tmp_.Open(path_, kOpenCreate, 0) ? kAudioOk : kAudioFileFormat; }

int CAudioFile3::CreateAiff(int) { return aiff_.Open(path_, kOpenCreate, 0) ? kAudioOk : kAudioFileAccess; }

// One sound track; the brand follows the extension.
int CAudioFile3::CreateMovie(int kind) {
  const int brand = kind == kFileMov ? 1 : kind == kFileMp4 ? 5 : 9;
  if (mov_writer_.Create(path_, brand) != kAudioOk) return kAudioFileAccess;
  mov_carrier_.set_track(0);
  return kAudioOk;
}

int CAudioFile3::CreateAob(int) { return aob_.Open(path_, kOpenCreate, 0) ? kAudioOk : kAudioFileFormat; }

// The component writes the file itself; its failure status is returned
// unchanged (wma_status_).
int CAudioFile3::CreateWma(int) {
  if (!wma_) return kAudioFormatUnsupported;
  BSTR name = SysAllocStringLen(file_name_.data(), static_cast<UINT>(file_name_.size()));
  wma_status_ = wma_->Create(name);
  SysFreeString(name);
  return FAILED(wma_status_) ? kAudioFileFormat : kAudioOk;
}

int CAudioFile3::CreateNothing(int) { return kAudioOk; }

int CAudioFile3::CreatePlain(int) { return raw_.Open(path_, kOpenCreate, 0) ? kAudioOk : kAudioFileAccess; }

void CAudioFile3::FillFromOutputFigures() {
  IConversionEngine* engine = Engine();
  ComPtr<IOutputStreamInfo> info;
  if (!engine || FAILED(engine->GetOutputInfo(info.Out())) || !info) return;
  AudioInfoRecord& r = rec();
  VARIANT v;
  VariantInit(&v);
  if (SUCCEEDED(info->get_SampleRate(&v))) r.SampleRate = ClampToInt32(VariantInt64(v));
  VariantClear(&v);
  if (SUCCEEDED(info->get_Bitrate(&v))) r.Bitrate = ClampToInt32(VariantInt64(v));
  VariantClear(&v);
  LONG n = 0;
  if (SUCCEEDED(info->get_Channels(&n))) r.Channels = n;
  n = 0;
  if (SUCCEEDED(info->get_SampleSize(&n))) r.SampleSize = n;
  n = 0;
  if (SUCCEEDED(info->get_FormatTag(&n))) r.FormatTag = n;
  n = 0;
  if (SUCCEEDED(info->get_BlockAlign(&n))) r.BlockAlign = n;
  double ratio = 0;
  if (SUCCEEDED(info->get_CompressRate(&ratio))) r.CompressRate = ratio;
  if (SUCCEEDED(info->get_ChannelsMask(&v))) r.ChannelsMask = static_cast<std::uint32_t>(VariantInt64(v));
  VariantClear(&v);
}

// Writes data bytes of the current format to the carrier, first writing the
// header of a created container. Returns an AudioErrorCode.
int CAudioFile3::WriteData(const std::uint8_t* data, std::int32_t size, std::int64_t samples) {
  const int error = carrier_->Write(data, size, format_, samples);
  AudioInfoRecord& r = rec();
  r.Position = carrier_->Position();
  r.Size = carrier_->Size();
  return error;
}

HRESULT CAudioFile3::WriteFile(SAFEARRAY** Array) {
  if (status_ < 2) return S_OK;
  // The component takes the host's array as it is and encodes it itself.
  if (carrier_ == &wma_carrier_) return wma_carrier_.WriteBlock(Array, &rec());
  SafeArrayPtr converted;
  SAFEARRAY* source = Array ? *Array : nullptr;
  if (write_conversion_) {
    SafeArrayPtr empty;
    SAFEARRAY** in = Array;
    if (!in || !*in) {
      *empty.Out() = NewByteArray(nullptr, 0);
      in = empty.InOut();
    }
    // A conversion runs on the engine CreateFile started.
    IConversionEngine* engine = Engine();
    if (!engine) return NoEngine();
    HRESULT hr = engine->Convert(in, converted.Out());
    if (FAILED(hr)) return hr;
    source = converted.get();
  }
  int error = kAudioOk;
  {
    ByteArrayView block(source);
    const std::size_t size = block.valid() ? block.size() : 0;
    std::size_t header = 0;
    if (size > 0) {
      // The header is 18 bytes and cbSize extra bytes, at most what the
      // 180-byte format area holds; a shorter or larger one is refused.
      WaveFormat f;
      if (!WaveFormat::Parse(block.data(), size, f, &header)) error = kAudioInvalidArgument;
      else format_ = std::move(f);
    }
    if (error == kAudioOk && size > 0) {
      const std::int64_t data_bytes = static_cast<std::int64_t>(size - header);
      AudioInfoRecord& r = rec();
      const std::int64_t samples_before = r.Samples;
      if (status_ == kStatusCreated) {
        if (!write_conversion_) {
          if (format_.avgBytesPerSec != 0)
            r.Duration += static_cast<double>(MulDiv64(data_bytes, 1000, format_.avgBytesPerSec));
          // Frames of this block: its data bytes over the block alignment.
          if (format_.blockAlign != 0) r.Samples += data_bytes / format_.blockAlign;
        } else {
          ComPtr<IOutputStreamInfo> info;
          if (SUCCEEDED(Engine()->GetOutputInfo(info.Out())) && info) {
            VARIANT v;
            VariantInit(&v);
            if (SUCCEEDED(info->get_Duration(&v))) r.Duration = static_cast<double>(VariantInt64(v));
            VariantClear(&v);
            if (SUCCEEDED(info->get_Samples(&v))) r.Samples = VariantInt64(v);
            VariantClear(&v);
          }
        }
      }
      if (data_bytes > 0) {
        if (data_bytes > 0x7FFFFFFF) error = kAudioInvalidArgument;
        else
          error = WriteData(block.data() + header, static_cast<std::int32_t>(data_bytes), r.Samples - samples_before);
      }
    }
  }
  return ReportAudioError(error);
}

// A movie leaves out what the encoder put ahead of the frames written (its
// priming) and after them (the last frame's padding): its track gets the
// engine's delay and the frames encoded (the output's Samples, input frames
// at the output rate) for its edit list.
void CAudioFile3::TellMovieWhatPlays() {
  IConversionEngine* engine = Engine();
  if (!engine) return;
  BSTR name = SysAllocString(u"EncoderDelay");
  VARIANT v;
  VariantInit(&v);
  const std::int64_t delay = name && engine->GetParam(name, &v) == S_OK ? VariantInt64(v) : 0;
  VariantClear(&v);
  SysFreeString(name);
  std::int64_t frames = 0;
  ComPtr<IOutputStreamInfo> info;
  if (SUCCEEDED(engine->GetOutputInfo(info.Out())) && info && SUCCEEDED(info->get_Samples(&v))) frames = VariantInt64(v);
  VariantClear(&v);
  if (delay > 0 && frames > 0)
    mov_writer_.SetTrackEdit(0, static_cast<std::uint64_t>(delay), static_cast<std::uint64_t>(frames));
}

HRESULT CAudioFile3::CloseFile() {
  // The component completes its own file; nothing went through the engine.
  const bool finishing = status_ > 1 && write_conversion_ && carrier_ != &wma_carrier_;
  // The first failure of completing a created file: the file is then not
  // what the writes asked for, and the host must not take it for finished.
  HRESULT failure = S_OK;
  if (finishing) {
    // The engine hands out what it still holds for an empty block.
    SafeArrayPtr empty(NewByteArray(nullptr, 0));
    failure = empty ? WriteFile(empty.InOut()) : ReportAudioError(kAudioMemory);
    if (carrier_ == &mov_carrier_) TellMovieWhatPlays();
  }
  if (!carrier_->Close(rec().Samples) && SUCCEEDED(failure)) failure = ReportAudioError(kAudioFileAccess);
  // A created file that is finishing has the engine its CreateFile started.
  IConversionEngine* engine = finishing ? Engine() : nullptr;
  if (engine && SUCCEEDED(failure)) {
    if (stream_kind_ == kKindMp3 || stream_kind_ == kKindFlac) {
      BSTR name = SysAllocString(stream_kind_ == kKindMp3 ? u"WriteMpeg3VbrHeader" : u"CompleteStreamHeader");
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_BSTR;
      v.bstrVal = SysAllocStringLen(file_name_.data(), static_cast<UINT>(file_name_.size()));
      HRESULT hr = engine->SetParam(name, v);
      if (FAILED(hr)) failure = hr;
      VariantClear(&v);
      SysFreeString(name);
    } else if (stream_kind_ == kKindMpc) {
      ComPtr<IOutputStreamInfo> info;
      if (SUCCEEDED(engine->GetOutputInfo(info.Out())) && info) {
        VARIANT v;
        VariantInit(&v);
        std::int64_t total = SUCCEEDED(info->get_Samples(&v)) ? VariantInt64(v) : 0;
        VariantClear(&v);
        if (total > 0) {
          const std::int64_t frames = total / CMpegPlusInfo::kSamplesPerFrame;
          const std::int64_t last = total - frames * CMpegPlusInfo::kSamplesPerFrame;
          if (!CMpegPlusInfo::PatchHeader(path_, static_cast<std::uint32_t>(frames),
                                          static_cast<std::uint32_t>(last)))
            failure = ReportAudioError(kAudioFileAccess);
        }
      }
    }
  }
  status_ = kStatusClosed;
  rec().Clear();
  write_conversion_ = false;
  raw_.Close();
  mov_carrier_.set_track(-1);
  ogg_seek_ = OggSeek::kNone;
  carrier_ = &raw_carrier_;
  pipeline_.Reset();
  audio_array_.enabled = 0;
  return failure;
}

}  // namespace velmora3
