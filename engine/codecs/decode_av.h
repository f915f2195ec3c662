// A decoder on libavcodec: stored bytes become packets through the codec's
// parser (MPEG audio, AAC in ADTS, AC-3, DTS, G.723.1) or through a framing of
// our own (fixed blocks, AMR storage frames, QCELP packets), then frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec_backend.h"

namespace velmora3::engine {

enum class AvFraming {
  kParser,  // the codec's own parser finds the frames
  kBlocks,  // packets of whole units of `unit` bytes
  kAmrNb,   // storage frames: a table-of-contents byte then the speech bits
  kAmrWb,
  kQcelp,   // a rate byte then the packet for that rate
  kG7231,   // frames sized by the two low bits of their first byte
  kPackets, // every block the decoder is given is one packet (a movie's samples)
  kWavPack, // frames of "wvpk" blocks, from an initial block to a final one
};

struct AvDecoderSetup {
  int codecId = 0;            // AVCodecID
  const char* name = nullptr; // a decoder chosen by name instead (e.g. "g726le")
  AvFraming framing = AvFraming::kParser;
  int unit = 1;               // kBlocks: bytes of one unit
  int unitsPerPacket = 1;     // kBlocks: units handed to the codec at once
  int rate = 0;
  int channels = 0;
  int blockAlign = 0;
  int bitsPerCodedSample = 0;
  std::int64_t bitRate = 0;   // bits per second; WMA 1 and 2 choose their band layout by it
  std::vector<std::uint8_t> extradata;
  // MPEG audio: a first frame carrying a Xing/Info/VBRI header is skipped and
  // the encoder delay and padding of a LAME header are trimmed.
  bool mpegGapless = false;
};

// nullptr with *status set when the codec cannot be opened.
std::unique_ptr<Decoder> MakeAvDecoder(const AvDecoderSetup& setup, HRESULT* status);

// The encoder delay and padding that a first MPEG audio frame records, as
// sample frames to drop at the start and the end of the decoder's output.
struct MpegGapless {
  bool infoFrame = false;  // the frame is a Xing/Info/VBRI header, not audio
  std::int64_t skip = 0;
  std::int64_t hold = 0;
  // The decoder's output frames that hold audio, from the frame count of the
  // header (-1 when it has none): frames beyond are padding.
  std::int64_t limit = -1;
};
MpegGapless ParseMpegInfoFrame(const std::uint8_t* frame, std::size_t size);

}  // namespace velmora3::engine
