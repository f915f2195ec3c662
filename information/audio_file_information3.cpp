#include "information/audio_file_information3.h"

#include <algorithm>
#include <optional>

#include "containers/aiff_file.h"
#include "containers/aob_file.h"
#include "containers/audio_error.h"
#include "containers/avi_audio_file.h"
#include "containers/container_access.h"
#include "containers/mov_file.h"
#include "containers/riff_file.h"
#include "information/audio_info.h"
#include "information/format_text.h"
#include "information/id3_tags.h"
#include "information/info_file_kind.h"
#include "information/riff_info.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/windows_media.h"
#include "streams/aac_info.h"
#include "streams/ac3_info.h"
#include "streams/amr_info.h"
#include "streams/flac_info.h"
#include "streams/mpeg_info.h"
#include "streams/mpeg_plus_info.h"
#include "streams/ogg_vorbis_info.h"
#include "support/byte_reader.h"
#include "support/numeric_clamps.h"
#include "support/wave_format.h"

namespace velmora3 {
namespace {

// The module of the object being constructed on this thread, so that its
// AudioInfo counts in the same module lock (CreateComObject constructs with
// the default constructor).
thread_local ModuleLock* constructing_module = nullptr;

}  // namespace

HRESULT CreateAudioFileInformation3Object(IUnknown* outer, REFIID riid, void** object,
                                          ModuleLock* module) {
  constructing_module = module;
  HRESULT hr = CreateComObject<CAudioFileInformation3>(outer, riid, object, module);
  constructing_module = nullptr;
  return hr;
}

CAudioFileInformation3::CAudioFileInformation3() = default;

CAudioFileInformation3::~CAudioFileInformation3() {
  if (audio_info_) audio_info_->Release();
}

HRESULT CAudioFileInformation3::FinalConstruct() {
  // Without its view the object cannot describe anything: construction fails
  // and the host gets the status (the process is never ended from here).
  HRESULT hr = CreateAudioInfoView(record_, range_mode_, &audio_info_, constructing_module);
  if (FAILED(hr)) return hr;
  return audio_info_ ? S_OK : E_FAIL;
}

void CAudioFileInformation3::FinalRelease() {
  if (audio_info_) audio_info_->Release();
  audio_info_ = nullptr;
}

HRESULT CAudioFileInformation3::get_AudioInfo(IAudioInfo** AudioInfo) {
  if (!AudioInfo) return E_POINTER;
  *AudioInfo = audio_info_;
  if (audio_info_) audio_info_->AddRef();
  return S_OK;
}

HRESULT CAudioFileInformation3::get_VariantTypeRangeMode(LONG* value) {
  if (!value) return E_POINTER;
  *value = static_cast<LONG>(*range_mode_);
  return S_OK;
}

// The view reads the same shared value, so it follows at once.
HRESULT CAudioFileInformation3::put_VariantTypeRangeMode(LONG value) {
  *range_mode_ = value < 1 ? 1 : (value > 2 ? 2 : value);
  return S_OK;
}

namespace {

// Tag 21 counts its samples as stored, like PCM.
constexpr std::uint16_t kTagPcmLike = 21;

std::string PathOf(BSTR name) { return platform::WideToUtf8(name); }

// The wave-format fill: PCM keeps its sample size, every other format counts
// its samples as 16-bit PCM of the same rate and channels would.
void FillFromWaveFormat(const WaveFormat& f, std::int64_t data_size, AudioInfoRecord& r) {
  const bool pcm = f.tag == kWaveTagPcm || f.tag == kTagPcmLike || f.tag == kWaveTagExtensible;
  r.SampleRate = static_cast<std::int32_t>(f.samplesPerSec);
  r.Channels = f.channels;
  r.BlockAlign = f.blockAlign;
  r.FormatTag = f.tag;
  r.Bitrate = f.avgBytesPerSec / 125.0;
  r.SampleSize = pcm ? f.bitsPerSample : 16;
  r.Samples = data_size;
  if (pcm) {
    r.CompressRate = 1.0;
  } else if (f.avgBytesPerSec != 0) {
    r.CompressRate = 2.0 * r.SampleRate * r.Channels / f.avgBytesPerSec;
    r.Samples = ClampToInt64(static_cast<__int128>(data_size) * 2 * r.SampleRate * r.Channels /
                             f.avgBytesPerSec);
  }
  std::int64_t frame_bytes = std::int64_t{r.Channels} * r.SampleSize / 8;
  if (frame_bytes != 0) r.Samples /= frame_bytes;
  r.Size = data_size;
  // The extensible form carries the speaker mask after the valid bits.
  if (f.tag == kWaveTagExtensible && f.extra.size() >= 6) {
    ByteReader x(f.extra);
    x.Skip(2);
    r.ChannelsMask = x.U32le();
  }
}

// (2 x rate x channels / 125) / bit rate: 16-bit PCM's rate over the stream's.
double Compression(const AudioInfoRecord& r) {
  return r.Bitrate > 0 ? (2.0 * r.SampleRate * r.Channels / 125.0) / r.Bitrate : 0.0;
}

bool MeasureWave(const std::string& path, AudioInfoRecord& r) {
  CRiffFile wave;
  if (!wave.Open(path, kOpenRead, 0)) return false;
  FillFromWaveFormat(wave.format(), wave.data_size(), r);
  return true;
}

bool MeasureAiff(const std::string& path, AudioInfoRecord& r) {
  CAiffFile aiff;
  if (!aiff.Open(path, kOpenRead, 0)) return false;
  FillFromWaveFormat(aiff.format(), aiff.data_size(), r);
  return true;
}

bool MeasureAvi(const std::string& path, AudioInfoRecord& r) {
  CAviAudioFile avi;
  if (!avi.Open(path, kOpenRead, 0)) return false;
  FillFromWaveFormat(avi.format(), avi.data_size(), r);
  return true;
}

bool MeasureOgg(const std::string& path, AudioTags& tags, AudioInfoRecord& r) {
  COggVorbisInfo ogg;
  if (!ogg.Open(path, &tags)) return false;
  r.SampleRate = ogg.sample_rate();
  r.Channels = ogg.channels();
  r.Bitrate = ogg.bit_rate();
  r.SampleSize = 16;
  r.BlockAlign = 1;
  r.CompressRate = Compression(r);
  r.FormatTag = kWaveTagOggVorbis;
  r.Size = ogg.file_size();
  // The whole count: a 32-bit figure would wrap for streams past 2^31 samples.
  r.Samples = ogg.total_samples();
  return true;
}

bool MeasureFlac(const std::string& path, AudioTags& tags, AudioInfoRecord& r) {
  CFlacInfo flac;
  if (!flac.ReadTags(path, &tags)) return false;
  r.SampleRate = flac.sample_rate();
  r.Channels = flac.channels();
  r.SampleSize = flac.bits_per_sample();
  r.BlockAlign = 1;
  r.FormatTag = kWaveTagFlac;
  r.Size = flac.file_size();
  r.Samples = flac.total_samples();
  return true;
}

bool MeasureMpeg(const std::string& path, bool fast, AudioInfoRecord& r) {
  CMpegInfo mpeg;
  if (!mpeg.Analyze(path, fast ? CMpegInfo::kModeFast : 2)) return false;
  r.SampleRate = mpeg.sample_rate();
  r.Channels = std::min(mpeg.channels(), 2);  // joint stereo counts as 3
  r.Bitrate = mpeg.min_bitrate();
  r.MaxBitrate = mpeg.max_bitrate();
  r.AverageBitrate = mpeg.avg_bitrate();
  r.SampleSize = 16;
  r.BlockAlign = 1;
  r.CompressRate = Compression(r);
  // Frames times the samples of one frame of this layer and version.
  r.Samples = mpeg.SampleCount();
  r.Size = mpeg.stream_size();
  r.FormatTag = mpeg.layer() == 3 ? kWaveTagMpegLayer3 : (mpeg.layer() == 2 ? kWaveTagMpeg : 0);
  return true;
}

bool MeasureMusepack(const std::string& path, AudioInfoRecord& r) {
  CMpegPlusInfo mpc;
  if (!mpc.Analyze(path)) return false;
  r.SampleRate = mpc.sample_rate();
  r.Channels = 2;
  r.SampleSize = 16;
  r.BlockAlign = CMpegPlusInfo::kBlockAlign;
  r.FormatTag = kWaveTagMusepack;
  r.Bitrate = mpc.bit_rate();
  r.CompressRate = Compression(r);
  r.Samples = mpc.total_samples();
  r.Size = mpc.file_size();
  return true;
}

bool MeasureAc3(const std::string& path, AudioInfoRecord& r) {
  CAc3Info ac3;
  if (!ac3.Analyze(path)) return false;
  r.SampleRate = ac3.sample_rate();
  r.Channels = ac3.channels();
  r.Bitrate = ac3.min_bitrate();
  r.MaxBitrate = ac3.max_bitrate();
  r.SampleSize = 16;
  r.BlockAlign = 1;
  r.CompressRate = Compression(r);
  r.FormatTag = kWaveTagAc3;
  // The analyser reads only the first frames; the count covers the stream.
  r.Samples = ac3.EstimatedSampleCount();
  r.Size = ClampToInt64(ac3.file_size());
  return true;
}

bool MeasureAac(const std::string& path, AudioInfoRecord& r) {
  CAacInfo aac;
  if (!aac.Analyze(path)) return false;
  r.SampleRate = static_cast<std::int32_t>(aac.sample_rate());
  r.Channels = aac.channels();
  r.ChannelsMask = aac.channel_mask();
  r.SampleSize = 16;
  r.BlockAlign = 1;
  r.FormatTag = kWaveTagAac;
  r.Samples = ClampToInt64(aac.SampleCount());
  r.Size = ClampToInt64(aac.data_size());
  r.Bitrate = aac.BitRateKbps();  // 0 without frames: nothing divides by zero
  r.CompressRate = Compression(r);
  return true;
}

bool MeasureAmr(const std::string& path, AudioInfoRecord& r) {
  CAmrInfo amr;
  if (!amr.Analyze(path)) return false;
  r.SampleRate = amr.sample_rate();
  r.Channels = 1;
  r.SampleSize = 16;
  r.BlockAlign = 2;
  r.Bitrate = r.MaxBitrate = r.AverageBitrate = amr.bit_rate();
  r.CompressRate = r.Bitrate > 0 ? 2.0 * r.SampleRate / r.Bitrate / 125.0 : 0.0;
  r.FormatTag = kWaveTagAmr;
  r.Samples = amr.total_samples();
  r.ChannelsMask = 3;
  return true;
}

bool MeasureDvdAudio(const std::string& path, AudioInfoRecord& r, std::int64_t* pts_start,
                     std::int64_t* pts_end) {
  CAOBInfo aob;
  if (!aob.Analyze(path)) return false;
  r.SampleRate = static_cast<std::int32_t>(aob.samples_per_sec());
  r.Channels = static_cast<std::int32_t>(aob.channels());
  r.ChannelsMask = aob.channel_mask();
  r.SampleSize = static_cast<std::int32_t>(aob.bits_per_sample());
  r.FormatTag = static_cast<std::int32_t>(aob.format_tag());
  r.Bitrate = r.MaxBitrate = r.AverageBitrate = aob.bit_rate();
  r.BlockAlign = r.Channels * r.SampleSize / 8;
  r.CompressRate = Compression(r);
  r.Samples = aob.total_samples();
  r.Size = aob.file_size();
  *pts_start = aob.first_pts();
  *pts_end = aob.last_pts();
  return true;
}

// The failure of a call with its message on the calling thread, naming this
// class and its interface.
HRESULT ReportInfoError(int code) {
  return ReportAudioErrorFor(code, IID_IAudioFileInformation3, u"Velmora3.AudioFileInformation3");
}

bool CanRead(const std::string& path) {
  platform::File file;
  return file.Open(path, platform::kAccessRead, platform::kShareCompat);
}

}  // namespace

void CAudioFileInformation3::Reset() {
  tags_.Clear();
  rec().Clear();
  markers_.ClearMarkers();
  pts_start_ = pts_end_ = 0;
}

HRESULT CAudioFileInformation3::Examine(const std::string& path, int kind, bool* measured) {
  AudioInfoRecord& r = rec();
  const int version = tag_version_;
  bool ok = false;
  switch (kind) {
    case kInfoWave:
      ok = MeasureWave(path, r);
      if (ok) ReadRiffInfo(path, RiffInfoKind::kWave, &tags_, &markers_);
      break;
    case kInfoMp3:
    case kInfoMpeg:
      ok = MeasureMpeg(path, fast_analysis_ != VARIANT_FALSE, r);
      if (ok) ReadId3Tags(path, version, tags_);
      break;
    case kInfoMusepack:
      ok = MeasureMusepack(path, r);
      if (ok) ReadId3Tags(path, version, tags_);
      break;
    case kInfoAac:
      ok = MeasureAac(path, r);
      if (ok) ReadId3Tags(path, version, tags_);
      break;
    case kInfoAc3:
      ok = MeasureAc3(path, r);
      break;
    case kInfoOgg:
      ok = MeasureOgg(path, tags_, r);
      break;
    case kInfoFlac:
      ok = MeasureFlac(path, tags_, r);
      break;
    case kInfoAiff:
    case kInfoAu:
      ok = MeasureAiff(path, r);
      break;
    case kInfoAmr:
      ok = MeasureAmr(path, r);
      if (!ok) return ReportInfoError(kAudioFileFormat);
      break;
    case kInfoVox: case kInfoG721: case kInfoG723: case kInfoG726: case kInfoG7231:
    case kInfoG729: case kInfoSpeex: case kInfoRaw:
      // No reader: the record stays zero, but the file must be there.
      ok = CanRead(path);
      break;
    case kInfoDvdAudio:
      ok = MeasureDvdAudio(path, r, &pts_start_, &pts_end_);
      break;
    case kInfoAvi:
      ok = MeasureAvi(path, r);
      if (ok) ReadRiffInfo(path, RiffInfoKind::kAvi, &tags_, &markers_);
      break;
    case kInfoQuickTime: {
      // The first sound track; the kind shown is 250 + the file's brand.
      CMovFile movie;
      if (AudioErrorCode error = movie.Open(path, 0)) return ReportInfoError(error);
      const int index = movie.FirstSoundTrack();
      if (index < 0) return ReportInfoError(kAudioFileFormat);
      const MovTrack& track = movie.track(index);
      FillFromWaveFormat(track.format, ClampToInt64(track.dataSize), r);
      r.Samples = ClampToInt64(track.totalSamples);
      r.Size = ClampToInt64(track.dataSize);
      for (int i = 0; i < movie.track_count(); ++i)
        if (movie.track(i).trackKind == kMovKindVideo) type_multimedia_ = 2;
      const int brand = movie.brand_kind();
      movie.Close();
      movie.ReadMovieTags(path, &tags_);
      type_extension_ = 250 + brand;
      ok = true;
      break;
    }
    default:
      ok = false;
      break;
  }
  *measured = ok;
  return S_OK;
}

HRESULT CAudioFileInformation3::GetAudioInformation(BSTR FileName, VARIANT_BOOL* Result) {
  if (Result) *Result = 0;
  Reset();
  const std::string path = PathOf(FileName);
  const int kind = ChooseInfoFileType(path, false, false);
  type_multimedia_ = 1;
  bool measured = false;
  HRESULT hr = Examine(path, kind, &measured);
  if (FAILED(hr) || !measured) return hr;
  AudioInfoRecord& r = rec();
  r.FormatString = BuildFormatText(r, false);
  if (r.SampleRate != 0) r.Duration = static_cast<double>(r.Samples) * 1000.0 / r.SampleRate;
  if (kind != kInfoQuickTime) type_extension_ = kind;
  if (Result) *Result = 1;
  return S_OK;
}

bool CAudioFileInformation3::WriteTags(const std::string& path, int kind) {
  switch (kind) {
    case kInfoWave: return WriteRiffInfo(path, RiffInfoKind::kWave, tags_, markers_);
    case kInfoMp3:
    case kInfoMpeg:
    case kInfoMusepack: return WriteId3Tags(path, tag_version_, tags_);
    case kInfoOgg: return COggVorbisInfo::WriteTags(path, tags_);
    case kInfoAvi: return WriteRiffInfo(path, RiffInfoKind::kAvi, tags_, markers_);
    case kInfoFlac: return CFlacInfo::WriteTags(path, tags_);
    default: return false;
  }
}

HRESULT CAudioFileInformation3::SetAudioInformation(BSTR FileName, VARIANT_BOOL* Result) {
  if (Result) *Result = 0;
  const std::string path = PathOf(FileName);
  const int kind = ChooseInfoFileType(path, false, true);
  const bool writable_kind = kind == kInfoWave || kind == kInfoMp3 || kind == kInfoMpeg ||
                             kind == kInfoMusepack || kind == kInfoOgg || kind == kInfoAvi ||
                             kind == kInfoFlac;
  if (!writable_kind) return S_OK;
  if (platform::IsReadOnly(path)) platform::SetReadOnly(path, false);
  if (WriteTags(path, kind) && Result) *Result = 1;
  return S_OK;
}

HRESULT CAudioFileInformation3::get_mp3TagInfoVersion(SHORT* value) {
  if (!value) return E_POINTER;
  *value = tag_version_;
  return S_OK;
}

HRESULT CAudioFileInformation3::put_mp3TagInfoVersion(SHORT value) {
  tag_version_ = value < 1 ? SHORT{1} : (value > 2 ? SHORT{2} : value);
  return S_OK;
}

HRESULT CAudioFileInformation3::get_mp3FastAnalysis(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  *value = fast_analysis_;
  return S_OK;
}

HRESULT CAudioFileInformation3::put_mp3FastAnalysis(VARIANT_BOOL value) {
  fast_analysis_ = value;
  return S_OK;
}

// No Windows Media runtime exists here: the component is never held, so the
// property reads 0 and ".wma" files count as raw files.
HRESULT CAudioFileInformation3::get_wmaFormatEnabled(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  *value = 0;
  return S_OK;
}

HRESULT CAudioFileInformation3::put_wmaFormatEnabled(VARIANT_BOOL value) {
  if (value == VARIANT_TRUE) platform::WindowsMediaRuntimeAvailable();
  return S_OK;
}

HRESULT CAudioFileInformation3::GetText(const std::u16string& field, BSTR* value) {
  if (!value) return E_POINTER;
  *value = SysAllocStringLen(field.data(), static_cast<UINT>(field.size()));
  return *value ? S_OK : E_OUTOFMEMORY;
}

void CAudioFileInformation3::PutText(std::u16string& field, BSTR value) {
  if (value) field.assign(value, SysStringLen(value));
}

#define V3_TAG_TEXT(Name)                                                                    \
  HRESULT CAudioFileInformation3::get_##Name(BSTR* value) { return GetText(tags_.Name, value); } \
  HRESULT CAudioFileInformation3::put_##Name(BSTR value) {                                   \
    PutText(tags_.Name, value);                                                              \
    return S_OK;                                                                             \
  }
V3_TAG_TEXT(Album)
V3_TAG_TEXT(Artist)
V3_TAG_TEXT(Comments)
V3_TAG_TEXT(Copyright)
V3_TAG_TEXT(Title)
V3_TAG_TEXT(URL)
V3_TAG_TEXT(EncodedBy)
V3_TAG_TEXT(Composer)
V3_TAG_TEXT(Genre)
V3_TAG_TEXT(OriginalArtist)
#undef V3_TAG_TEXT

HRESULT CAudioFileInformation3::get_Year(LONG* value) {
  if (!value) return E_POINTER;
  *value = tags_.Year;
  return S_OK;
}

HRESULT CAudioFileInformation3::put_Year(LONG value) {
  tags_.Year = value;
  return S_OK;
}

HRESULT CAudioFileInformation3::get_Track(LONG* value) {
  if (!value) return E_POINTER;
  *value = tags_.Track;
  return S_OK;
}

HRESULT CAudioFileInformation3::put_Track(LONG value) {
  if (value != 0) tags_.Track = value;
  return S_OK;
}

namespace {
std::optional<std::u16string> OptionalText(BSTR value) {
  if (!value) return std::nullopt;
  return std::u16string(value, SysStringLen(value));
}
}  // namespace

HRESULT CAudioFileInformation3::InsertMarker(LONG Position, LONG Length, BSTR Label, BSTR Note) {
  markers_.InsertMarker(Position, Length, OptionalText(Label),
                        Note ? OptionalText(Note) : std::optional<std::u16string>(u""));
  return S_OK;
}

HRESULT CAudioFileInformation3::DeleteMarker() {
  markers_.DeleteCurrentMarker();
  return S_OK;
}

HRESULT CAudioFileInformation3::get_MarkerCount(LONG* value) {
  if (!value) return E_POINTER;
  *value = markers_.count();
  return S_OK;
}

HRESULT CAudioFileInformation3::get_MarkerNum(LONG* value) {
  if (!value) return E_POINTER;
  *value = markers_.current_number();
  return S_OK;
}

HRESULT CAudioFileInformation3::put_MarkerNum(LONG value) {
  markers_.SelectMarker(value);
  return S_OK;
}

HRESULT CAudioFileInformation3::get_MarkerPosition(LONG* value) {
  if (!value) return E_POINTER;
  *value = markers_.position();
  return S_OK;
}

HRESULT CAudioFileInformation3::put_MarkerPosition(LONG value) {
  markers_.set_position(value);
  return S_OK;
}

HRESULT CAudioFileInformation3::get_MarkerLength(LONG* value) {
  if (!value) return E_POINTER;
  *value = markers_.length();
  return S_OK;
}

HRESULT CAudioFileInformation3::put_MarkerLength(LONG value) {
  markers_.set_length(value);
  return S_OK;
}

HRESULT CAudioFileInformation3::get_MarkerLabel(BSTR* value) { return GetText(markers_.label(), value); }

HRESULT CAudioFileInformation3::put_MarkerLabel(BSTR value) {
  markers_.set_label(OptionalText(value));
  return S_OK;
}

HRESULT CAudioFileInformation3::get_MarkerNote(BSTR* value) { return GetText(markers_.note(), value); }

HRESULT CAudioFileInformation3::put_MarkerNote(BSTR value) {
  markers_.set_note(OptionalText(value));
  return S_OK;
}

// Names are compared exactly; an unknown name leaves the result untouched.
HRESULT CAudioFileInformation3::SetAddParam(BSTR ParamName, VARIANT ParamValue) {
  if (platform::WideToUtf8(ParamName) != "Marker_Text" || markers_.empty()) return S_OK;
  // A value of another type is taken as its text; one without text is ignored.
  VARIANT text;
  VariantInit(&text);
  if (SUCCEEDED(VariantChangeType(&text, &ParamValue, 0, VT_BSTR)) && text.vt == VT_BSTR) {
    markers_.set_text(text.bstrVal ? std::u16string(text.bstrVal, SysStringLen(text.bstrVal))
                                   : std::u16string());
  }
  VariantClear(&text);
  return S_OK;
}

HRESULT CAudioFileInformation3::GetAddParam(BSTR ParamName, VARIANT* ParamValue) {
  if (!ParamValue) return E_POINTER;
  const std::string name = platform::WideToUtf8(ParamName);
  auto set_i4 = [ParamValue](std::int32_t v) {
    VariantClear(ParamValue);
    ParamValue->vt = VT_I4;
    ParamValue->lVal = v;
  };
  auto set_i8 = [ParamValue](std::int64_t v) {
    VariantClear(ParamValue);
    ParamValue->vt = VT_I8;
    ParamValue->llVal = v;
  };
  if (name == "Marker_Text") {
    std::u16string text = markers_.text();
    VariantClear(ParamValue);
    ParamValue->vt = VT_BSTR;
    ParamValue->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  } else if (name == "TypeExtension") {
    set_i4(type_extension_);
  } else if (name == "TypeMultimedia") {
    set_i4(type_multimedia_);
  } else if (name == "PTS_start") {
    set_i8(pts_start_);
  } else if (name == "PTS_end") {
    set_i8(pts_end_);
  }
  return S_OK;
}

}  // namespace velmora3
