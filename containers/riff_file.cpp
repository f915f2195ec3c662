#include "containers/riff_file.h"

#include <algorithm>
#include <vector>

#include "containers/acm_resize.h"
#include "support/byte_reader.h"
#include "support/byte_writer.h"
#include "support/checked.h"

namespace velmora3 {
namespace {

using platform::FourCc;
using platform::RiffChunk;
using platform::RiffIo;

constexpr std::uint32_t kWave = FourCc("WAVE");
constexpr std::uint32_t kFmt = FourCc("fmt ");
constexpr std::uint32_t kFact = FourCc("fact");
constexpr std::uint32_t kMext = FourCc("mext");
constexpr std::uint32_t kData = FourCc("data");
constexpr std::uint32_t kJunk = FourCc("JUNK");
constexpr std::uint32_t kDs64 = FourCc("ds64");
constexpr std::uint32_t kRf64 = FourCc("RF64");
constexpr std::uint32_t kBw64 = FourCc("BW64");
// What an RF64 file keeps in a 32-bit size that "ds64" holds.
constexpr std::uint32_t kSeeDs64 = 0xFFFFFFFFu;
// The part of a "ds64" payload read and written here: RIFF size, data size,
// sample count.
constexpr std::uint32_t kDs64Sizes = 24;

// The fixed part of a "fmt " chunk before cbSize (a PCMWAVEFORMAT).
constexpr std::uint32_t kPcmFormatSize = 16;
// An "mext" payload: sound information (2 bytes), frame size (2 bytes), ten
// zero bytes (ancillary data length, ancillary data definition, reserved).
constexpr std::uint16_t kMextSoundInformation = 15;
constexpr std::size_t kMextZeros = 10;

bool TagHasNoExtra(std::uint16_t tag) {
  return tag == kWaveTagPcm || tag == kWaveTagFloat || tag == kWaveTagAlaw || tag == kWaveTagMulaw;
}

}  // namespace

CRiffFile::~CRiffFile() { Close(0); }

void CRiffFile::set_format(const WaveFormat& format) {
  format_ = format;
  if (format_.extra.size() > kWaveFormatMaxExtra) format_.extra.resize(kWaveFormatMaxExtra);
}

bool CRiffFile::Open(const std::string& path, int access_mode, int share_mode) {
  if (is_open()) Close(0);
  if (access_mode != kOpenRead && access_mode != kOpenReadWrite && access_mode != kOpenCreate)
    return false;
  if (!io_.Open(path, access_mode, share_mode)) return false;
  format_ = WaveFormat{};
  data_size_ = position_ = data_offset_ = fact_position_ = ds64_position_ = 0;
  fact_frames_ = 0;
  riff_chunk_ = data_chunk_ = RiffChunk{};
  wrote_data_ = false;
  rf64_ = false;

  if (access_mode != kOpenCreate) {
    std::int64_t file_size = io_.Size();
    std::uint8_t form[4] = {};
    if (file_size < 0 || io_.Seek(0) != 0 || io_.Read(form, 4) != 4) {
      io_.Close();
      return false;
    }
    const std::uint32_t form_id = ByteReader(form, 4).U32le();
    if (form_id == kRf64 || form_id == kBw64) {
      if (!OpenRf64(file_size)) {
        io_.Close();
        format_ = WaveFormat{};
        data_size_ = data_offset_ = ds64_position_ = 0;
        rf64_ = false;
        return false;
      }
      access_mode_ = access_mode;
      return true;
    }
    if (io_.Seek(0) != 0 || !WalkChunks() || io_.Seek(0) != 0) {
      io_.Close();
      return false;
    }
    RiffChunk riff;
    riff.form_type = kWave;
    RiffChunk data;
    data.id = kData;
    if (!io_.Descend(&riff, nullptr, RiffIo::kFindRiff) ||
        !io_.Descend(&data, &riff, RiffIo::kFindChunk)) {
      io_.Close();
      return false;
    }
    riff_chunk_ = riff;
    data_chunk_ = data;
    data_offset_ = data.data_offset;
    // A data chunk that claims more than the file holds ends at the end of the file.
    data_size_ = std::min<std::int64_t>(data.size, file_size - data_offset_);
  }
  access_mode_ = access_mode;
  return true;
}

bool CRiffFile::WalkChunks() {
  // A WAVE file starts with its RIFF form: anything else at offset 0 is no
  // WAVE file, and is not searched for one (ten megabytes of zeros would be
  // 1.3 million empty chunks to step over).
  RiffChunk riff;
  if (!io_.Descend(&riff, nullptr) || riff.id != platform::kFourCcRiff || riff.form_type != kWave)
    return false;
  const std::int64_t riff_end = riff.data_offset + riff.size;
  for (;;) {
    RiffChunk chunk;
    if (!io_.Descend(&chunk, &riff)) break;
    if (chunk.data_offset + chunk.size > riff_end) break;
    if (chunk.id == kFmt) ReadFormatChunk(chunk);
    if (chunk.id == kFact && chunk.size >= 4) {
      std::uint8_t count[4];
      if (io_.Read(count, 4) == 4) fact_frames_ = ByteReader(count, 4).U32le();
    }
    // "data", "fact", "LIST", "cue " and any other chunk: located again or
    // read elsewhere.
    if (!io_.Ascend(&chunk)) break;
  }
  if (format_.tag == 0) return false;
  DeriveFormatFigures();
  return true;
}

void CRiffFile::DeriveFormatFigures() {
  if (format_.IsPcm() && format_.bitsPerSample % 8 != 0 && format_.bitsPerSample < 32) {
    // Fewer valid bits than the sample container (12 in 16, 20 in 24): the
    // samples are stored as PCM of the container size, low bits zero.
    format_.bitsPerSample = static_cast<std::uint16_t>((format_.bitsPerSample + 7) / 8 * 8);
  }
  // The figures of PCM follow from its shape whatever the header says.
  if (format_.tag != kWaveTagPcm) return;
  format_.blockAlign = static_cast<std::uint16_t>(std::uint32_t{format_.channels} * format_.bitsPerSample / 8);
  format_.avgBytesPerSec = std::uint32_t{format_.blockAlign} * format_.samplesPerSec;
}

bool CRiffFile::OpenRf64(std::int64_t file_size) {
  std::uint8_t head[12];
  if (io_.Seek(0) != 0 || io_.Read(head, 12) != 12) return false;
  ByteReader form(head, 12);
  form.Skip(8);
  if (form.U32le() != kWave) return false;
  bool have_ds64 = false;
  std::uint64_t ds64_data = 0;
  // Every chunk header is 8 bytes, so each step moves at least that far.
  std::int64_t at = 12;
  while (at <= file_size - 8) {
    std::uint8_t h[8];
    if (io_.Seek(at) != at || io_.Read(h, 8) != 8) return false;
    ByteReader hr(h, 8);
    RiffChunk chunk;
    chunk.id = hr.U32le();
    chunk.size = hr.U32le();
    chunk.data_offset = at + 8;
    if (chunk.id == kDs64 && !have_ds64) {
      if (chunk.size < kDs64Sizes) return false;
      std::uint8_t d[kDs64Sizes];
      if (io_.Read(d, kDs64Sizes) != kDs64Sizes) return false;
      ByteReader dr(d, kDs64Sizes);
      dr.U64le();  // the RIFF size: the walk is bounded by the file instead
      ds64_data = dr.U64le();
      have_ds64 = true;
      ds64_position_ = at;
    } else if (chunk.id == kFmt) {
      ReadFormatChunk(chunk);
    } else if (chunk.id == kFact && chunk.size >= 4) {
      // A count past 32 bits is marked "see ds64"; the frames then follow
      // from the blocks.
      std::uint8_t count[4];
      if (io_.Read(count, 4) == 4 && ByteReader(count, 4).U32le() != kSeeDs64)
        fact_frames_ = ByteReader(count, 4).U32le();
    } else if (chunk.id == kData) {
      if (!have_ds64 || format_.tag == 0) return false;
      const std::int64_t left = file_size - chunk.data_offset;
      // A marked size with no "ds64" figure (a stream written without
      // seeking back) runs to the end of the file, like a plain WAVE's.
      std::uint64_t declared = chunk.size;
      if (chunk.size == kSeeDs64) declared = ds64_data != 0 ? ds64_data : static_cast<std::uint64_t>(left);
      data_offset_ = chunk.data_offset;
      data_size_ = static_cast<std::int64_t>(std::min<std::uint64_t>(declared, static_cast<std::uint64_t>(left)));
      data_chunk_ = chunk;
      DeriveFormatFigures();
      rf64_ = true;
      return io_.Seek(data_offset_) == data_offset_;
    }
    at = chunk.data_offset + chunk.size + (chunk.size & 1);
  }
  return false;
}

std::int64_t CRiffFile::frame_count() const {
  if (format_.IsPcmOrFloat()) return -1;
  if (fact_frames_ != 0) return fact_frames_;
  return AdpcmBlockFrames(format_, data_size_);
}

// Reads a "fmt " chunk into the format; a chunk too short for the record is
// skipped. Extra bytes are taken only from within the chunk.
bool CRiffFile::ReadFormatChunk(const RiffChunk& chunk) {
  const std::uint32_t readable =
      std::min<std::uint32_t>(chunk.size, kWaveFormatBaseSize + kWaveFormatMaxExtra);
  if (readable < kPcmFormatSize) return false;
  std::vector<std::uint8_t> bytes(readable);
  if (io_.Read(bytes.data(), readable) != readable) return false;
  WaveFormat f;
  if (!WaveFormat::ParseChunk(bytes.data(), bytes.size(), f)) return false;
  ByteReader r(bytes);
  r.Skip(kPcmFormatSize);
  const std::uint16_t declared_extra = r.remaining() >= 2 ? r.U16le() : 0;
  if (TagHasNoExtra(f.tag) ||
      ((f.tag == kWaveTagAc3 || f.tag == kWaveTagDts) && declared_extra > 100))
    f.extra.clear();
  format_ = std::move(f);
  return true;
}

bool CRiffFile::WriteHeader() {
  if (!is_open() || access_mode_ == kOpenRead || data_offset_ != 0) return false;
  riff_chunk_ = RiffChunk{};
  riff_chunk_.form_type = kWave;
  if (!io_.CreateChunk(&riff_chunk_, RiffIo::kCreateRiff)) return false;

  // Room for "ds64", should the file pass 4 GiB.
  RiffChunk junk;
  junk.id = kJunk;
  const std::uint8_t zeros[kDs64Size] = {};
  if (!io_.CreateChunk(&junk)) return false;
  ds64_position_ = junk.data_offset - 8;
  if (io_.Write(zeros, kDs64Size) != kDs64Size || !io_.Ascend(&junk)) return false;

  WaveFormat fmt = format_;
  if (fmt.tag == kWaveTagPcm) fmt.extra.clear();
  std::vector<std::uint8_t> payload = fmt.Serialize();
  RiffChunk chunk;
  chunk.id = kFmt;
  if (!io_.CreateChunk(&chunk) ||
      io_.Write(payload.data(), static_cast<std::int64_t>(payload.size())) !=
          static_cast<std::int64_t>(payload.size()) ||
      !io_.Ascend(&chunk))
    return false;

  chunk = RiffChunk{};
  chunk.id = kFact;
  const std::uint8_t zero[4] = {0, 0, 0, 0};
  if (!io_.CreateChunk(&chunk)) return false;
  fact_position_ = chunk.data_offset;
  if (io_.Write(zero, 4) != 4 || !io_.Ascend(&chunk)) return false;

  if ((fmt.tag == kWaveTagMpeg || fmt.tag == kWaveTagMpegLayer3) && broadcast_mpeg_ != 0) {
    std::uint32_t frame_size =
        fmt.samplesPerSec == 0 ? 0 : fmt.avgBytesPerSec * 1152u / fmt.samplesPerSec;
    if (fmt.samplesPerSec < 32000) frame_size /= 2;
    ByteWriter w;
    w.U16le(kMextSoundInformation);
    w.U16le(static_cast<std::uint16_t>(frame_size));
    w.Zeros(kMextZeros);
    chunk = RiffChunk{};
    chunk.id = kMext;
    if (!io_.CreateChunk(&chunk) ||
        io_.Write(w.bytes().data(), static_cast<std::int64_t>(w.size())) !=
            static_cast<std::int64_t>(w.size()) ||
        !io_.Ascend(&chunk))
      return false;
  }

  data_chunk_ = RiffChunk{};
  data_chunk_.id = kData;
  if (!io_.CreateChunk(&data_chunk_)) return false;
  data_offset_ = data_chunk_.data_offset;
  data_size_ = position_ = 0;
  return true;
}

std::int32_t CRiffFile::Write(const void* buffer, std::int32_t length) {
  if (!is_open() || (access_mode_ != kOpenReadWrite && access_mode_ != kOpenCreate) || length < 0 ||
      (length > 0 && !buffer))
    return 0;
  if (length == 0) return 0;
  const std::int64_t at = data_offset_ + position_;
  const std::int64_t size = io_.Size();
  if (size < 0) return 0;
  // A file without room for "ds64" must stay describable: its RIFF size (end
  // of file, pad byte included, less the 8 header bytes) is a 32-bit field.
  if (data_offset_ > 0 && ds64_position_ == 0) {
    std::int64_t end = std::max(size, at + length);
    std::int64_t pad = (end - data_offset_) & 1;
    if (end + pad - 8 > static_cast<std::int64_t>(kMaxRiffSize)) return 0;
  }
  std::int64_t n = io_.Write(buffer, length);
  if (n != length) {
    io_.Seek(at);  // a failed write counts as none: the next one lands here again
    return 0;
  }
  position_ += n;
  data_size_ += n;
  wrote_data_ = true;
  return static_cast<std::int32_t>(n);
}

std::int32_t CRiffFile::Read(void* buffer, std::int32_t length) {
  if (!is_open() || length <= 0 || !buffer) return 0;
  // Chunks after the audio data (INFO lists, markers) are not audio.
  const std::int64_t left = data_size_ - position_;
  const std::int64_t want = std::min<std::int64_t>(length, std::max<std::int64_t>(left, 0));
  std::int64_t n = want > 0 ? io_.Read(buffer, want) : 0;
  if (n > 0) {
    position_ += n;
    return static_cast<std::int32_t>(n);
  }
  if (position_ < data_size_) position_ = data_size_;
  return 0;
}

std::int64_t CRiffFile::Seek(std::int64_t offset, int origin) {
  if (!is_open()) return 0;
  const std::int64_t align = format_.blockAlign < 1 ? 1 : format_.blockAlign;
  const std::int64_t rounded = offset / align * align;
  std::int64_t base;
  switch (origin) {
    case kSeekData:
      base = data_offset_;
      break;
    case kSeekCurrent:
      base = data_offset_ + position_;
      break;
    case kSeekEnd:
      base = io_.Size();
      if (base < 0) return 0;
      break;
    default:
      return 0;
  }
  std::int64_t target;
  if (!CheckedAdd(base, rounded, &target) || target < data_offset_) return 0;
  if (io_.Seek(target) != target) {
    io_.Seek(data_offset_ + position_);
    return 0;
  }
  position_ = target - data_offset_;
  return rounded;
}

bool CRiffFile::WriteRf64Sizes(std::int64_t end, std::uint64_t sample_count) {
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(end - data_offset_);
  if (data_bytes & 1) {
    const std::uint8_t pad = 0;
    if (io_.Seek(end) != end || io_.Write(&pad, 1) != 1) return false;
    ++end;
  }
  auto put = [this](std::int64_t at, ByteWriter& w) {
    const auto n = static_cast<std::int64_t>(w.size());
    return io_.Seek(at) == at && io_.Write(w.bytes().data(), n) == n;
  };
  ByteWriter sizes;
  sizes.U64le(static_cast<std::uint64_t>(end - 8));
  sizes.U64le(data_bytes);
  ByteWriter count;
  count.U64le(sample_count);
  ByteWriter marked;
  marked.U32le(kSeeDs64);
  if (!rf64_) {
    // A plain WAVE that passed the limit: "RF64" and the reserved chunk
    // becomes "ds64" (a file read as RF64 keeps its form and its "ds64").
    ByteWriter form;
    form.U32le(kRf64);
    ByteWriter ds64;
    ds64.U32le(kDs64);
    ds64.U32le(kDs64Size);
    if (!put(0, form) || !put(ds64_position_, ds64)) return false;
  }
  return put(4, marked) && put(ds64_position_ + 8, sizes) &&
         (sample_count == 0 || put(ds64_position_ + 8 + 16, count)) && put(data_offset_ - 4, marked);
}

bool CRiffFile::Close(std::uint64_t sample_count) {
  if (!is_open()) return true;
  const bool header = data_chunk_.id == kData && data_offset_ > 0;
  const bool complete = header && (access_mode_ == kOpenCreate ||
                                   (access_mode_ == kOpenReadWrite && wrote_data_));
  bool ok = true;
  if (complete) {
    const std::int64_t end = io_.Seek(0, platform::kFromEnd);
    if (end < data_offset_) {
      ok = false;
    } else {
      const std::int64_t pad = (end - data_offset_) & 1;
      const auto riff_size = static_cast<std::uint64_t>(end + pad - 8);
      if (rf64_ || (ds64_position_ != 0 && riff_size > plain_limit_)) {
        const bool written = WriteRf64Sizes(end, sample_count);
        rf64_ = written || rf64_;
        ok = written;
      } else {
        data_chunk_.dirty = true;
        riff_chunk_.dirty = true;
        ok = io_.Ascend(&data_chunk_) && io_.Ascend(&riff_chunk_);
      }
    }
  }
  if (sample_count != 0 && fact_position_ != 0) {
    // The 32-bit field says "see ds64" for a count it cannot hold.
    ByteWriter w;
    w.U32le(static_cast<std::uint32_t>(std::min<std::uint64_t>(sample_count, kSeeDs64)));
    ok = io_.Seek(fact_position_) == fact_position_ && io_.Write(w.bytes().data(), 4) == 4 && ok;
  }
  ok = io_.Close() && ok;
  data_size_ = position_ = data_offset_ = fact_position_ = ds64_position_ = 0;
  fact_frames_ = 0;
  access_mode_ = 0;
  wrote_data_ = false;
  rf64_ = false;
  riff_chunk_ = data_chunk_ = RiffChunk{};
  return ok;
}

}  // namespace velmora3
