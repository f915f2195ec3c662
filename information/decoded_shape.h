// Asking the conversion engine what a stream decodes to, for streams whose
// stored description cannot say (AAC with implicit spectral band replication
// or parametric stereo): the engine decodes the first packets with a decoder
// of its own ("ProbeDecoder") and hands back the PCM record it produced
// ("ProbedFormat"). The file object and the information object both measure
// such streams through these, so that they report the same figures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "containers/mov_file.h"
#include "information/audio_info_record.h"
#include "outside/conversion_engine.h"
#include "platform/com_ptr.h"
#include "streams/aac_info.h"
#include "support/wave_format.h"

namespace velmora3 {

// True with *decoded set to the decoder's PCM record when the engine decoded
// something of `first` (`size` bytes of the stream as the reads hand it out);
// false when it cannot say (no back-end, nothing decoded, an engine without
// the probe).
bool DecodedShape(IConversionEngine* engine, const WaveFormat& stored, const std::uint8_t* first, std::size_t size,
                  WaveFormat* decoded);

// A conversion engine made through the runtime, for a measure that needs a
// decoder; empty when none is installed.
ComPtr<IConversionEngine> NewProbeEngine();

// A movie's track whose shape only its decoder knows (shapeFromDecoder)
// takes what the engine decodes its first units to; other tracks, and any
// track when the engine cannot say, keep their description's figures.
// `engine` may be null: one is then made through the runtime, only for such
// a track.
void ProbeMovieTrackShape(CMovFile& movie, int index, IConversionEngine* engine);

// Bytes that hold the first units of an ADTS stream for DecodedShape: two
// frames of at most 8191 bytes each, as a parser holds the first until the
// second starts.
inline constexpr std::size_t kAdtsProbeBytes = 2 * 8191;

// Whether an ADTS stream (`aac`, read from `first`, `size` bytes from its
// first frame on) may carry an implicit extension: LC at a core rate of
// 24000 Hz or less. True with *decoded set when it does and its decoder
// delivers another rate or channel count than the headers say; *samples is
// then the stream's frames at the decoded rate.
bool AdtsDecodedShape(IConversionEngine* engine, const CAacInfo& aac, const std::uint8_t* first, std::size_t size,
                      WaveFormat* decoded, std::uint64_t* samples);
// Whether AdtsDecodedShape may find another shape for `aac`.
bool MayCarryImplicitExtension(const CAacInfo& aac);
// Puts what AdtsDecodedShape found into a stream's figures: the rate and the
// frames and, when a mono core plays in stereo (parametric stereo), the
// channels with the mask stereo has, which the analyser gives mono too.
void DescribeDecodedShape(const WaveFormat& decoded, std::uint64_t samples, AudioInfoRecord& r);

}  // namespace velmora3
