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
#include "platform/variant.h"
#include "streams/mpeg_plus_info.h"
#include "support/checked.h"
#include "support/numeric_clamps.h"

namespace velmora3 {
namespace {

constexpr LONG kReconvertSelected = 1000;
constexpr LONG kReconvertToWave = 2000;

const char16_t* CreatePrefix(int kind) {
  switch (kind) {
    case kFileAvi: return u"AVI: ";
    case kFileRaw: return u"RAW: ";
    case kFileAiff: return u"AIFC: ";
    case kFileAu: return u"AU: ";
    default: return u"";
  }
}

}  // namespace

HRESULT CAudioFile3::CreateFile(BSTR FileName, LONG ReConvertFormat) {
  if (status_ != kStatusClosed) CloseFile();
  file_name_.assign(FileName ? FileName : u"", FileName ? SysStringLen(FileName) : 0);
  path_ = platform::WideToUtf8(file_name_);
  int kind = FileKindFromName(path_, wma_ != nullptr);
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
    HRESULT hr;
    try {
      hr = engine_->StartConversion(stream_kind_);
    } catch (...) {
      write_conversion_ = false;
      return ReportAudioError(kAudioFileFormat);
    }
    if (FAILED(hr)) {
      write_conversion_ = false;
      return hr;
    }
  }
  carrier_ = kCarrierRaw;
  if (int error = CreateByKind(kind)) {
    write_conversion_ = false;
    return ReportAudioError(error);
  }
  FillFromOutputFigures();
  AudioInfoRecord& r = rec();
  r.FormatString = CreatePrefix(kind);
  r.FormatString += BuildFormatText(r, true);
  status_ = kStatusCreated;
  return S_OK;
}

int CAudioFile3::CreateByKind(int kind) {
  switch (kind) {
    case kFileWave:
      if (!riff_.Open(path_, kOpenCreate, 0)) return kAudioFileFormat;
      carrier_ = kCarrierRiff;
      return kAudioOk;
    case kFileAmr: {
      if (!raw_.Open(path_, kOpenCreate, 0)) return kAudioFileAccess;
      static constexpr char kNarrow[] = "#!AMR\n";
      static constexpr char kWide[] = "#!AMR-WB\n";
      const bool wide = remembered_.amr_band == 2;
      const std::int32_t length = wide ? sizeof(kWide) - 1 : sizeof(kNarrow) - 1;
      if (raw_.Write(wide ? kWide : kNarrow, length) != length) return kAudioFileAccess;
      return kAudioOk;
    }
    case kFileTmp:
      if (!tmp_.Open(path_, kOpenCreate, 0)) return kAudioFileFormat;
      carrier_ = kCarrierTmp;
      return kAudioOk;
    case kFileAiff:
    case kFileAu:
      if (!aiff_.Open(path_, kOpenCreate, 0)) return kAudioFileAccess;
      carrier_ = kCarrierAiff;
      return kAudioOk;
    // One sound track; the brand follows the extension.
    case kFileMov:
    case kFileMp4:
    case kFileM4a: {
      qt_track_ = 0;
      const int brand = kind == kFileMov ? 1 : kind == kFileMp4 ? 5 : 9;
      if (mov_writer_.Create(path_, brand) != kAudioOk) {
        qt_track_ = -1;
        return kAudioFileAccess;
      }
      carrier_ = kCarrierMov;
      return kAudioOk;
    }
    case kFileAob:
      if (!aob_.Open(path_, kOpenCreate, 0)) return kAudioFileFormat;
      carrier_ = kCarrierAob;
      return kAudioOk;
    case kFileWma:
      return kAudioFileFormat;
    // Read-only kinds: nothing is created and the writes store nothing.
    case kFileAvi:
    case kFileQcelp:
      return kAudioOk;
    default:
      return raw_.Open(path_, kOpenCreate, 0) ? kAudioOk : kAudioFileAccess;
  }
}

void CAudioFile3::FillFromOutputFigures() {
  IOutputStreamInfo* info = nullptr;
  if (FAILED(engine_->GetOutputInfo(&info)) || !info) return;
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
  info->Release();
}

// Writes data bytes of the current format to the carrier, first writing the
// header of a created container. Returns an AudioErrorCode.
int CAudioFile3::WriteData(const std::uint8_t* data, std::int32_t size, std::int64_t samples) {
  std::int32_t written = 0;
  switch (carrier_) {
    case kCarrierRiff:
      if (riff_.data_offset() == 0) {
        riff_.set_format(format_);
        if (!riff_.WriteHeader()) return kAudioFileAccess;
      }
      // The writer refuses a block that would pass the 32-bit RIFF sizes.
      written = riff_.Write(data, size);
      break;
    case kCarrierAiff:
      if (aiff_.data_offset() == 0) {
        aiff_.set_format(format_);
        if (!aiff_.WriteHeader()) return kAudioFileAccess;
      }
      written = aiff_.Write(data, size);
      break;
    case kCarrierTmp:
      if (tmp_.header_size() == 0 && tmp_.position() == 0) {
        tmp_.set_format(format_);
        tmp_.WriteHeader();
      }
      written = tmp_.Write(data, size);
      break;
    case kCarrierMov:
      if (mov_writer_.track_count() == 0 || mov_writer_.track(0).format.tag == 0)
        mov_writer_.SetTrackFormat(0, kMovKindSound, format_);
      written = static_cast<std::int32_t>(mov_writer_.WriteData(
          0, data, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(std::clamp<std::int64_t>(samples, 0, 0xFFFFFFFF)), false));
      break;
    case kCarrierAob:
      if (!aob_.has_data()) aob_.SetFormat(format_);
      // PCM that DVD-Audio cannot carry (rate, sample size, channels).
      if (!aob_.format_accepted()) return kAudioFormatUnsupported;
      written = aob_.Write(data, size);
      break;
    default:
      written = raw_.Write(data, size);
      break;
  }
  AudioInfoRecord& r = rec();
  r.Position = CarrierPosition();
  r.Size = CarrierSize();
  return written < size ? kAudioFileAccess : kAudioOk;
}

HRESULT CAudioFile3::WriteFile(SAFEARRAY** Array) {
  if (status_ < 2) return S_OK;
  SAFEARRAY* converted = nullptr;
  SAFEARRAY* source = Array ? *Array : nullptr;
  if (write_conversion_) {
    SAFEARRAY* empty = nullptr;
    SAFEARRAY** in = Array;
    if (!in || !*in) {
      empty = NewByteArray(nullptr, 0);
      in = &empty;
    }
    HRESULT hr = engine_->Convert(in, &converted);
    if (empty) SafeArrayDestroy(empty);
    if (FAILED(hr)) {
      if (converted) SafeArrayDestroy(converted);
      return hr;
    }
    source = converted;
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
          IOutputStreamInfo* info = nullptr;
          if (SUCCEEDED(engine_->GetOutputInfo(&info)) && info) {
            VARIANT v;
            VariantInit(&v);
            if (SUCCEEDED(info->get_Duration(&v))) r.Duration = static_cast<double>(VariantInt64(v));
            VariantClear(&v);
            if (SUCCEEDED(info->get_Samples(&v))) r.Samples = VariantInt64(v);
            VariantClear(&v);
            info->Release();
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
  if (converted) SafeArrayDestroy(converted);
  return ReportAudioError(error);
}

HRESULT CAudioFile3::CloseFile() {
  const bool finishing = status_ > 1 && write_conversion_;
  if (finishing) {
    // The engine hands out what it still holds for an empty block.
    SAFEARRAY* empty = NewByteArray(nullptr, 0);
    if (empty) {
      WriteFile(&empty);
      SafeArrayDestroy(empty);
    }
  }
  CarrierClose();
  if (finishing) {
    if (stream_kind_ == kKindMp3) {
      BSTR name = SysAllocString(u"WriteMpeg3VbrHeader");
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_BSTR;
      v.bstrVal = SysAllocStringLen(file_name_.data(), static_cast<UINT>(file_name_.size()));
      engine_->SetParam(name, v);
      VariantClear(&v);
      SysFreeString(name);
    } else if (stream_kind_ == kKindMpc) {
      IOutputStreamInfo* info = nullptr;
      if (SUCCEEDED(engine_->GetOutputInfo(&info)) && info) {
        VARIANT v;
        VariantInit(&v);
        std::int64_t total = SUCCEEDED(info->get_Samples(&v)) ? VariantInt64(v) : 0;
        VariantClear(&v);
        info->Release();
        if (total > 0) {
          const std::int64_t frames = total / CMpegPlusInfo::kSamplesPerFrame;
          const std::int64_t last = total - frames * CMpegPlusInfo::kSamplesPerFrame;
          CMpegPlusInfo::PatchHeader(path_, static_cast<std::uint32_t>(frames),
                                     static_cast<std::uint32_t>(last));
        }
      }
    }
  }
  status_ = kStatusClosed;
  rec().Clear();
  write_conversion_ = false;
  raw_.Close();
  qt_track_ = -1;
  DropPending();
  read_conversion_ = false;
  audio_array_enabled_ = 0;
  if (reader_) {
    reader_->Release();
    reader_ = nullptr;
  }
  return S_OK;
}

}  // namespace velmora3
