#include "information/info_measure.h"

#include <algorithm>
#include <vector>

#include "containers/aiff_file.h"
#include "containers/aob_file.h"
#include "containers/avi_audio_file.h"
#include "containers/container_access.h"
#include "containers/mov_file.h"
#include "containers/qcelp_file.h"
#include "containers/riff_file.h"
#include "information/decoded_shape.h"
#include "information/qcelp_figures.h"
#include "information/stream_figures.h"
#include "platform/file.h"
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
#include "support/wave_format_tag.h"

namespace velmora3 {
namespace {

constexpr Measured kMeasured{true, kAudioOk};
constexpr Measured kNotMeasured{false, kAudioOk};

Measured Failed(AudioErrorCode error) { return Measured{false, error}; }

// Tag 21 counts its samples as stored, like PCM.
constexpr std::uint16_t kTagPcmLike = 21;

// The wave-format fill: PCM keeps its sample size, every other format counts
// its samples as 16-bit PCM of the same rate and channels would.
// `frames` is the container's own count of sample frames, used in place of the
// bytes-per-second estimate when it is not negative.
void FillFromWaveFormat(const WaveFormat& f, std::int64_t data_size, std::int64_t frames,
                        AudioInfoRecord& r) {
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
  if (frames >= 0) {
    r.Samples = frames;
    if (f.avgBytesPerSec == 0 && frames > 0 && r.SampleRate > 0)
      r.Bitrate = static_cast<double>(data_size) * 8.0 * r.SampleRate / static_cast<double>(frames) / 1000.0;
  }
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

// The wave-format fill from a container class that opens a path for reading,
// letting others read and write it meanwhile (0x40: deny none).
template <typename Container>
Measured MeasureContainer(InfoExamination& exam) {
  Container file;
  if (!file.Open(exam.path, kOpenRead, 0x40)) return kNotMeasured;
  std::int64_t frames = -1;
  if constexpr (requires { file.frame_count(); }) frames = file.frame_count();
  FillFromWaveFormat(file.format(), file.data_size(), frames, exam.record);
  if constexpr (requires { file.has_video(); })
    if (file.has_video()) exam.type_multimedia = 2;
  return kMeasured;
}


}  // namespace

Measured MeasureWave(InfoExamination& exam) { return MeasureContainer<CRiffFile>(exam); }
Measured MeasureAiff(InfoExamination& exam) { return MeasureContainer<CAiffFile>(exam); }
Measured MeasureAvi(InfoExamination& exam) { return MeasureContainer<CAviAudioFile>(exam); }

Measured MeasureOgg(InfoExamination& exam) {
  COggVorbisInfo ogg;
  if (!ogg.Open(exam.path, &exam.tags)) return kNotMeasured;
  AudioInfoRecord& r = exam.record;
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
  return kMeasured;
}

Measured MeasureFlac(InfoExamination& exam) {
  CFlacInfo flac;
  if (!flac.ReadTags(exam.path, &exam.tags)) return kNotMeasured;
  AudioInfoRecord& r = exam.record;
  r.SampleRate = flac.sample_rate();
  r.Channels = flac.channels();
  r.SampleSize = flac.bits_per_sample();
  r.BlockAlign = 1;
  r.FormatTag = kWaveTagFlac;
  r.Size = flac.file_size();
  r.Samples = flac.total_samples();
  return kMeasured;
}

Measured MeasureOpus(InfoExamination& exam) {
  COggOpusInfo opus;
  if (!opus.Open(exam.path)) return kNotMeasured;
  DescribeOpus(opus, exam.record);
  exam.record.Size = opus.file_size();
  return kMeasured;
}

namespace {

// A hybrid file with its correction file beside it is described as the
// lossless stream the file object reads from the two.
void DescribeWavPackFile(const CWavPackInfo& wv, const std::string& path, AudioInfoRecord& r) {
  std::int64_t correction = 0;
  platform::File wvc;
  const std::string name = WavPackCorrectionName(path);
  if (wv.is_hybrid() && !name.empty() && wvc.Open(name, platform::kAccessRead, platform::kShareDenyNone))
    correction = std::max<std::int64_t>(wvc.Size(), 0);
  DescribeWavPack(wv, correction, r);
}

}  // namespace

Measured MeasureWavPack(InfoExamination& exam) {
  CWavPackInfo wv;
  if (!wv.Open(exam.path)) return kNotMeasured;
  DescribeWavPackFile(wv, exam.path, exam.record);
  exam.record.Size = wv.file_size();
  return kMeasured;
}

Measured MeasureMpeg(InfoExamination& exam) {
  CMpegInfo mpeg;
  if (!mpeg.Analyze(exam.path, exam.fast_analysis ? CMpegInfo::kModeFast : 2)) return kNotMeasured;
  AudioInfoRecord& r = exam.record;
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
  return kMeasured;
}

Measured MeasureMusepack(InfoExamination& exam) {
  CMpegPlusInfo mpc;
  if (!mpc.Analyze(exam.path)) return kNotMeasured;
  AudioInfoRecord& r = exam.record;
  r.SampleRate = mpc.sample_rate();
  r.Channels = 2;
  r.SampleSize = 16;
  r.BlockAlign = CMpegPlusInfo::kBlockAlign;
  r.FormatTag = kWaveTagMusepack;
  r.Bitrate = mpc.bit_rate();
  r.CompressRate = Compression(r);
  r.Samples = mpc.total_samples();
  r.Size = mpc.file_size();
  return kMeasured;
}

Measured MeasureAc3(InfoExamination& exam) {
  CAc3Info ac3;
  if (!ac3.Analyze(exam.path)) return kNotMeasured;
  AudioInfoRecord& r = exam.record;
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
  return kMeasured;
}

Measured MeasureAac(InfoExamination& exam) {
  CAacInfo aac;
  if (!aac.Analyze(exam.path)) return kNotMeasured;
  AudioInfoRecord& r = exam.record;
  r.SampleRate = static_cast<std::int32_t>(aac.sample_rate());
  r.Channels = aac.channels();
  r.ChannelsMask = aac.channel_mask();
  r.SampleSize = 16;
  r.BlockAlign = 1;
  r.FormatTag = kWaveTagAac;
  r.Samples = ClampToInt64(aac.SampleCount());
  r.Size = ClampToInt64(aac.data_size());
  r.Bitrate = aac.BitRateKbps();  // 0 without frames: nothing divides by zero
  if (MayCarryImplicitExtension(aac)) {
    // Only the decoder knows whether a low-rate LC stream plays at twice its
    // rate (and a mono core in stereo): the figures the file object gives it.
    std::vector<std::uint8_t> first(kAdtsProbeBytes);
    platform::File file;
    std::int64_t got = 0;
    if (file.Open(exam.path, platform::kAccessRead, platform::kShareCompat) &&
        file.Seek(aac.tag_length()) == aac.tag_length())
      got = file.Read(first.data(), static_cast<std::int64_t>(first.size()));
    WaveFormat decoded;
    std::uint64_t samples = 0;
    if (got > 0) {
      ComPtr<IConversionEngine> engine = NewProbeEngine();
      if (AdtsDecodedShape(engine.get(), aac, first.data(), static_cast<std::size_t>(got), &decoded, &samples))
        DescribeDecodedShape(decoded, samples, r);
    }
  }
  r.CompressRate = Compression(r);
  return kMeasured;
}

Measured MeasureAmr(InfoExamination& exam) {
  CAmrInfo amr;
  if (!amr.Analyze(exam.path)) return Failed(kAudioFileFormat);
  AudioInfoRecord& r = exam.record;
  r.SampleRate = amr.sample_rate();
  r.Channels = 1;
  r.SampleSize = 16;
  r.BlockAlign = 2;
  r.Bitrate = r.MaxBitrate = r.AverageBitrate = amr.bit_rate();
  r.CompressRate = r.Bitrate > 0 ? 2.0 * r.SampleRate / r.Bitrate / 125.0 : 0.0;
  r.FormatTag = kWaveTagAmr;
  r.Samples = amr.total_samples();
  r.ChannelsMask = 3;
  return kMeasured;
}

Measured MeasureDvdAudio(InfoExamination& exam) {
  CAOBInfo aob;
  if (!aob.Analyze(exam.path)) return kNotMeasured;
  AudioInfoRecord& r = exam.record;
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
  exam.pts_start = aob.first_pts();
  exam.pts_end = aob.last_pts();
  return kMeasured;
}

Measured MeasureQuickTime(InfoExamination& exam) {
  CMovFile movie;
  if (AudioErrorCode error = movie.Open(exam.path, 0)) return Failed(error);
  const int index = movie.FirstSoundTrack();
  if (index < 0) return Failed(kAudioFileFormat);
  // A track whose shape only its decoder knows: the figures the file object
  // gives it.
  ProbeMovieTrackShape(movie, index, nullptr);
  const MovTrack& track = movie.track(index);
  AudioInfoRecord& r = exam.record;
  FillFromWaveFormat(track.format, ClampToInt64(track.dataSize), -1, r);
  // What the track plays: its edit list, priming and Opus' pre-skip left
  // out, as the file object counts it.
  r.Samples = ClampToInt64(track.playSamples);
  r.Size = ClampToInt64(track.dataSize);
  for (int i = 0; i < movie.track_count(); ++i)
    if (movie.track(i).trackKind == kMovKindVideo) exam.type_multimedia = 2;
  const int brand = movie.brand_kind();
  movie.Close();
  movie.ReadMovieTags(exam.path, &exam.tags);
  exam.type_extension = 250 + brand;
  return kMeasured;
}

Measured MeasureRaw(InfoExamination& exam) {
  if (!IsQcelpFile(exam.path)) return MeasureNothing(exam);
  // A QCELP file (".qcp" names no kind of its own here): the figures the file
  // object gives it, from the same reader.
  CQcelpFile qcelp;
  if (!qcelp.Open(exam.path, kOpenRead, 0x40)) return kNotMeasured;
  DescribeQcelp(qcelp, exam.record);
  exam.record.Size = qcelp.data_size();
  return kMeasured;
}

Measured MeasureNothing(InfoExamination& exam) {
  platform::File file;
  return file.Open(exam.path, platform::kAccessRead, platform::kShareCompat) ? kMeasured
                                                                              : kNotMeasured;
}

}  // namespace velmora3
