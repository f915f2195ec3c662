#include "containers/qcelp_file.h"

#include <algorithm>
#include <cstring>

#include "support/byte_reader.h"

namespace velmora3 {
namespace {

constexpr std::size_t kChunkHeader = 8;  // identifier, 32-bit payload size
// Offsets in the codec block of the figures the format is made from.
constexpr std::size_t kAverageBitsAt = 100;
constexpr std::size_t kPacketSizeAt = 102;
constexpr std::size_t kBlockSizeAt = 104;
constexpr std::size_t kRateAt = 106;
constexpr std::size_t kSampleSizeAt = 108;
constexpr std::size_t kFiguresEnd = 110;  // a shorter block cannot describe the stream

struct Chunk {
  char id[4];
  std::uint32_t size;
  std::int64_t payload;  // file offset
  std::int64_t End() const { return payload + size + (size & 1); }
};

bool ReadChunkHeader(platform::File& file, std::int64_t at, Chunk* chunk) {
  std::uint8_t h[kChunkHeader];
  if (file.Seek(at) != at || file.Read(h, kChunkHeader) != static_cast<std::int64_t>(kChunkHeader))
    return false;
  ByteReader r(h, sizeof h);
  std::memcpy(chunk->id, r.Take(4), 4);
  chunk->size = r.U32le();
  chunk->payload = at + static_cast<std::int64_t>(kChunkHeader);
  return true;
}

bool Is(const Chunk& c, const char* id) { return std::memcmp(c.id, id, 4) == 0; }

}  // namespace

CQcelpFile::~CQcelpFile() { Close(); }

bool CQcelpFile::Open(const std::string& path, int access_mode, int share_mode) {
  Close();
  // This class only reads; a create request must never truncate the file.
  if (access_mode != 1 && access_mode != 2) return false;
  if (!file_.Open(path, platform::kAccessRead, share_mode)) return false;
  std::int64_t size = file_.Size();
  if (size < 0 || !Walk(size)) {
    Close();
    return false;
  }
  if (file_.Seek(data_offset_) != data_offset_) {
    Close();
    return false;
  }
  access_mode_ = 1;
  return true;
}

bool CQcelpFile::Walk(std::int64_t file_size) {
  format_ = WaveFormat();
  // The file starts with its "RIFF" form of type "QLCM"; nothing else is
  // searched for one (a file of zeros would be millions of empty chunks).
  Chunk riff{};
  char form[4];
  if (file_size < 12 || !ReadChunkHeader(file_, 0, &riff) || !Is(riff, "RIFF") || file_.Read(form, 4) != 4 ||
      std::memcmp(form, "QLCM", 4) != 0)
    return false;
  const std::int64_t riff_end = riff.payload + riff.size;

  bool have_data = false;
  for (std::int64_t at = riff.payload + 4; at + static_cast<std::int64_t>(kChunkHeader) <= file_size;) {
    Chunk c{};
    if (!ReadChunkHeader(file_, at, &c)) break;
    bool beyond = c.payload + c.size > riff_end;
    if (Is(c, "data") && !have_data) {
      have_data = true;
      data_offset_ = c.payload;
      data_size_ = std::min<std::int64_t>(c.size, file_size - c.payload);
    }
    if (beyond) break;
    if (Is(c, "vrat") && c.size >= 8) {
      // Variable-rate flag (u32) and size in packets (u32).
      std::uint8_t vrat[8];
      if (file_.Read(vrat, 8) == 8) {
        ByteReader r(vrat, 8);
        const std::uint32_t variable = r.U32le();
        const std::uint32_t packets = r.U32le();
        variable_packets_ = variable != 0 ? packets : 0;
      }
    }
    if (Is(c, "fmt ")) {
      std::uint8_t block[kFormatBlockSize] = {};
      std::size_t want = std::min<std::size_t>(c.size, kFormatBlockSize);
      std::int64_t got = file_.Read(block, static_cast<std::int64_t>(want));
      if (got >= static_cast<std::int64_t>(kFiguresEnd)) {
        ByteReader r(block, sizeof block);
        WaveFormat f;
        f.tag = kWaveTagQcelp;
        f.channels = 1;
        r.Seek(kAverageBitsAt);
        std::uint16_t average_bits = r.U16le();
        r.Seek(kBlockSizeAt);
        f.blockAlign = r.U16le();
        r.Seek(kRateAt);
        f.samplesPerSec = r.U16le();
        r.Seek(kSampleSizeAt);
        f.bitsPerSample = r.U16le();
        f.avgBytesPerSec = average_bits / 8u;
        f.extra.assign(block, block + kFormatBlockSize);
        format_ = std::move(f);
      }
    }
    at = c.End();
  }
  if (format_.tag == 0 || !have_data) return false;
  ByteReader r(format_.extra);
  r.Seek(kPacketSizeAt);
  std::uint16_t packet = r.U16le();
  std::uint64_t block_size = format_.blockAlign;
  total_samples_ = packet ? static_cast<std::uint64_t>(data_size_) * block_size / packet : 0;
  // Packets of a variable-rate file are mostly shorter than the full-rate
  // packet size: its own count says how many there are (each at least the
  // one rate byte, so no more than the data holds).
  if (variable_packets_ > 0 && data_size_ > 0)
    total_samples_ = std::min<std::uint64_t>(variable_packets_, static_cast<std::uint64_t>(data_size_)) * block_size;
  return true;
}

void CQcelpFile::Close() {
  file_.Close();
  variable_packets_ = 0;
  data_size_ = data_offset_ = position_ = 0;
  total_samples_ = 0;
  access_mode_ = 0;
}

std::int32_t CQcelpFile::Read(void* buffer, std::int32_t length) {
  if (!file_.is_open() || length <= 0) return 0;
  std::int64_t n = std::min<std::int64_t>(length, data_size_ - position_);
  if (n <= 0) return 0;
  std::int64_t got = file_.Read(buffer, n);
  if (got <= 0) return 0;
  position_ += got;
  return static_cast<std::int32_t>(got);
}

std::int64_t CQcelpFile::Seek(std::int64_t offset, int origin) {
  if (!file_.is_open()) return 0;
  std::int64_t align = std::max<std::int64_t>(format_.blockAlign, 1);
  std::int64_t rounded = offset / align * align;
  std::int64_t target;
  switch (origin) {
    case 1: target = position_ + rounded; break;
    case 2: target = data_size_ - rounded; break;
    case 3: target = rounded; break;
    default: return 0;
  }
  if (target < 0 || target > data_size_) return 0;
  if (file_.Seek(data_offset_ + target) != data_offset_ + target) return 0;
  position_ = target;
  return rounded;
}

bool IsQcelpFile(const std::string& path) {
  CQcelpFile probe;
  return probe.Open(path, 1, 0);
}

}  // namespace velmora3
