// The decoder table: stored format tag → decoder.
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/codecs/codecs.h"
#include "engine/codecs/decode.h"
#include "engine/codecs/decode_av.h"
#include "engine/codecs/decode_pcm.h"

namespace velmora3::engine {
namespace {

// PCM and float records pass through unchanged, in whole sample frames.
class PcmPassDecoder final : public Decoder {
 public:
  explicit PcmPassDecoder(const PcmShape& s) { queue_.SetShape(s); }
  HRESULT Decode(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& pcm) override {
    if (size && !data) return E_POINTER;
    held_.insert(held_.end(), data, data + size);
    const std::size_t fb = static_cast<std::size_t>(queue_.shape().FrameBytes());
    const std::size_t frames = held_.size() / fb;
    queue_.Append(held_.data(), frames, pcm);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(frames * fb));
    return S_OK;
  }
  HRESULT Flush(std::vector<std::uint8_t>&) override {
    held_.clear();  // a partial last frame is not a sample
    return S_OK;
  }
  void Reset() override { held_.clear(); }
  WaveFormat PcmFormat() const override { return queue_.shape().Format(); }

 private:
  PcmQueue queue_;
  std::vector<std::uint8_t> held_;
};

std::unique_ptr<Decoder> MakePcmPass(const WaveFormat& f, HRESULT* status) {
  PcmShape s;
  s.rate = static_cast<int>(f.samplesPerSec);
  s.channels = f.channels;
  s.mask = f.ChannelMask();
  const bool floating = f.IsFloat();
  switch (f.bitsPerSample) {
    case 8: s.kind = SampleKind::kU8; break;
    case 16: s.kind = SampleKind::kS16; break;
    case 24: s.kind = SampleKind::kS24; break;
    case 32: s.kind = floating ? SampleKind::kF32 : SampleKind::kS32; break;
    default: *status = kDecoderBadFormat; return nullptr;
  }
  if (floating != (s.kind == SampleKind::kF32) || !s.Valid()) {
    *status = kDecoderBadFormat;
    return nullptr;
  }
  return std::make_unique<PcmPassDecoder>(s);
}

// The ITU-T ADPCM kinds: `bits` coded bits per sample, packed first sample in
// the high bits, as our writer and FFmpeg store them.
std::unique_ptr<Decoder> MakeG726(const WaveFormat& f, int bits, HRESULT* status) {
  if (bits < 2 || bits > 5) {
    *status = kDecoderBadFormat;
    return nullptr;
  }
  AvDecoderSetup s;
  s.name = "g726";
  s.framing = AvFraming::kBlocks;
  s.unit = bits;  // eight samples fill `bits` whole bytes
  s.unitsPerPacket = 512;
  s.rate = f.samplesPerSec ? static_cast<int>(f.samplesPerSec) : 8000;
  s.channels = 1;
  s.bitsPerCodedSample = bits;
  return MakeAvDecoder(s, status);
}

}  // namespace

Decoder* CreateDecoderFor(const WaveFormat& stored, const Params&, HRESULT* status) {
  HRESULT local = S_OK;
  if (!status) status = &local;
  *status = S_OK;
  const std::uint16_t tag = stored.EffectiveTag();
  const int rate = static_cast<int>(stored.samplesPerSec);
  const int channels = stored.channels;
  const int align = stored.blockAlign;

  AvDecoderSetup s;
  s.rate = rate;
  s.channels = channels;
  s.blockAlign = align;
  s.extradata = stored.extra;
  // Blocks of `unit` bytes, `perPacket` of them to the codec at once.
  auto blocks = [&](int codec, int unit, int perPacket) {
    s.codecId = codec;
    s.framing = AvFraming::kBlocks;
    s.unit = unit;
    s.unitsPerPacket = perPacket;
    return MakeAvDecoder(s, status);
  };
  // A stream whose frames the codec's parser finds; the record's extra bytes
  // are no codec configuration.
  auto parsed = [&](int codec) {
    s.codecId = codec;
    s.extradata.clear();
    return MakeAvDecoder(s, status);
  };
  // A mono speech code in frames of its own; `fixedRate` 0 takes the record's.
  auto speech = [&](int codec, AvFraming framing, int fixedRate, int unit, int perPacket, int blockAlign) {
    s.codecId = codec;
    s.framing = framing;
    s.unit = unit;
    s.unitsPerPacket = perPacket;
    s.rate = fixedRate ? fixedRate : (rate ? rate : 8000);
    s.channels = 1;
    s.blockAlign = blockAlign;
    s.extradata.clear();
    return MakeAvDecoder(s, status);
  };
  // Records of the block-coded kinds need their channels and block alignment.
  auto needs = [&](bool ok) {
    if (!ok) *status = kDecoderBadFormat;
    return ok;
  };

  std::unique_ptr<Decoder> d;
  switch (tag) {
    case kWaveTagPcm:
    case kWaveTagFloat: d = MakePcmPass(stored, status); break;
    case kWaveTagMpeg:
    case kWaveTagMpegLayer3:
      // One MPEG audio decoder handles every layer; the record's head layer
      // picks the one that a layer I or II stream is given elsewhere.
      s.mpegGapless = true;
      d = parsed(tag == kWaveTagMpegLayer3 ? AV_CODEC_ID_MP3
                 : (stored.extra.size() >= 2 && stored.extra[0] == 1 && stored.extra[1] == 0)
                     ? AV_CODEC_ID_MP1
                     : AV_CODEC_ID_MP2);
      break;
    case kWaveTagAac: d = parsed(AV_CODEC_ID_AAC); break;  // ADTS frames
    case kWaveTagAc3:
    case kWaveTagAc3Wave: d = parsed(AV_CODEC_ID_AC3); break;
    case kWaveTagDts:
    case kWaveTagDtsWave: d = parsed(AV_CODEC_ID_DTS); break;
    case kWaveTagOggVorbis: d = MakeVorbisDecoder(stored, status); break;
    case kWaveTagOpus: d = MakeOpusDecoder(stored, status); break;
    case kWaveTagWavPack:
      s.codecId = AV_CODEC_ID_WAVPACK;
      s.framing = AvFraming::kWavPack;
      s.extradata.clear();
      d = MakeAvDecoder(s, status);
      break;
    case kWaveTagFlac: d = MakeFlacDecoder(stored, status); break;
    case kWaveTagMusepack: d = MakeMpcDecoder(stored, status); break;
    case kWaveTagQtCodec: d = MakeQtCodecDecoder(stored, status); break;
    case kWaveTagAmr:
      // Narrow or wide band follows from the rate of the record: 16000 Hz is
      // wide band (as the AMR reader reports it), anything else narrow band.
      d = rate == 16000 ? speech(AV_CODEC_ID_AMR_WB, AvFraming::kAmrWb, 16000, 1, 1, 0)
                        : speech(AV_CODEC_ID_AMR_NB, AvFraming::kAmrNb, 8000, 1, 1, 0);
      break;
    case kWaveTagG721: d = MakeG726(stored, 4, status); break;
    case kWaveTagG723:
    case kWaveTagG726:
    case kWaveTagG726Alt: d = MakeG726(stored, stored.bitsPerSample, status); break;
    case kWaveTagG7231: d = speech(AV_CODEC_ID_G723_1, AvFraming::kG7231, 8000, 1, 1, 0); break;
    case kWaveTagG729: d = speech(AV_CODEC_ID_G729, AvFraming::kBlocks, 0, 10, 1, 10); break;  // 80 samples
    case kWaveTagVox: d = speech(AV_CODEC_ID_ADPCM_IMA_OKI, AvFraming::kBlocks, 0, 1, 4096, 0); break;
    case kWaveTagGsm610: d = speech(AV_CODEC_ID_GSM_MS, AvFraming::kBlocks, 0, 65, 1, 65); break;  // 320 samples
    case kWaveTagQcelp: d = speech(AV_CODEC_ID_QCELP, AvFraming::kQcelp, 8000, 1, 1, 0); break;
    case kWaveTagMsAdpcm:
      if (needs(channels > 0 && channels <= 2 && align > 0)) d = blocks(AV_CODEC_ID_ADPCM_MS, align, 1);
      break;
    case kWaveTagImaAdpcm:
      s.bitsPerCodedSample = stored.bitsPerSample ? stored.bitsPerSample : 4;
      if (needs(channels > 0 && channels <= 8 && align > 0)) d = blocks(AV_CODEC_ID_ADPCM_IMA_WAV, align, 1);
      break;
    case kWaveTagQtIma:
      // 34-byte packets of 64 samples per channel.
      s.blockAlign = 34 * channels;
      s.extradata.clear();
      if (needs(channels > 0 && channels <= 2)) d = blocks(AV_CODEC_ID_ADPCM_IMA_QT, 34 * channels, 1);
      break;
    case kWaveTagWma1:
    case kWaveTagWma2:
    case kWaveTagWmaPro:
    case kWaveTagWmaLossless: {
      // One packet per block; the record's extra bytes configure the codec.
      const int codec = tag == kWaveTagWma1     ? AV_CODEC_ID_WMAV1
                        : tag == kWaveTagWma2   ? AV_CODEC_ID_WMAV2
                        : tag == kWaveTagWmaPro ? AV_CODEC_ID_WMAPRO
                                                : AV_CODEC_ID_WMALOSSLESS;
      s.bitsPerCodedSample = stored.bitsPerSample;
      s.bitRate = std::int64_t{stored.avgBytesPerSec} * 8;
      if (needs(channels > 0 && align > 0 && s.bitRate > 0)) d = blocks(codec, align, 1);
      break;
    }
    case kWaveTagAlaw:
    case kWaveTagMulaw:
      s.extradata.clear();
      if (needs(channels > 0 && channels <= 8))
        d = blocks(tag == kWaveTagAlaw ? AV_CODEC_ID_PCM_ALAW : AV_CODEC_ID_PCM_MULAW, channels, 4096);
      break;
    default: *status = kDecoderMissing; break;
  }
  if (!d && SUCCEEDED(*status)) *status = kDecoderFailed;
  return d.release();
}

}  // namespace velmora3::engine
