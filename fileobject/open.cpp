// OpenFile: the file kind from the extension and the content probes, the
// open-by-kind rows, and the fills that describe the opened stream.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "containers/container_access.h"
#include "fileobject/audio_file3_object.h"
#include "fileobject/error_table.h"
#include "information/decoded_shape.h"
#include "information/format_text.h"
#include "information/qcelp_figures.h"
#include "information/stream_figures.h"
#include "platform/audio_array.h"
#include "platform/codepage.h"
#include "platform/com_ptr.h"
#include "platform/file.h"
#include "platform/variant.h"
#include "streams/aac_info.h"
#include "streams/ac3_info.h"
#include "streams/amr_info.h"
#include "streams/dts_info.h"
#include "streams/frame_header.h"
#include "streams/mpeg_info.h"
#include "streams/mpeg_plus_info.h"
#include "streams/ogg_opus_info.h"
#include "streams/ogg_vorbis_info.h"
#include "streams/wavpack_info.h"
#include "support/checked.h"
#include "support/numeric_clamps.h"

namespace velmora3 {
namespace {

// (2 x rate x channels / 125) / bit rate: how much smaller than 16-bit PCM the
// stream is; 0 when the bit rate is 0.
double CompressionOf(double rate, double channels, double kbps) {
  return kbps != 0 ? (2.0 * rate * channels / 125.0) / kbps : 0.0;
}

}  // namespace

// Access mode of every open for reading: FileReadMode 2 opens for reading and
// writing; any other value reads only, so an open never creates or truncates.
static int ReadAccess(LONG read_mode) { return read_mode == kOpenReadWrite ? kOpenReadWrite : kOpenRead; }

HRESULT CAudioFile3::OpenFile(BSTR FileName) {
  if (status_ != kStatusClosed) CloseFile();
  file_name_.assign(FileName ? FileName : u"", FileName ? SysStringLen(FileName) : 0);
  path_ = platform::WideToUtf8(file_name_);
  // The probes, the analysis and the carrier read the file through one open.
  platform::SharedReadScope reads(path_);
  const int kind = ChooseFileKind(path_, static_cast<bool>(wma_));
  if (kind == kFileUnsupported) return ReportAudioError(kAudioFormatUnsupported);
  if (kind < 1) return ReportAudioError(kAudioFileFormat, platform::ReadFailureReason(path_));
  format_ = WaveFormat{};
  stream_kind_ = 1;
  carrier_ = &raw_carrier_;
  ogg_seek_ = OggSeek::kNone;
  wma_status_ = S_OK;
  if (int error = OpenByKind(kind))
    return FAILED(wma_status_) ? wma_status_ : ReportAudioError(error, platform::ReadFailureReason(path_));
  CompleteDescription(kind);
  return S_OK;
}

namespace {

// What a row does once its opener succeeded.
enum class Fill {
  kByOpener,          // the opener described the stream itself
  kFromFormatBytes,   // from the stored format; Samples holds data bytes
  kFromFormatFrames,  // from the stored format; Samples holds frames
};

}  // namespace

// One open row: the file kind, its opener, the carrier that holds the file
// once opened, the fill that describes it, and the prefix of its format text.
struct CAudioFile3::OpenRow {
  int kind;
  int (CAudioFile3::*open)(int kind);
  ContainerKind carrier;
  Fill fill;
  const char16_t* prefix;
};

const CAudioFile3::OpenRow& CAudioFile3::OpenRowOf(int kind) {
  using F = CAudioFile3;
  static constexpr OpenRow kRows[] = {
      {kFileWave, &F::OpenWave, kCarrierRiff, Fill::kFromFormatBytes, u""},
      {kFileMp3, &F::OpenMpeg, kCarrierRaw, Fill::kByOpener, u""},
      {kFileMpeg, &F::OpenMpeg, kCarrierRaw, Fill::kByOpener, u""},
      {kFileOgg, &F::OpenOgg, kCarrierRaw, Fill::kByOpener, u""},
      {kFileVox, &F::OpenHeaderless, kCarrierRaw, Fill::kByOpener, u""},
      {kFileG721, &F::OpenHeaderless, kCarrierRaw, Fill::kByOpener, u""},
      {kFileG723, &F::OpenHeaderless, kCarrierRaw, Fill::kByOpener, u""},
      {kFileG726, &F::OpenHeaderless, kCarrierRaw, Fill::kByOpener, u""},
      {kFileG7231, &F::OpenHeaderless, kCarrierRaw, Fill::kByOpener, u""},
      {kFileG729, &F::OpenHeaderless, kCarrierRaw, Fill::kByOpener, u""},
      {kFileSpeex, &F::OpenSpeex, kCarrierRaw, Fill::kByOpener, u""},
      {kFileMpc, &F::OpenMusepack, kCarrierRaw, Fill::kByOpener, u""},
      {kFileAc3, &F::OpenAc3, kCarrierRaw, Fill::kByOpener, u""},
      {kFileDts, &F::OpenDts, kCarrierRaw, Fill::kByOpener, u""},
      {kFileAvi, &F::OpenAvi, kCarrierAvi, Fill::kFromFormatBytes, u"AVI: "},
      {kFileRaw, &F::OpenRaw, kCarrierRaw, Fill::kByOpener, u"RAW: "},
      {kFileAiff, &F::OpenAiff, kCarrierAiff, Fill::kFromFormatBytes, u"AIFC: "},
      {kFileAu, &F::OpenAiff, kCarrierAiff, Fill::kFromFormatBytes, u"AU: "},
      {kFileMov, &F::OpenMov, kCarrierMov, Fill::kFromFormatFrames, u"MOV: "},
      {kFile3gp, &F::OpenMov, kCarrierMov, Fill::kFromFormatFrames, u""},
      {kFile3g2, &F::OpenMov, kCarrierMov, Fill::kFromFormatFrames, u""},
      {kFileMp4, &F::OpenMov, kCarrierMov, Fill::kFromFormatFrames, u""},
      {kFileM4a, &F::OpenMov, kCarrierMov, Fill::kFromFormatFrames, u""},
      {kFileAac, &F::OpenAac, kCarrierRaw, Fill::kByOpener, u""},
      {kFileAmr, &F::OpenAmr, kCarrierRaw, Fill::kByOpener, u""},
      {kFileWma, &F::OpenWma, kCarrierWma, Fill::kByOpener, u"WMA: "},
      {kFileQcelp, &F::OpenQcelp, kCarrierQcelp, Fill::kByOpener, u""},
      {kFileFlac, &F::OpenFlac, kCarrierFlac, Fill::kByOpener, u""},
      {kFileAob, &F::OpenAob, kCarrierAob, Fill::kFromFormatBytes, u""},
      {kFileOpus, &F::OpenOpus, kCarrierRaw, Fill::kByOpener, u""},
      {kFileWavPack, &F::OpenWavPack, kCarrierRaw, Fill::kByOpener, u""},
  };
  // Kinds without a row (".tmp", ".lpcm") open nothing.
  static constexpr OpenRow kNoRow = {0, &F::OpenNothing, kCarrierRaw, Fill::kByOpener, u""};
  for (const OpenRow& row : kRows)
    if (row.kind == kind) return row;
  return kNoRow;
}

Carrier* CAudioFile3::CarrierOf(ContainerKind kind) {
  Carrier* const carriers[] = {&raw_carrier_,   &riff_carrier_, &aiff_carrier_, &avi_carrier_, &tmp_carrier_,
                               &qcelp_carrier_, &flac_carrier_, &aob_carrier_,  &mov_carrier_, &wma_carrier_,
                               &wavpack_carrier_};
  for (Carrier* carrier : carriers)
    if (carrier->kind() == kind) return carrier;
  return &raw_carrier_;
}

int CAudioFile3::OpenByKind(int kind) {
  const OpenRow& row = OpenRowOf(kind);
  stated_frames_ = -1;
  Carrier* const before = carrier_;
  const int result = (this->*row.open)(kind);
  if (result == kOpenedNothing) return kAudioOk;
  if (result != kAudioOk) return result;
  // An opener may choose another carrier than its row's (WavPack read with
  // its correction file).
  if (carrier_ == before) carrier_ = CarrierOf(row.carrier);
  if (row.fill != Fill::kByOpener) DescribeFromStoredFormat(row.fill == Fill::kFromFormatBytes);
  return kAudioOk;
}

int CAudioFile3::OpenPlain() {
  return raw_.Open(path_, ReadAccess(read_mode_), share_mode_) ? kAudioOk : kAudioFileAccess;
}

// Windows Media through the WMA component: it hands out PCM, so the stored
// format is the PCM it delivers and positions are bytes of that PCM. A
// failure status of the component is returned unchanged (wma_status_).
int CAudioFile3::OpenWma(int) {
  if (!wma_) return kAudioFormatUnsupported;
  BSTR name = SysAllocStringLen(file_name_.data(), static_cast<UINT>(file_name_.size()));
  wma_status_ = wma_->OpenRead(name);
  SysFreeString(name);
  if (FAILED(wma_status_)) return kAudioFileFormat;
  AudioInfoRecord& r = rec();
  if (!wma_carrier_.Describe(&r)) return kAudioFileFormat;
  r.MaxBitrate = r.AverageBitrate = r.Bitrate;
  r.Size = wma_carrier_.Size();
  r.Samples = wma_carrier_.Figure(&IAudioInfo::get_Samples);
  const LONG rate = r.SampleRate, channels = r.Channels, bits = r.SampleSize;
  const auto mask = r.ChannelsMask;
  if (rate <= 0 || channels <= 0 || bits <= 0) return kAudioFileFormat;
  // Tag 1 for one or two channels of at most 16 bits, the extensible form otherwise.
  const bool extensible = channels >= 3 || bits > 16;
  format_ = WaveFormat::Pcm(static_cast<std::uint32_t>(rate), static_cast<std::uint16_t>(channels),
                            static_cast<std::uint16_t>(bits), extensible ? static_cast<std::uint32_t>(mask) : 0);
  stream_kind_ = kKindWma;
  output_kind_ = kKindWma;
  return kAudioOk;
}

// Kinds the table never produces, ".tmp", ".lpcm" and ".aob" files that are
// no DVD-Audio LPCM stream: nothing is opened and the description stays zero.
int CAudioFile3::OpenNothing(int) { return kOpenedNothing; }

int CAudioFile3::OpenSpeex(int) { return OpenPlain(); }

// A DVD-Audio LPCM stream is read through its packs: the audio bytes as they
// are stored, described by the first pack's private header.
int CAudioFile3::OpenAob(int kind) {
  CAOBInfo info;
  // A DVD-Video LPCM stream (a shorter private header) is no such stream.
  if (!info.Analyze(path_) || info.format_tag() == 0 || info.private_length() < 8 ||
      !aob_.Open(path_, ReadAccess(read_mode_), share_mode_)) {
    aob_.Close();
    return OpenNothing(kind);
  }
  const auto channels = static_cast<std::uint16_t>(info.channels());
  const auto bits = static_cast<std::uint16_t>(info.bits_per_sample());
  // Mono and stereo 16-bit audio as plain PCM, other layouts with their mask.
  const std::uint32_t mask = channels > 2 || bits > 16 ? info.channel_mask() : 0;
  format_ = WaveFormat::Pcm(info.samples_per_sec(), channels, bits, mask);
  rec().Samples = aob_.data_size();
  return kAudioOk;
}

int CAudioFile3::OpenWave(int) {
  if (!riff_.Open(path_, ReadAccess(read_mode_), share_mode_)) return kAudioFileFormat;
  format_ = riff_.format();
  rec().Samples = riff_.data_size();
  stated_frames_ = riff_.frame_count();
  return kAudioOk;
}

int CAudioFile3::OpenAiff(int) {
  if (!aiff_.Open(path_, ReadAccess(read_mode_), share_mode_)) return kAudioFileFormat;
  format_ = aiff_.format();
  rec().Samples = aiff_.data_size();
  return kAudioOk;
}

// The first audio stream of an AVI file; its stored bytes stand for the
// stream's length (the stream header counts samples or frames, not bytes).
int CAudioFile3::OpenAvi(int) {
  if (!avi_.Open(path_, ReadAccess(read_mode_), share_mode_)) return kAudioFileFormat;
  format_ = avi_.format();
  rec().Samples = avi_.data_size();
  stated_frames_ = avi_.frame_count();
  return kAudioOk;
}

// The first sound track of a QuickTime-family file. Samples is the track's
// frame count at the format's rate, taken as it is by the fill.
int CAudioFile3::OpenMov(int) {
  if (AudioErrorCode error = mov_.Open(path_, share_mode_)) return error;
  const int index = mov_.FirstSoundTrack();
  if (index < 0) {
    mov_.Close();
    return kAudioFileFormat;
  }
  const MovTrack& track = mov_.track(index);
  if (track.first() && track.first()->format == MovType("drms")) {
    mov_.Close();
    return kAudioContentProtected;
  }
  mov_carrier_.set_track(index);
  // A track whose shape only its decoder knows takes what it decodes to.
  if (track.shapeFromDecoder) {
    IConversionEngine* engine = Engine();
    if (!engine) {
      mov_.Close();
      return kAudioControlNotInstalled;
    }
    ProbeMovieTrackShape(mov_, index, engine);
  }
  format_ = track.format;
  if (format_.extra.size() > kWaveFormatMaxExtra) format_.extra.resize(kWaveFormatMaxExtra);
  // The frames the edit list (and Opus' pre-skip) leave out in front are
  // dropped after decoding and never counted.
  pipeline_.set_lead_frames(SaturatingAdd(track.skipSamples, track.decoderDelay));
  rec().Samples = ClampToInt64(track.playSamples);
  // Every track hands out what it plays and no more: a lossy track's last
  // packet decodes whole (its padding, or all of it when it starts past the
  // edit's end), and after a seek an ALS decoder decodes a short last frame
  // whole.
  pipeline_.set_play_limit(track.playSamples);
  pipeline_.set_end_pad(mov_carrier_.EndPadFrames());
  return kAudioOk;
}

int CAudioFile3::OpenFlac(int) {
  if (!flac_.Open(path_, ReadAccess(read_mode_), share_mode_)) return kAudioFileFormat;
  AudioInfoRecord& r = rec();
  r.SampleRate = flac_.sample_rate();
  r.Channels = flac_.channels();
  r.SampleSize = flac_.bits_per_sample();
  r.BlockAlign = 1;
  r.Bitrate = r.MaxBitrate = r.AverageBitrate =
      static_cast<double>(r.SampleRate) * r.SampleSize * r.Channels / 1000;
  r.Samples = flac_.total_samples();
  r.FormatTag = kWaveTagFlac;
  format_ = flac_.Format();
  output_kind_ = kKindFlac;
  return kAudioOk;
}

int CAudioFile3::OpenQcelp(int) {
  if (!qcelp_.Open(path_, ReadAccess(read_mode_), share_mode_)) return kAudioFileFormat;
  format_ = qcelp_.format();
  DescribeQcelp(qcelp_, rec());
  output_kind_ = kKindQcelp;
  return kAudioOk;
}

void CAudioFile3::DescribeFromStoredFormat(bool samples_in_bytes) {
  AudioInfoRecord& r = rec();
  const std::uint32_t avg = format_.avgBytesPerSec;
  r.SampleRate = static_cast<std::int32_t>(format_.samplesPerSec);
  r.Channels = format_.channels;
  r.Bitrate = r.AverageBitrate = r.MaxBitrate = avg / 125.0;
  r.FormatTag = format_.tag;
  r.BlockAlign = format_.blockAlign;
  // PCM and IEEE float samples are as wide as stored.
  const bool linear = format_.tag == kWaveTagPcm || format_.tag == kWaveTagExtensible ||
                      (format_.tag == kWaveTagFloat && (format_.bitsPerSample == 32 || format_.bitsPerSample == 64));
  if (linear) {
    r.SampleSize = format_.bitsPerSample;
    r.CompressRate = 1.0;
    if (format_.tag == kWaveTagExtensible)
      r.ChannelsMask = NormalizeChannelMask(r.Channels, format_.ChannelMask());
  } else if (format_.tag == kWaveTagAac) {
    // Masks by channel count 1 to 8; none for other counts.
    constexpr std::uint32_t kAacMasks[] = {0x3, 0x3, 0x7, 0x107, 0x37, 0x3F, 0, 0};
    r.SampleSize = 16;
    r.ChannelsMask = r.Channels >= 1 && r.Channels <= 8 ? kAacMasks[r.Channels - 1] : 0;
  } else if ((format_.tag == kWaveTagFlac || format_.tag == kWaveTagQtCodec) && format_.bitsPerSample >= 8 &&
             format_.bitsPerSample <= 32) {
    // FLAC and the movie codecs whose configuration states a sample size
    // (ALAC's cookie): the stream's own, as a FLAC file reports it.
    r.SampleSize = format_.bitsPerSample;
    if (avg != 0) r.CompressRate = 1.0 * r.SampleRate * r.Channels * r.SampleSize / 8 / avg;
  } else {
    r.SampleSize = 16;
    if (avg != 0) r.CompressRate = 2.0 * r.SampleRate * r.Channels / avg;
  }
  SelectStoredFormat();
  if (samples_in_bytes && stated_frames_ >= 0) {
    // The container counts the frames (a "fact" chunk, whole ADPCM blocks, a
    // stream of frames); the bytes per second are an estimate, or 0.
    const std::int64_t bytes = r.Samples;
    r.Samples = stated_frames_;
    if (avg == 0 && r.Samples > 0 && r.SampleRate > 0)
      r.Bitrate = r.AverageBitrate = r.MaxBitrate =
          static_cast<double>(bytes) * 8.0 * r.SampleRate / static_cast<double>(r.Samples) / 1000.0;
  } else if (samples_in_bytes) {
    // Samples holds the data size in bytes here.
    if (!linear && avg != 0)
      r.Samples = ClampToInt64(static_cast<__int128>(r.Samples) * (2 * __int128{r.SampleRate} * r.Channels) / avg);
    std::int64_t frame_bytes = std::int64_t{r.Channels} * r.SampleSize / 8;
    if (frame_bytes != 0) r.Samples /= frame_bytes;
  }
  switch (format_.tag) {
    case kWaveTagMpeg: output_kind_ = kKindMp2; break;
    case kWaveTagMpegLayer3: output_kind_ = kKindMp3; break;
    case kWaveTagPcm:
    case kWaveTagExtensible: output_kind_ = kKindPcm; break;
    case kWaveTagAac: output_kind_ = kKindAac; break;
    default: output_kind_ = kKindDsp; break;
  }
}

// Makes the opened format the engine's output format through an IAudioFormat
// object; without one the selection is skipped.
void CAudioFile3::SelectStoredFormat() {
  SelectOnEngine([stored = format_](IConversionEngine* engine) {
    ComPtr<IAudioFormat> f;
    if (FAILED(CoCreateInstance(CLSID_AudioFormat, nullptr, CLSCTX_ALL, IID_IAudioFormat, f.OutVoid())) || !f)
      return;
    f->put_AvgBytesPerSec(static_cast<LONG>(stored.avgBytesPerSec));
    f->put_ExtraDataSize(static_cast<LONG>(stored.extra.size()));
    f->put_BlockAlign(stored.blockAlign);
    f->put_FormatTag(stored.tag);
    f->put_SampleSize(stored.bitsPerSample);
    f->put_Channels(stored.channels);
    f->put_SampleRate(static_cast<LONG>(stored.samplesPerSec));
    SafeArrayPtr extra(NewByteArray(stored.extra));
    if (extra) f->put_ExtraData(extra.InOut());
    engine->SetFormatAudio(f.get());
  });
}

namespace {

// The start of a layer-III information frame ("Xing"/"Info") that ends right
// where the analyser's first frame begins, or `first`. Encoders such as
// FFmpeg's give that frame another channel mode than the audio frames, so the
// analyser's vote passes over it; the stream must still begin with it, since
// it carries the encoder delay and padding the decoder trims (gapless
// playback).
std::int64_t InformationFrameBefore(const std::string& path, std::int64_t first) {
  if (first < 4) return first;
  const std::int64_t from = std::max<std::int64_t>(0, first - 4096);
  std::vector<std::uint8_t> window(static_cast<std::size_t>(first - from));
  platform::File f;
  if (!f.Open(path, platform::kAccessRead, platform::kShareDenyNone) || f.Seek(from) != from ||
      f.Read(window.data(), static_cast<std::int64_t>(window.size())) != static_cast<std::int64_t>(window.size()))
    return first;
  for (std::size_t p = 0; p + 4 <= window.size(); ++p) {
    if (window[p] != 0xFF) continue;
    const auto h = CMpegInfo::CFrameHeader::FromBytes(&window[p]);
    if (!h.IsValid() || h.Layer() != 3 || static_cast<std::size_t>(h.FrameLength()) != window.size() - p)
      continue;
    const bool mono = h.ChannelMode() == 3;
    const std::size_t side = h.Version() == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const std::size_t at = p + 4 + side + (h.Protected() ? 2 : 0);
    if (at + 4 > window.size()) continue;
    if (!std::memcmp(&window[at], "Xing", 4) || !std::memcmp(&window[at], "Info", 4))
      return from + static_cast<std::int64_t>(p);
  }
  return first;
}

}  // namespace

int CAudioFile3::OpenMpeg(int) {
  CMpegInfo mpeg;
  if (!mpeg.Analyze(path_, mpeg_mode_)) return kAudioFileFormat;
  if (int error = OpenPlain()) return error;
  raw_.set_data_offset(mpeg.layer() == 3 ? InformationFrameBefore(path_, mpeg.first_frame_offset())
                                         : mpeg.first_frame_offset());
  raw_.Seek(0, kSeekData);
  AudioInfoRecord& r = rec();
  format_ = mpeg.Format();
  r.SampleRate = mpeg.sample_rate();
  // The analyser's channel code counts joint stereo as 3.
  r.Channels = std::min(mpeg.channels(), 2);
  r.Bitrate = mpeg.min_bitrate();
  r.MaxBitrate = mpeg.max_bitrate();
  r.AverageBitrate = mpeg.avg_bitrate();
  r.SampleSize = 16;
  r.BlockAlign = 1;
  r.FormatTag = format_.tag;
  r.CompressRate = (2.0 * r.SampleRate * r.Channels / 125.0) / (r.AverageBitrate + 0.5);
  // Frames times the samples of one frame of this layer and version.
  r.Samples = mpeg.SampleCount();
  const LONG rate = r.SampleRate, kbps = mpeg.min_bitrate(), channels = r.Channels;
  if (mpeg.layer() == 3) {
    SelectOnEngine([=](IConversionEngine* engine) { engine->SetFormatMP3(rate, kbps, channels); });
    output_kind_ = kKindMp3;
  } else {
    SelectOnEngine([=](IConversionEngine* engine) { engine->SetFormatMP2(rate, kbps, channels); });
    output_kind_ = kKindMp2;
  }
  return kAudioOk;
}

int CAudioFile3::OpenOgg(int) {
  COggVorbisInfo ogg;
  if (!ogg.Open(path_, nullptr)) return kAudioFileFormat;
  if (int error = OpenPlain()) return error;
  AudioInfoRecord& r = rec();
  r.SampleRate = ogg.sample_rate();
  r.Channels = ogg.channels();
  r.Bitrate = r.MaxBitrate = r.AverageBitrate = ogg.bit_rate();
  r.SampleSize = 16;
  r.BlockAlign = 1;
  r.CompressRate = CompressionOf(r.SampleRate, r.Channels, r.Bitrate);
  // The whole count: a 32-bit figure would wrap for streams past 2^31 samples.
  r.Samples = ogg.total_samples();
  r.FormatTag = kWaveTagOggVorbis;
  format_ = ogg.Format();
  SelectOnEngine([rate = r.SampleRate, channels = r.Channels, kbps = ogg.bit_rate()](IConversionEngine* engine) {
    engine->SetFormatOggVorbis(rate, channels, kbps, 0, 0, -1);
  });
  output_kind_ = kKindOggVorbis;
  vorbis_ = ogg;
  ogg_seek_ = OggSeek::kVorbis;
  ogg_frame_ = 0;
  return kAudioOk;
}

// Ogg Opus, read as its raw pages; figures at Opus's 48 kHz, the length with
// the pre-skip and the end trimmed.
int CAudioFile3::OpenOpus(int) {
  COggOpusInfo opus;
  if (!opus.Open(path_)) return kAudioFileFormat;
  if (int error = OpenPlain()) return error;
  DescribeOpus(opus, rec());
  format_ = opus.Format();
  output_kind_ = kKindOpus;
  opus_ = opus;
  ogg_seek_ = OggSeek::kOpus;
  ogg_frame_ = 0;
  return kAudioOk;
}

// WavPack, read as its raw blocks and decoded by the engine; a hybrid file
// with its correction file beside it as the lossless PCM the two give.
int CAudioFile3::OpenWavPack(int) {
  CWavPackInfo wv;
  if (!wv.Open(path_)) return kAudioFileFormat;
  if (wv.is_hybrid() &&
      wavpack_.Open(path_, WavPackCorrectionName(path_), ReadAccess(read_mode_), share_mode_)) {
    DescribeWavPack(wv, wavpack_.correction_size(), rec());
    format_ = wavpack_.format();
    output_kind_ = kKindDsp;
    carrier_ = &wavpack_carrier_;
    return kAudioOk;
  }
  if (int error = OpenPlain()) return error;
  DescribeWavPack(wv, 0, rec());
  format_ = wv.Format();
  output_kind_ = kKindDsp;
  return kAudioOk;
}

int CAudioFile3::OpenAc3(int) {
  CAc3Info ac3;
  if (!ac3.Analyze(path_)) return kAudioFileFormat;
  if (int error = OpenPlain()) return error;
  AudioInfoRecord& r = rec();
  r.SampleRate = ac3.sample_rate();
  r.Channels = ac3.channels();
  r.ChannelsMask = ac3.channel_mask();
  r.Bitrate = ac3.min_bitrate();
  r.MaxBitrate = ac3.max_bitrate();
  r.AverageBitrate = 0;
  r.SampleSize = 16;
  r.BlockAlign = 1;
  r.CompressRate = CompressionOf(r.SampleRate, r.Channels, r.Bitrate);
  r.FormatTag = kWaveTagAc3;
  // The analyser reads only the first few frames; the stream's length follows
  // from its size and bit rate (frames read x 1536 would give a fraction of it).
  std::int64_t estimated = ac3.EstimatedSampleCount();
  r.Samples = estimated > 0 ? estimated
                            : ClampToInt64(ac3.frame_count() * std::uint64_t{CAc3Info::kSamplesPerFrame});
  format_ = ac3.Format();
  SelectOnEngine([rate = r.SampleRate, kbps = ac3.min_bitrate(), channels = r.Channels,
                  channel_mask = static_cast<LONG>(r.ChannelsMask)](IConversionEngine* engine) {
    engine->SetFormatAC3(rate, kbps, channels, channel_mask);
    VARIANT mask;
    VariantInit(&mask);
    mask.vt = VT_I4;
    mask.lVal = channel_mask;
    BSTR name = SysAllocString(u"Ac3ChannelsMask");
    engine->SetParam(name, mask);
    SysFreeString(name);
  });
  output_kind_ = kKindAc3;
  raw_.set_block_align(r.BlockAlign);
  return kAudioOk;
}

int CAudioFile3::OpenDts(int) {
  CDtsInfo dts;
  if (!dts.Analyze(path_)) return kAudioFileFormat;
  if (int error = OpenPlain()) return error;
  raw_.set_data_offset(dts.bytes_before_first_frame());
  raw_.set_block_align(static_cast<std::int32_t>(dts.first_frame_length()));
  raw_.Seek(0, kSeekData);
  // The stream's own figures from its first frame header. Fixed figures
  // (44100 Hz, 6 channels, 2000000 samples) would misdescribe every other
  // stream and make the reading engine ask for the wrong amount of data; they
  // stay only where the header leaves a figure open.
  AudioInfoRecord& r = rec();
  const std::int32_t rate = dts.sample_rate() > 0 ? dts.sample_rate() : 44100;
  const std::int32_t channels = dts.channels() > 0 ? dts.channels() : 6;
  double kbps = dts.bit_rate() > 0 ? dts.bit_rate() / 1000.0 : 0;
  if (kbps <= 0 && dts.samples_per_frame() > 0 && dts.first_frame_length() > 0)
    kbps = dts.first_frame_length() * 8.0 * rate / dts.samples_per_frame() / 1000.0;
  if (kbps <= 0) kbps = 128;
  r.SampleRate = rate;
  r.Channels = channels;
  r.Bitrate = r.MaxBitrate = r.AverageBitrate = kbps;
  r.SampleSize = 16;
  r.BlockAlign = 1;
  r.CompressRate = CompressionOf(rate, channels, kbps);
  r.FormatTag = kWaveTagDts;
  r.Samples = dts.SampleCount() > 0 ? dts.SampleCount() : 0;
  r.ChannelsMask = dts.channel_mask() ? dts.channel_mask() : 0x3F;
  format_ = CDtsInfo::Format();
  format_.channels = static_cast<std::uint16_t>(channels);
  format_.samplesPerSec = static_cast<std::uint32_t>(rate);
  format_.avgBytesPerSec = static_cast<std::uint32_t>(kbps * 125.0 + 0.5);
  SelectOnEngine([](IConversionEngine* engine) { engine->SetFormatAC3(44100, 128, 2, 3); });
  output_kind_ = kKindDts;
  return kAudioOk;
}

int CAudioFile3::OpenMusepack(int) {
  CMpegPlusInfo mpc;
  if (!mpc.Analyze(path_)) return kAudioFileFormat;
  if (int error = OpenPlain()) return error;
  raw_.set_data_offset(mpc.header_offset());
  raw_.Seek(0, kSeekData);
  AudioInfoRecord& r = rec();
  r.Channels = 2;
  r.SampleRate = mpc.sample_rate();
  r.Bitrate = r.AverageBitrate = r.MaxBitrate = mpc.bit_rate();
  r.Samples = mpc.total_samples();
  r.SampleSize = 16;
  r.BlockAlign = CMpegPlusInfo::kBlockAlign;
  r.CompressRate = CompressionOf(r.SampleRate, r.Channels, r.Bitrate);
  r.FormatTag = kWaveTagMusepack;
  format_ = mpc.Format();
  output_kind_ = kKindMpc;
  return kAudioOk;
}

int CAudioFile3::OpenAac(int) {
  CAacInfo aac;
  if (!aac.Analyze(path_)) return kAudioFileFormat;
  // The decoder tells whether a low-rate stream carries an implicit extension.
  if (MayCarryImplicitExtension(aac) && !Engine()) return kAudioControlNotInstalled;
  if (int error = OpenPlain()) return error;
  // The stream's bytes start after the ID3v2 tags: a tag's bytes can hold
  // what looks like ADTS sync words.
  raw_.set_data_offset(aac.tag_length());
  raw_.Seek(0, kSeekData);
  AudioInfoRecord& r = rec();
  r.SampleRate = static_cast<std::int32_t>(aac.sample_rate());
  r.Channels = aac.channels();
  r.SampleSize = 16;
  r.BlockAlign = 1;
  r.FormatTag = kWaveTagAac;
  r.Samples = ClampToInt64(aac.SampleCount());
  r.Bitrate = r.AverageBitrate = r.MaxBitrate = aac.BitRateKbps();
  r.CompressRate = CompressionOf(r.SampleRate, r.Channels, r.Bitrate);
  r.ChannelsMask = aac.channel_mask();
  format_ = aac.Format();
  if (MayCarryImplicitExtension(aac)) DescribeImplicitExtension(aac);
  stream_kind_ = kKindAac;
  SelectOnEngine([kbps = r.Bitrate, channels = r.Channels, mask = r.ChannelsMask,
                  rate = r.SampleRate](IConversionEngine* engine) {
    ComPtr<IAudioFormatAAC> f;
    if (FAILED(CoCreateInstance(CLSID_AudioFormatAAC, nullptr, CLSCTX_ALL, IID_IAudioFormatAAC, f.OutVoid())) || !f)
      return;
    f->put_BandWidth(-1);
    f->put_Bitrate(static_cast<LONG>(kbps));
    f->put_Channels(channels);
    f->put_ChannelsMask(static_cast<LONG>(mask));
    f->put_LFE((mask & 0x8) ? VARIANT_TRUE : VARIANT_FALSE);
    f->put_Quality(100);
    f->put_SampleRate(rate);
    f->put_TNS(VARIANT_TRUE);
    f->put_Type(2);
    engine->SetFormatAAC(f.get());
  });
  output_kind_ = kKindAac;
  return kAudioOk;
}

// ADTS headers never signal spectral band replication or parametric stereo:
// an LC stream at a low core rate may carry them, and its decoder then
// delivers twice the rate (and a mono core in stereo), which the stream's
// figures and format follow, as ffmpeg reports them.
void CAudioFile3::DescribeImplicitExtension(const CAacInfo& aac) {
  std::vector<std::uint8_t> first(kAdtsProbeBytes);
  const std::int32_t got = raw_.Read(first.data(), static_cast<std::int32_t>(first.size()));
  raw_.Seek(0, kSeekData);
  WaveFormat decoded;
  std::uint64_t samples = 0;
  if (got <= 0 ||
      !AdtsDecodedShape(Engine(), aac, first.data(), static_cast<std::size_t>(got), &decoded, &samples))
    return;
  AudioInfoRecord& r = rec();
  DescribeDecodedShape(decoded, samples, r);
  if (decoded.channels != format_.channels) {
    format_.channels = decoded.channels;
    if (format_.extra.size() >= 2) {
      format_.extra[0] = static_cast<std::uint8_t>(r.ChannelsMask);
      format_.extra[1] = static_cast<std::uint8_t>(r.ChannelsMask >> 8);
    }
  }
  format_.samplesPerSec = decoded.samplesPerSec;
  r.CompressRate = CompressionOf(r.SampleRate, r.Channels, r.Bitrate);
}

int CAudioFile3::OpenAmr(int) {
  CAmrInfo amr;
  if (!amr.Analyze(path_)) return kAudioFileFormat;
  if (int error = OpenPlain()) return error;
  raw_.set_data_offset(amr.header_length());
  raw_.Seek(0, kSeekData);
  raw_.set_block_align(1);
  AudioInfoRecord& r = rec();
  r.SampleRate = amr.sample_rate();
  r.Channels = 1;
  r.SampleSize = 16;
  r.BlockAlign = 2;
  r.Bitrate = r.MaxBitrate = r.AverageBitrate = amr.bit_rate();
  r.CompressRate = r.Bitrate != 0 ? (2.0 * r.SampleRate / r.Bitrate) / 125.0 : 0.0;
  r.FormatTag = kWaveTagAmr;
  r.Samples = amr.total_samples();
  format_ = amr.Format();
  SelectOnEngine([rate = r.SampleRate, mode = amr.mode()](IConversionEngine* engine) { engine->SetFormatAMR(rate, mode); });
  output_kind_ = kKindAmr;
  return kAudioOk;
}

void CAudioFile3::CompleteDescription(int kind) {
  AudioInfoRecord& r = rec();
  std::u16string text = BuildFormatText(r, true);
  r.FormatString = OpenRowOf(kind).prefix;
  r.FormatString += text;
  r.ChannelsMask = NormalizeChannelMask(r.Channels, r.ChannelsMask);
  if (r.SampleRate != 0)
    r.Duration = static_cast<double>(ClampToInt64(static_cast<__int128>(r.Samples) * 1000 / r.SampleRate));
  r.Size = carrier_->Size();
  r.Position = 0;
  status_ = ReadAccess(read_mode_);
  audio_array_ = {0, r.SampleRate, r.Channels, r.SampleSize, r.ChannelsMask};
}

}  // namespace velmora3
