// The figures of a sound track that only its codec's configuration atom
// holds: sample descriptions of ALAC, FLAC, Opus, AC-3 and E-AC-3 keep the
// real rate, channels and sample size in an atom of their extension ("alac"
// magic cookie, "dfLa" STREAMINFO, "dOps", "dac3", "dec3"), and the average
// bit rate in "btrt". The description's own fields hold placeholders (a
// 16-bit rate field cannot say 96000 Hz).
#pragma once

#include <cstddef>
#include <cstdint>

#include "containers/mov_track.h"

namespace velmora3 {

// The payload of the first atom of `type` among the atoms of a description's
// extension (walked in order, never past its end); nullptr when none.
const std::uint8_t* FindExtensionAtom(const MovSampleDescription& d, std::uint32_t type, std::size_t* size);

// Sets the rate, channels, sample size and average bytes per second of *f
// from the configuration atoms the description has; fields without an atom
// that states them are left alone.
void DescribeFromCodecConfig(const MovSampleDescription& d, WaveFormat* f);

}  // namespace velmora3
