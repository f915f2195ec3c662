/*
 * Searches the input for the first "MP+", reads the bit-packed header there and derives the
 * average bit rate from file size and frame count. Analyze by path opens a reader and hands it to
 * the other Analyze, which resets the object, locates the magic and passes the bytes from it on to
 * ReadHeader. ReadHeader takes its fields from WordBits in strict order, so each skip matters to
 * all later fields. The figures count only after a true result, since a failed parse can leave
 * some of them set. PatchHeader works on the file alone and shares no state with the rest.
 */
#include "streams/mpeg_plus_info.h"

#include <cstring>
#include <vector>

#include "platform/file.h"
#include "streams/stream_reader.h"

namespace velmora3 {
namespace {

constexpr std::size_t kBlock = 4096;       // search block and header bytes read
constexpr std::size_t kMinHeader = 30;     // shortest header accepted
constexpr std::uint32_t kMagic = 0x2B504D; // "MP+" in the low bytes of a little-endian word
constexpr std::int32_t kRates[4] = {44100, 48000, 37800, 32000};

// Bits most significant first from consecutive 32-bit little-endian words;
// zero bits past the end.
class WordBits {
 public:
  // Keeps a pointer, not a copy: the buffer must outlive the reader.
  WordBits(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t Peek(unsigned n) const {
    WordBits copy = *this;
    return copy.Get(n);
  }
  std::uint32_t Get(unsigned n) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  void Skip(unsigned n) { Get(n); }

 private:
  std::uint32_t Bit() {
    std::size_t word = bit_ / 32;
    // Bit 0 is the top bit of the word, so the fourth byte in memory is read first.
    unsigned shift = 31 - static_cast<unsigned>(bit_ % 32);
    ++bit_;
    std::size_t at = word * 4;
    // Only whole words are read; one to three trailing bytes count as zero bits.
    if (at + 4 > size_) return 0;
    std::uint32_t w = std::uint32_t{data_[at]} | (std::uint32_t{data_[at + 1]} << 8) |
                      (std::uint32_t{data_[at + 2]} << 16) | (std::uint32_t{data_[at + 3]} << 24);
    return (w >> shift) & 1;
  }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t bit_ = 0;
};

}  // namespace

bool CMpegPlusInfo::Analyze(const std::string& path) {
  *this = CMpegPlusInfo();
  StreamReader in;
  if (!in.OpenFile(path)) return false;
  return Analyze(in);
}

bool CMpegPlusInfo::Analyze(StreamReader& in) {
  *this = CMpegPlusInfo();
  if (!in.is_open()) return false;
  std::vector<std::uint8_t> block(kBlock);
  // Blocks overlap by 3 bytes so a "MP+" across a boundary is seen.
  std::int64_t found = -1;
  // A magic at offset 4094 is cut by the first block, but the second starts at 4093 and finds it
  // at index 1.
  for (std::int64_t start = 0;; start += kBlock - 3) {
    std::int64_t n = in.ReadAt(start, block.data(), kBlock);
    if (n < 5) break;
    for (std::int64_t i = 0; i + 3 <= n; ++i)
      if (std::memcmp(block.data() + i, "MP+", 3) == 0) {
        found = start + i;
        break;
      }
    if (found >= 0 || n < static_cast<std::int64_t>(kBlock)) break;
  }
  if (found < 0) return false;
  header_offset_ = found;
  // Read again from the magic on, as the search block may hold only its first few bytes.
  std::int64_t n = in.ReadAt(found, block.data(), kBlock);
  if (n <= 0 || !ReadHeader(block.data(), static_cast<std::size_t>(n))) return false;
  file_size_ = in.size();
  // Without frames there is no duration to divide by, so a fixed rate stands in.
  if (frame_count_ == 0) {
    bit_rate_ = 128;
  } else {
    // The 128-bit product cannot overflow, and the division truncates: 4,000,000 bytes at 44100 Hz
    // in 10,000 frames give 122.5, stored as 122.
    __int128 bits = static_cast<__int128>(file_size_) * 8 * sample_rate_;
    bit_rate_ = static_cast<std::int32_t>(bits / (static_cast<__int128>(1000 * 1152) * frame_count_));
  }
  return true;
}

bool CMpegPlusInfo::ReadHeader(const std::uint8_t* header, std::size_t size) {
  // The minimum also covers the direct access to byte 10 and the 25 bytes the version 7 branch
  // consumes.
  if (size < kMinHeader || std::memcmp(header, "MP+", 3) != 0) return false;
  if (size > kBlock) size = kBlock;
  profile_ = 4294967296.0f;
  sample_rate_ = kRates[header[10] & 3];
  WordBits bits(header, size);
  std::uint32_t first = bits.Peek(32);
  std::uint32_t top = first >> 24;
  std::int32_t version;
  // The version byte follows "MP+" in memory and so forms the top byte of the little-endian word.
  if ((first & 0xFFFFFF) == kMagic && (top == 0x07 || top == 0x17 || top == 0xF7)) {
    version = static_cast<std::int32_t>(bits.Get(8));
    bits.Skip(24);
  } else {
    if ((first & 0xFFFFFF) == kMagic && top > 0x71) return false;
    version = static_cast<std::int32_t>(bits.Peek(21) & 0x3FF);
    if (version < 4 || version > 6) return false;
  }
  if (version >= 4 && version <= 6) {
    bit_rate_ = static_cast<std::int32_t>(bits.Get(9));
    bits.Skip(1);  // intensity stereo
    bits.Skip(1);  // mid-side stereo
    version = static_cast<std::int32_t>(bits.Get(10));
    bits.Skip(5);  // maximum band
    bits.Skip(6);  // block size
    frame_count_ = version == 4 ? bits.Get(16) : bits.Get(32);
    sample_rate_ = 44100;
    if (version < 4 || version > 6) return false;
  } else if (version == 7 || version == 0x17 || version == 0xF7) {
    // Stays 0 for a direct caller of ReadHeader; Analyze computes it afterwards.
    bit_rate_ = 0;
    frame_count_ = bits.Get(32);
    bits.Skip(1);  // intensity stereo
    bits.Skip(1);  // mid-side stereo
    bits.Skip(6);  // maximum band
    profile_ = static_cast<float>(bits.Get(4));
    bits.Skip(2);  // link
    // These two bits are the low bits of byte 10, the same ones used for the rate above.
    sample_rate_ = kRates[bits.Get(2)];
    bits.Skip(16 * 5);  // maximum level, title gain and peak, album gain and peak
    bits.Skip(1);       // true gapless
    bits.Skip(11);      // last-frame length
    bits.Skip(20);
    bits.Skip(8);  // encoder version
  } else {
    return false;
  }
  stream_version_ = version;
  profile_ -= 6;
  total_samples_ = frame_count_ * kSamplesPerFrame;
  return true;
}

bool CMpegPlusInfo::PatchHeader(const std::string& path, std::uint32_t frame_count,
                                std::uint32_t last_frame_samples) {
  platform::File file;
  if (!file.Open(path, platform::kAccessReadWrite, platform::kShareDenyWrite)) return false;
  if (file.Size() < 24) return false;  // no header to patch
  std::uint8_t count[4] = {static_cast<std::uint8_t>(frame_count), static_cast<std::uint8_t>(frame_count >> 8),
                           static_cast<std::uint8_t>(frame_count >> 16), static_cast<std::uint8_t>(frame_count >> 24)};
  // The true-gapless flag and the 11-bit last-frame length, top of the word at 20.
  std::uint16_t last = static_cast<std::uint16_t>(((last_frame_samples & 0x7FF) << 4) | 0x8000);
  // Low byte first: a length of 1000 gives 0x3E80, with the flag 0xBE80, written as 80 BE.
  std::uint8_t tail[2] = {static_cast<std::uint8_t>(last), static_cast<std::uint8_t>(last >> 8)};
  return file.Seek(4) == 4 && file.Write(count, 4) == 4 && file.Seek(22) == 22 && file.Write(tail, 2) == 2;
}

WaveFormat CMpegPlusInfo::Format() const {
  WaveFormat f;
  f.tag = kWaveTagMusepack;
  f.channels = 2;
  f.samplesPerSec = static_cast<std::uint32_t>(sample_rate_);
  // One kbit/s is 125 bytes per second, so 122 becomes 15250.
  f.avgBytesPerSec = static_cast<std::uint32_t>(bit_rate_ > 0 ? bit_rate_ * 125 : 0);
  f.blockAlign = kBlockAlign;
  f.bitsPerSample = 16;
  return f;
}

}  // namespace velmora3
