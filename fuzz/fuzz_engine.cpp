// Drives the conversion engine's reading path with arbitrary stored bytes under
// each stored format the decoders know, and its writing path with arbitrary
// PCM into each encoder: no input may crash, hang or read outside a buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/codecs/codecs.h"
#include "engine/conversion_engine.h"
#include "outside/conversion_engine.h"
#include "platform/audio_array.h"

using namespace velmora3;
using namespace velmora3::engine;

namespace {

// Supplies the codecs linked into this program, so no codec module has to be loaded. The struct is
// static because the engine receives only its address.
const CodecBackend* InProcessBackend(HRESULT* status) {
  static const CodecBackend backend{kCodecBackendVersion, &CreateDecoderFor, &CreateEncoderFor};
  *status = S_OK;
  return &backend;
}

// The second input byte modulo 30 picks the tag, so the order of entries is part of what a saved
// input means.
const std::uint16_t kStoredTags[] = {0x0050, 0x0055, 0xA106, 0x0092, 0x0008, 0x674F, 0x5555, 0x0888,
                                     0x0136, 0x0040, 0x0014, 0x0064, 0x0042, 0x0777, 0x0017, 0x0031,
                                     0x0002, 0x0011, 3017,   0x0006, 0x0007, 0x0150, 0x0001, 0x0003,
                                     0x0160, 0x0161, 0x0162, 0x0163,
                                     0x704F, 0x5756};
const LONG kKinds[] = {kKindMp3, kKindMp2, kKindOggVorbis, kKindVox, kKindG721, kKindG723, kKindG726,
                       kKindG729, kKindAc3, kKindMsAdpcm, kKindImaAdpcm, kKindAlaw, kKindUlaw,
                       kKindGsm, kKindPcm, kKindAac, kKindAmr, kKindFlac, kKindOpus};

// Feeds the data in growing pieces, so that headers and frames are cut at many places: sizes run
// 1, 10, 37, 118 and so on. For 100 bytes the calls carry 1, 10, 37 and the remaining 52.
void Feed(IConversionEngine* engine, const WaveFormat& header, const std::uint8_t* data, std::size_t size) {
  std::size_t pos = 0, step = 1;
  while (pos < size) {
    std::size_t n = std::min(size - pos, step);
    SAFEARRAY* in = NewAudioArray(header, data + pos, n);
    // Starts as null so that destroying it is harmless when Convert fails without producing an
    // array.
    SAFEARRAY* out = nullptr;
    engine->Convert(&in, &out);
    SafeArrayDestroy(in);
    SafeArrayDestroy(out);
    pos += n;
    step = step * 3 + 7;
  }
  SAFEARRAY* empty = nullptr;
  SAFEARRAY* out = nullptr;
  engine->Convert(&empty, &out);  // flush
  SafeArrayDestroy(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Four bytes steer the run and the rest is audio; an input of exactly four bytes only reaches
  // the flush.
  if (size < 4) return 0;
  IConversionEngine* engine = nullptr;
  if (FAILED(CreateConversionEngine(nullptr, IID_IConversionEngine, reinterpret_cast<void**>(&engine), nullptr)))
    return 0;
  // Must happen before StartConversion, so that the in-process codecs are in place when a
  // conversion begins. The cast relies on the creation function returning this concrete class.
  static_cast<ConversionEngine*>(engine)->set_backend_loader(&InProcessBackend);
  const bool writing = data[0] & 1;
  const LONG rates[] = {8000, 16000, 22050, 44100, 48000};
  LONG rate = rates[data[2] % 5];
  LONG channels = 1 + data[3] % 2;
  if (writing) {
    LONG kind = kKinds[(data[1]) % (sizeof kKinds / sizeof kKinds[0])];
    engine->SetFormatPCM(44100, 2, 16, 0);
    if (kind == kKindMp3) engine->SetFormatMP3(rate, 64, channels);
    // The fourth byte also chose the channel count, so the two are tied: 13 gives two channels and
    // the value 3 here.
    if (kind == kKindAmr) engine->SetFormatAMR(rate, data[3] % 10);
    // The length is rounded down to a multiple of 4, which is whole frames for 16-bit mono and
    // stereo alike: an 11-byte input has 7 audio bytes and feeds 4.
    if (SUCCEEDED(engine->StartConversion(kind)))
      Feed(engine, WaveFormat::Pcm(static_cast<std::uint32_t>(rate), static_cast<std::uint16_t>(channels), 16),
           data + 4, (size - 4) & ~std::size_t{3});
  } else {
    WaveFormat stored;
    stored.tag = kStoredTags[data[1] % (sizeof kStoredTags / sizeof kStoredTags[0])];
    stored.samplesPerSec = static_cast<std::uint32_t>(rate);
    stored.channels = static_cast<std::uint16_t>(channels);
    stored.bitsPerSample = stored.tag == 1 ? 16 : stored.tag == 3 ? 32 : 4;
    // PCM gets its true frame size, 4 bytes for stereo. The other tags get a nominal 256 bytes per
    // channel, since the input carries no header to take a block size from.
    stored.blockAlign = static_cast<std::uint16_t>(stored.tag == 1 ? 2 * channels : 256 * channels);
    stored.avgBytesPerSec = rate * stored.blockAlign;
    if (stored.tag >= 0x0160 && stored.tag <= 0x0163) {
      // Windows Media at 128 kbit/s, with the configuration bytes each
      // decoder needs (WMA Pro and Lossless: 16 bits, front left and right).
      stored.avgBytesPerSec = 16000;
      // These bytes are fixed rather than taken from the input, so that the arbitrary data lands
      // in the decoder instead of being spent on configuration. Tags 0x0162 and 0x0163 share the
      // last, 18-byte form.
      stored.extra = stored.tag == 0x0160   ? std::vector<std::uint8_t>{0, 0, 1, 0}
                     : stored.tag == 0x0161 ? std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0}
                                            : std::vector<std::uint8_t>{16, 0, 3, 0, 0, 0, 0, 0, 0,
                                                                        0,  0, 0, 0, 0, 0xE0, 0, 0, 0};
    }
    engine->SetFormatPCM(44100, 2, 16, 0);
    // Unlike the writing path, the length is not rounded, so decoders also meet a block cut short
    // at the end.
    if (SUCCEEDED(engine->StartConversion(kKindPcm))) Feed(engine, stored, data + 4, size - 4);
  }
  engine->Release();
  return 0;
}
