// Opening headerless files: the ITU-T and Dialogic ADPCM kinds and raw audio,
// described by the parameters that the SetFormat... methods remember.
#include "containers/container_access.h"
#include "fileobject/audio_file3_object.h"
#include "fileobject/error_table.h"
#include "support/byte_writer.h"
#include "support/numeric_clamps.h"

namespace velmora3 {
namespace {

// Microsoft G.723.1, named only here.
constexpr std::uint16_t kWaveTagMsG7231 = 0x0042;

// Coded bits per sample of the ADPCM kinds, for the sample count.
std::int64_t SamplesOfCodedBits(std::int64_t file_size, std::int64_t bits) {
  // The product is formed in 128 bits so that a huge size cannot overflow before the division:
  // 1000 bytes at 4 bits give 2000 samples. A remembered size of 0 or less gives 0 instead of a
  // division by zero.
  return bits > 0 ? ClampToInt64(static_cast<__int128>(file_size) * 8 / bits) : 0;
}

// Leaves f.extra alone; codecs that need extra words append them afterwards with AppendU16.
WaveFormat MonoFormat(std::uint16_t tag, std::uint16_t bits, std::uint16_t align,
                      std::uint32_t avg, std::uint32_t rate) {
  WaveFormat f;
  f.tag = tag;
  f.channels = 1;
  f.samplesPerSec = rate;
  f.avgBytesPerSec = avg;
  f.blockAlign = align;
  f.bitsPerSample = bits;
  return f;
}

// The words must be appended in the order in which the format record lays them out.
void AppendU16(WaveFormat& f, std::uint16_t v) {
  ByteWriter w(&f.extra);
  w.U16le(v);
}

// Index of a rate in the block-coded tables: 8000, 11025, 22050, 44100; -1 else.
int RateIndex(LONG rate) {
  // The result indexes the four-entry tables in OpenRaw, so callers must handle -1 before using
  // it.
  switch (rate) {
    case 8000: return 0;
    case 11025: return 1;
    case 22050: return 2;
    case 44100: return 3;
    default: return -1;
  }
}

}  // namespace

// Fills two descriptions: format_ gets the coded stream, while the info record gets the decoded
// side as 16-bit mono PCM. Where the codec has a selection call, the engine is set to the same
// parameters, which also replaces the output kind.
int CAudioFile3::OpenHeaderless(int kind) {
  if (int error = OpenPlain()) return error;
  const std::int64_t file_size = raw_.file_size();
  AudioInfoRecord& r = rec();
  const RememberedFormats& m = remembered_;
  // Stays at 8000 for G.723.1, which has no remembered rate.
  LONG rate = 8000;
  switch (kind) {
    case kFileVox: rate = m.vox_rate; break;
    case kFileG721: rate = m.g721_rate; break;
    case kFileG723: rate = m.g723_rate; break;
    case kFileG726: rate = m.g726_rate; break;
    case kFileG729: rate = m.g729_rate; break;
    default: break;
  }
  const std::uint32_t urate = static_cast<std::uint32_t>(rate);
  r.SampleRate = rate;
  r.Channels = 1;
  r.SampleSize = 16;
  r.BlockAlign = 2;
  // Rate of the decoded PCM in kbit/s, not of the file: 8000 * 16 / 1000 = 128.
  r.Bitrate = r.AverageBitrate = r.MaxBitrate = static_cast<double>(rate) * 16 / 1000;
  switch (kind) {
    case kFileVox:
      format_ = MonoFormat(kWaveTagVox, 4, 4, 4 * urate, urate);
      r.CompressRate = 4.0;
      r.Samples = SamplesOfCodedBits(file_size, 4);
      SelectOnEngine([rate](IConversionEngine* engine) { engine->SetFormatVOX(rate); });
      output_kind_ = kKindVox;
      break;
    case kFileG721:
      format_ = MonoFormat(kWaveTagG721, 4, 4, 4 * urate, urate);
      AppendU16(format_, 4);
      r.CompressRate = 4.0;
      r.Samples = SamplesOfCodedBits(file_size, 4);
      SelectOnEngine([rate](IConversionEngine* engine) { engine->SetFormatG721(rate); });
      output_kind_ = kKindG721;
      break;
    case kFileG723:
    case kFileG726: {
      const LONG size = kind == kFileG723 ? m.g723_size : m.g726_size;
      // Scales with the coded size: 3 bits give 12, 5 bits give 20.
      const std::uint16_t align = static_cast<std::uint16_t>(4 * size);
      format_ = MonoFormat(kind == kFileG723 ? kWaveTagG723 : kWaveTagG726, static_cast<std::uint16_t>(size), align,
                           align * urate, urate);
      AppendU16(format_, 0);
      AppendU16(format_, static_cast<std::uint16_t>(size));
      r.CompressRate = 1.0;
      // Uses the remembered size as divisor: 1000 bytes at 5 bits give 1600 samples.
      r.Samples = SamplesOfCodedBits(file_size, size);
      if (kind == kFileG723) {
        SelectOnEngine([rate, size](IConversionEngine* engine) { engine->SetFormatG723(rate, size); });
        output_kind_ = kKindG723;
      } else {
        SelectOnEngine([rate, size](IConversionEngine* engine) { engine->SetFormatG726(rate, size); });
        output_kind_ = kKindG726;
      }
      break;
    }
    // Uses fixed figures throughout and makes no selection on the engine.
    case kFileG7231:
      r.SampleRate = 8000;
      r.Bitrate = r.AverageBitrate = r.MaxBitrate = 128;
      format_ = MonoFormat(kWaveTagMsG7231, 16, 2, 16000, 8000);
      r.CompressRate = 8.0;
      output_kind_ = kKindG7231;
      break;
    case kFileG729:
      format_ = MonoFormat(kWaveTagG729, 16, 2, 2 * urate, urate);
      r.CompressRate = 1.0;
      // 8 kbit/s: one coded bit per sample.
      r.Samples = SamplesOfCodedBits(file_size, 1);
      SelectOnEngine([rate](IConversionEngine* engine) { engine->SetFormatG729(rate); });
      output_kind_ = kKindG729;
      break;
    default:
      break;
  }
  r.FormatTag = format_.tag;
  // This is the decoded frame size of 2 set above, not format_.blockAlign.
  raw_.set_block_align(r.BlockAlign);
  return kAudioOk;
}

// Builds the stream description from the raw settings that the RAW methods remembered, selects the
// same codec on the engine, then derives the info record from that description. The file's content
// is not consulted; only its size is used.
int CAudioFile3::OpenRaw(int) {
  if (int error = OpenPlain()) return error;
  const std::int64_t file_size = raw_.file_size();
  const RememberedFormats& m = remembered_;
  const std::uint32_t rate = static_cast<std::uint32_t>(m.raw_rate);
  const std::uint16_t channels = static_cast<std::uint16_t>(m.raw_channels);
  const int at = RateIndex(m.raw_rate);
  WaveFormat f;
  f.samplesPerSec = rate;
  f.channels = channels;
  // Frames held by one block. The count at the end divides first, so a partial last block is
  // dropped: 1000 bytes of mono IMA ADPCM at 8000 Hz are 3 blocks of 256, or 3 * 505 = 1515
  // frames. If it stays 0, the file size itself is used.
  std::int64_t samples_per_block = 0;
  switch (m.raw_code) {
    case 1:
      f.tag = kWaveTagPcm;
      f.bitsPerSample = static_cast<std::uint16_t>(m.raw_size);
      // Bytes of one frame: 16 bits in 2 channels give 4.
      f.blockAlign = static_cast<std::uint16_t>(f.bitsPerSample * channels / 8);
      f.avgBytesPerSec = f.blockAlign * rate;
      samples_per_block = 1;
      break;
    case 2:
    case 3:
      f.tag = m.raw_code == 2 ? 6 : 7;
      f.bitsPerSample = 8;
      f.blockAlign = channels;
      f.avgBytesPerSec = f.blockAlign * rate;
      samples_per_block = 1;
      break;
    case 4: {
      // Rate * 65 / 320 with the fraction cut, since 65 bytes hold 320 samples: 8000 gives 1625.
      constexpr std::uint32_t kGsmAverage[] = {1625, 2239, 4478, 8957};
      f.tag = kWaveTagGsm610;
      f.channels = 1;
      f.blockAlign = 65;
      AppendU16(f, 320);
      f.avgBytesPerSec = kGsmAverage[at < 0 ? 3 : at];
      samples_per_block = 320;
      break;
    }
    case 5: {
      // Per channel, a block has a 7-byte header that already holds two samples, then two samples
      // per byte: (256 - 7) * 2 + 2 = 500.
      constexpr std::uint16_t kSamples[] = {500, 500, 1012, 2036};
      constexpr std::uint16_t kAlign[] = {256, 256, 512, 1024};
      constexpr std::uint32_t kAverage[2][4] = {{4096, 5644, 11155, 22179},
                                                {8152, 11289, 22311, 44359}};
      constexpr std::int16_t kCoefficients[7][2] = {{256, 0},   {512, -256}, {0, 0},     {192, 64},
                                                    {240, 0},   {460, -208}, {392, -232}};
      f.tag = 2;
      f.bitsPerSample = 4;
      ByteWriter w(&f.extra);
      // The extra data is the frames per block, the number of coefficient pairs and then the
      // pairs, so the 7 written next must match the table.
      w.U16le(at < 0 ? 0 : kSamples[at]);
      w.U16le(7);
      for (const auto& c : kCoefficients) {
        w.U16le(static_cast<std::uint16_t>(c[0]));
        w.U16le(static_cast<std::uint16_t>(c[1]));
      }
      // Rates outside the table get no block figures, which leads to the file-size fallback for
      // Samples.
      if (at >= 0) {
        f.blockAlign = static_cast<std::uint16_t>(kAlign[at] * channels);
        // The table has rows for mono and stereo only; the test keeps other counts from indexing
        // past it.
        if (channels == 1 || channels == 2) f.avgBytesPerSec = kAverage[channels - 1][at];
        samples_per_block = kSamples[at];
      }
      break;
    }
    case 6:
    case 7: {
      // The header here is 4 bytes per channel and holds one sample: (256 - 4) * 2 + 1 = 505.
      constexpr std::uint16_t kSamples[] = {505, 505, 1017, 2041};
      constexpr std::uint16_t kAlign[] = {256, 256, 512, 1024};
      constexpr std::uint32_t kAverage[] = {4055, 5588, 11100, 22125};
      f.tag = m.raw_code == 6 ? kWaveTagImaAdpcm : kWaveTagQtIma;
      f.bitsPerSample = 4;
      AppendU16(f, at < 0 ? 0 : kSamples[at]);
      if (at >= 0) {
        f.blockAlign = static_cast<std::uint16_t>(kAlign[at] * channels);
        f.avgBytesPerSec = channels * kAverage[at];
        samples_per_block = kSamples[at];
      }
      break;
    }
    default:
      f.tag = kWaveTagPcm;
      break;
  }
  format_ = f;
  // m is captured by value, so the lambda works on its own copy of the settings. The cases must
  // match those of the switch above.
  SelectOnEngine([m](IConversionEngine* engine) {
    switch (m.raw_code) {
      case 1: engine->SetFormatPCM(m.raw_rate, m.raw_channels, m.raw_size, 0); break;
      case 2: engine->SetFormatALAW(m.raw_rate, m.raw_channels); break;
      case 3: engine->SetFormatULAW(m.raw_rate, m.raw_channels); break;
      case 4: engine->SetFormatGSM(m.raw_rate); break;
      case 5: engine->SetFormatMSADPCM(m.raw_rate, m.raw_channels); break;
      case 6: engine->SetFormatIMAADPCM(m.raw_rate, m.raw_channels, 2); break;
      case 7: engine->SetFormatIMAADPCM(m.raw_rate, m.raw_channels, 1); break;
      default: break;
    }
  });
  AudioInfoRecord& r = rec();
  r.SampleRate = m.raw_rate;
  r.Channels = f.channels;
  // Bytes per second to kbit/s, as 8 / 1000 is 1 / 125: 8000 gives 64.
  r.Bitrate = r.AverageBitrate = r.MaxBitrate = f.avgBytesPerSec / 125.0;
  // Compressed raw audio is delivered as 16-bit PCM, as the generic fill
  // describes every stored format other than PCM; its coded bits (0 for GSM,
  // 4 for ADPCM) are no PCM sample size for the reading engine.
  r.SampleSize = f.tag == kWaveTagPcm ? f.bitsPerSample : 16;
  r.BlockAlign = f.blockAlign;
  r.FormatTag = f.tag;
  // Ratio of 16-bit PCM to the coded rate: mono A-law at 8000 Hz gives 16000 / 8000 = 2. The test
  // for a zero average also prevents a division by zero.
  r.CompressRate = f.tag == kWaveTagPcm || f.tag == 0x15 || f.avgBytesPerSec == 0
                       ? 1.0
                       : 2.0 * r.SampleRate * r.Channels / f.avgBytesPerSec;
  // Sample frames: whole blocks times the frames of one block.
  r.Samples = f.blockAlign > 0 && samples_per_block > 0
                  ? file_size / f.blockAlign * samples_per_block
                  : file_size;
  output_kind_ = kKindDsp;
  // Unlike OpenHeaderless, this passes the block size of the stored data, such as 65 for GSM.
  raw_.set_block_align(r.BlockAlign);
  return kAudioOk;
}

}  // namespace velmora3
