#include "containers/mov_chunk_table.h"

#include <algorithm>
#include <vector>

#include "containers/mov_sound_format.h"
#include "support/byte_reader.h"
#include "support/checked.h"

namespace velmora3 {

// Reads a table atom's entries: version/flags, count, then count entries of
// `fields` values of `width` bytes, cut to what the atom holds. A count of 0
// reads one entry when the atom has its bytes.
void ReadMovSampleTable(CMovFileRaw& raw, const MovAtomHeader& atom, int fields, int width, MovSampleTable* table) {
  std::vector<std::uint8_t> p;
  raw.ReadPayload(atom, atom.payloadSize, &p);
  MovSampleTable t;
  t.header = atom;
  t.present = true;
  ByteReader r(p);
  t.versionFlags = r.U32be();
  std::uint64_t count = r.U32be();
  if (atom.type == MovType("stsz")) {
    t.sampleSize = static_cast<std::uint32_t>(count);
    t.sampleCount = r.U32be();
    count = t.sampleSize == 0 ? t.sampleCount : 0;
  } else if (count == 0) {
    count = 1;
  }
  if (!r) count = 0;
  const std::uint64_t fit = r.remaining() / (static_cast<std::uint64_t>(fields) * width);
  count = std::min(count, fit);
  t.entries.resize(static_cast<std::size_t>(count * fields));
  for (auto& v : t.entries) v = width == 8 ? r.U64be() : r.U32be();
  t.count = static_cast<std::uint32_t>(count);
  if (atom.type == MovType("stsz") && t.sampleSize == 0) t.sampleCount = count;
  *table = std::move(t);
}

void BuildMovChunks(MovTrack& track, std::uint64_t file_end, const MovAtomHeader& mdat) {
  const bool sound = track.trackKind == kMovKindSound;
  if (sound) velmora3::FillPacketDefaults(track);
  track.chunks.clear();
  const MovSampleDescription* d = track.first();
  const std::uint32_t spp = d && d->samplesPerPacket ? d->samplesPerPacket : 1;
  const std::uint64_t bpf = d ? d->bytesPerFrame : 0;
  const std::uint64_t bpp = d ? d->bytesPerPacket : 0;
  const bool raw_format = d && d->format == MovType("raw ");
  const bool has_array = track.HasSizeArray();
  const std::vector<std::uint64_t>& sizes = track.stsz.entries;
  const std::uint64_t sample_size = track.stsz.sampleSize;
  const std::uint64_t sample_count = has_array ? sizes.size() : track.stsz.sampleCount;
  const std::uint64_t chunk_count = track.stco.entries.size();

  bool determined = true;
  std::uint64_t data_size = 0;
  std::uint64_t expected_units = 0;
  if (has_array) {
    for (std::uint64_t s : sizes) data_size = SaturatingAdd(data_size, s);
  } else {
    std::uint64_t n = sample_count ? sample_count : chunk_count;
    if (track.trackKind == kMovKindVideo || track.trackKind == kMovKindMpeg) {
      data_size = SaturatingMul(sample_size, n);
    } else if (sound) {
      expected_units = SaturatingMul(sample_size, n);
      determined = false;
    }
  }
  if (chunk_count == 0 || track.stsc.entries.empty()) {
    track.dataSize = data_size;
    return;
  }
  // No chunk reaches past the media data or the end of the file.
  std::uint64_t media_end = mdat.size ? mdat.dataStart + mdat.payloadSize : file_end;
  if (file_end) media_end = std::min(media_end, file_end);
  auto cap = [&](std::uint64_t offset, std::uint64_t bytes) {
    const std::uint64_t end = file_end ? file_end : media_end;
    return offset >= end ? 0 : std::min(bytes, end - offset);
  };

  const std::vector<std::uint64_t>& runs = track.stsc.entries;  // first chunk, samples per chunk, description
  const std::size_t run_count = runs.size() / 3;
  std::size_t run = 0;
  std::uint64_t first_sample = 0, running_bytes = 0, running_units = 0, max_chunk = 0;
  track.chunks.reserve(static_cast<std::size_t>(chunk_count));
  for (std::uint64_t i = 0; i + 1 < chunk_count; ++i) {
    while (run + 1 < run_count && runs[(run + 1) * 3] <= i + 1) ++run;
    std::uint64_t units = runs[run * 3 + 1];
    std::uint64_t bytes = 0;
    std::uint64_t chunk_units = units;
    if (has_array) {
      std::uint64_t last = std::min(SaturatingAdd(first_sample, units), sample_count);
      for (std::uint64_t s = first_sample; s < last; ++s) bytes = SaturatingAdd(bytes, sizes[static_cast<std::size_t>(s)]);
    } else if (sample_size <= 1) {
      std::uint64_t u = raw_format ? units & ~std::uint64_t{1} : units;
      bytes = SaturatingMul(u / spp, bpf);
    } else {
      bytes = SaturatingMul(units, sample_size);
      if (track.trackKind == kMovKindVideo) chunk_units = bytes / sample_size;
      else if (sound && bpp) chunk_units = SaturatingMul(bytes / bpp, spp);
    }
    const std::uint64_t offset = track.stco.entries[static_cast<std::size_t>(i)];
    bytes = cap(offset, bytes);
    track.chunks.push_back({offset, bytes, chunk_units});
    max_chunk = std::max(max_chunk, bytes);
    running_bytes = SaturatingAdd(running_bytes, bytes);
    running_units = SaturatingAdd(running_units, chunk_units);
    first_sample = SaturatingAdd(first_sample, units);
  }

  const std::uint64_t last_offset = track.stco.entries.back();
  std::uint64_t bytes;
  // The samples left for the last chunk when the tables count them: its run's
  // samples per chunk, or fewer when the sample count ends sooner. Media data
  // often go on past the last chunk (other tracks, other atoms), so its size
  // comes from these figures whenever they exist.
  std::uint64_t last_units = 0;
  if (sound && !has_array && sample_count > first_sample) {
    while (run + 1 < run_count && runs[(run + 1) * 3] <= chunk_count) ++run;
    last_units = std::min(runs[run * 3 + 1], sample_count - first_sample);
  }
  if (determined && data_size >= running_bytes) {
    bytes = data_size - running_bytes;
  } else if (last_units) {
    if (sample_size <= 1) {
      const std::uint64_t u = raw_format ? last_units & ~std::uint64_t{1} : last_units;
      bytes = SaturatingMul(u / spp, bpf);
    } else {
      bytes = SaturatingMul(last_units, sample_size);
    }
  } else {
    bytes = last_offset < media_end ? media_end - last_offset : 0;
    if (sound && !has_array && !track.chunks.empty() && bytes > max_chunk) {
      // Estimated from the units per byte of the first chunk; without a
      // usable first chunk the largest chunk stands in.
      const MovChunk& c0 = track.chunks.front();
      std::uint64_t estimate = max_chunk;
      if (c0.byteCount && c0.sampleCount) {
        double per_byte = static_cast<double>(c0.sampleCount) / static_cast<double>(c0.byteCount);
        double left = expected_units > running_units ? static_cast<double>(expected_units - running_units) : 0.0;
        double e = left / per_byte;
        estimate = e < static_cast<double>(max_chunk) ? static_cast<std::uint64_t>(e) : max_chunk;
      }
      bytes = std::min(max_chunk, estimate);
    }
  }
  // The last chunk, whose size is estimated, ends with the media data.
  auto cap_media = [&](std::uint64_t offset, std::uint64_t n) {
    return offset >= media_end ? 0 : std::min(n, media_end - offset);
  };
  bytes = cap_media(last_offset, bytes);
  track.chunks.push_back({last_offset, bytes, 0});
  running_bytes = SaturatingAdd(running_bytes, bytes);

  if (sound && raw_format && !track.stts.entries.empty() && running_bytes < track.stts.entries[0]) {
    MovChunk& last = track.chunks.back();
    const std::uint64_t grown = cap_media(last.offset, last.byteCount + (track.stts.entries[0] - running_bytes));
    running_bytes += grown - last.byteCount;
    last.byteCount = grown;
  }
  // Never more than the chunks hold: sample sizes are the file's word only.
  track.dataSize = running_bytes;
}

bool HasFixedFrames(const MovTrack& track) {
  const std::uint16_t tag = track.format.tag;
  const MovSampleDescription* d = track.first();
  const bool frames = tag == kWaveTagPcm || tag == kWaveTagFloat || tag == kWaveTagAlaw || tag == kWaveTagMulaw;
  return frames && d && d->samplesPerPacket <= 1 && track.format.blockAlign != 0;
}

bool TrimFrameChunks(MovTrack& track, std::uint64_t skip, std::uint64_t keep) {
  if (!HasFixedFrames(track)) return false;
  std::uint64_t front = SaturatingMul(skip, track.format.blockAlign);
  std::uint64_t left = SaturatingMul(keep, track.format.blockAlign);
  std::vector<MovChunk> kept;
  for (const MovChunk& c : track.chunks) {
    MovChunk k = c;
    const std::uint64_t cut = std::min(front, k.byteCount);
    k.offset += cut;
    k.byteCount -= cut;
    front -= cut;
    k.byteCount = std::min(k.byteCount, left);
    left -= k.byteCount;
    // Reading takes an empty chunk for the end of the track.
    if (k.byteCount) kept.push_back(k);
  }
  track.chunks = std::move(kept);
  track.dataSize = SaturatingMul(keep, track.format.blockAlign) - left;
  return true;
}

}  // namespace velmora3
