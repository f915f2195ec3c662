#include "streams/flac_info.h"

#include <FLAC++/metadata.h>
#include <FLAC/format.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "containers/container_access.h"
#include "containers/raw_file.h"
#include "platform/codepage.h"
#include "platform/file_rewrite.h"
#include "streams/vorbis_comment.h"
#include "support/byte_reader.h"
#include "support/byte_writer.h"
#include "support/checked.h"

namespace velmora3 {
namespace {

constexpr char kMagic[4] = {'f', 'L', 'a', 'C'};
constexpr std::uint8_t kStreamInfoBlock = 0;
constexpr std::uint8_t kPaddingBlock = 1;
constexpr std::uint8_t kApplicationBlock = 2;
constexpr std::uint8_t kVorbisCommentBlock = 4;
// Metadata block header: last-block flag (bit 7) and type (1 byte), body
// length (u24 big-endian).
constexpr std::int64_t kBlockHeaderSize = 4;
constexpr std::uint32_t kMaxBlockLength = 0xFFFFFF;
// An APPLICATION body begins with the application's id.
constexpr std::uint32_t kApplicationIdSize = 4;

bool HasMagic(platform::File& file) {
  std::uint8_t magic[4];
  return file.Read(magic, 4) == 4 && std::memcmp(magic, kMagic, 4) == 0;
}

// The key a comment's field name stands for: the first key that the name
// begins, case ignored ("TIT" stands for "title"). An empty name stands for
// none.
const VorbisTagKey* KeyOf(const char* name, std::size_t length) {
  if (length == 0) return nullptr;
  for (const VorbisTagKey& k : kVorbisTagKeys) {
    if (length > std::strlen(k.key)) continue;
    bool same = true;
    for (std::size_t i = 0; i < length && same; ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == k.key[i];
    }
    if (same) return &k;
  }
  return nullptr;
}

// As libFLAC reads a comment: a legal entry ("NAME=value", the name of
// printable characters, the value UTF-8) counts for the key its name begins
// (or the alias it names); a later comment of a key wins.
bool IsLegalComment(std::string_view comment) {
  const auto* bytes = reinterpret_cast<const FLAC__byte*>(comment.data());
  return comment.size() <= kMaxBlockLength &&
         FLAC__format_vorbiscomment_entry_is_legal(bytes, static_cast<std::uint32_t>(comment.size()));
}

const VorbisTagKey* FlacKeyOf(std::string_view comment) {
  return IsLegalComment(comment) ? KeyOf(comment.data(), comment.find('=')) : nullptr;
}

// Aliases count by their whole name.
const VorbisTagKey* FlacAliasOf(std::string_view comment) {
  return IsLegalComment(comment) ? FindVorbisKey(kVorbisTagAliases, comment.substr(0, comment.find('=')))
                                 : nullptr;
}

constexpr VorbisReadRule kFlacReadRule{FlacKeyOf, FlacAliasOf, /*later_wins=*/true};

// What one walk over a file's metadata blocks found.
struct MetadataPass {
  std::int64_t size = -1;  // of the file walked (bytes)
  // Every block header and body lies inside the file, the last block is
  // flagged, every STREAMINFO block holds its 34 bytes, a STREAMINFO block
  // was seen.
  bool read = false;
  FLAC__StreamMetadata_StreamInfo info{};  // of the first STREAMINFO block
  std::int64_t first_frame = 0;  // offset: the end of the last block
  // Whether `comments` were gathered: from the first comment block, those
  // that fill a field under kFlacReadRule (the only ones ReadTags looks at).
  // Of the comments that stand for the same key and the same alias only the
  // last is kept (a later one wins anyway), so the list stays short however
  // many entries a block holds. In the order of the comments kept.
  bool has_comments = false;
  std::vector<std::string> comments;
};

// Reads `size` bytes at `offset` of `file`; false unless all of them.
bool ReadAt(platform::File& file, std::int64_t offset, void* buffer, std::int64_t size) {
  return file.Seek(offset) == offset && file.Read(buffer, size) == size;
}

// STREAMINFO body: block sizes (2 x u16), frame sizes (2 x u24), then 64
// bits of rate (20), channels - 1 (3), bits per sample - 1 (5) and total
// samples (36), then the MD5 of the samples (16 bytes). Longer bodies are
// allowed; the bytes after these are skipped.
constexpr std::uint32_t kStreamInfoSize = 34;

FLAC__StreamMetadata_StreamInfo ParseStreamInfo(const std::uint8_t (&body)[kStreamInfoSize]) {
  FLAC__StreamMetadata_StreamInfo info{};
  ByteReader r(body, sizeof body);
  info.min_blocksize = r.U16be();
  info.max_blocksize = r.U16be();
  info.min_framesize = r.U24be();
  info.max_framesize = r.U24be();
  const std::uint64_t packed = r.U64be();
  info.sample_rate = static_cast<std::uint32_t>(packed >> 44);
  info.channels = static_cast<std::uint32_t>((packed >> 41) & 0x7) + 1;
  info.bits_per_sample = static_cast<std::uint32_t>((packed >> 36) & 0x1F) + 1;
  info.total_samples = packed & ((std::uint64_t{1} << 36) - 1);
  r.Read(info.md5sum, sizeof info.md5sum);
  return info;
}

// The comments of a comment block body (`size` bytes) that MetadataPass
// keeps. As libFLAC reads a block: a count larger than the entries the body
// holds, or an entry length past the body, ends the list there; a body
// shorter than its two counts holds none. Where libFLAC gives up on the
// whole file's comments (a count above 100,000, or a vendor length past the
// body, after which it reads the next block header from inside this one),
// the entries that fit are read, or none after such a vendor length, and the
// walk goes on at the block's end.
std::vector<std::string> TagComments(const std::uint8_t* body, std::size_t size) {
  constexpr std::size_t kKeys = std::size(kVorbisTagKeys) + 1;  // and none
  constexpr std::size_t kAliases = std::size(kVorbisTagAliases) + 1;
  struct Last {
    std::string_view text;
    std::size_t order = 0;  // 0: none seen
  };
  Last last[kKeys][kAliases] = {};
  ByteReader r(body, size);
  if (size < 8) return {};
  const std::uint32_t vendor = r.U32le();
  if (vendor > size - 8 || !r.Skip(vendor)) return {};
  const std::uint32_t count = r.U32le();
  std::size_t kept = 0;
  for (std::uint32_t i = 0; i < count && r.remaining() >= 4; ++i) {
    const std::uint32_t length = r.U32le();
    const std::uint8_t* text = r.Take(length);
    if (!text) break;
    const std::string_view comment(reinterpret_cast<const char*>(text), length);
    const VorbisTagKey* key = FlacKeyOf(comment);
    const VorbisTagKey* alias = FlacAliasOf(comment);
    if (!key && !alias) continue;
    Last& slot = last[key ? key - kVorbisTagKeys + 1 : 0][alias ? alias - kVorbisTagAliases + 1 : 0];
    if (slot.order == 0) ++kept;
    slot = {comment, std::size_t{i} + 1};
  }
  std::vector<const Last*> order;
  order.reserve(kept);
  for (const auto& row : last)
    for (const Last& l : row)
      if (l.order != 0) order.push_back(&l);
  std::sort(order.begin(), order.end(), [](const Last* a, const Last* b) { return a->order < b->order; });
  std::vector<std::string> comments;
  comments.reserve(order.size());
  for (const Last* l : order) comments.emplace_back(l->text);
  return comments;
}

// Walks the metadata blocks of `file` (open, `size` bytes, "fLaC" at offset
// 0) by their headers, as libFLAC's decoder reads them: STREAMINFO and the
// first comment block (when `comments`) are read; PADDING and every other
// block are passed over by their length, without reading their bodies. A
// block libFLAC cannot read fails the walk as it fails libFLAC: one that runs
// past the end of the file, a STREAMINFO shorter than its 34 bytes, an
// APPLICATION shorter than its 4-byte id. The file's offset is left anywhere.
MetadataPass WalkMetadata(platform::File& file, std::int64_t size, bool comments) {
  MetadataPass pass;
  pass.size = size;
  pass.has_comments = comments;
  bool has_info = false;
  bool has_comment_block = false;
  std::int64_t at = sizeof kMagic;
  for (;;) {
    std::uint8_t header[kBlockHeaderSize];
    if (at + kBlockHeaderSize > size || !ReadAt(file, at, header, sizeof header)) return pass;
    ByteReader h(header, sizeof header);
    const std::uint8_t head = h.U8();
    const std::uint32_t length = h.U24be();
    const std::uint8_t type = head & 0x7F;
    const std::int64_t body = at + kBlockHeaderSize;
    const std::int64_t end = body + length;  // at <= size, length < 2^24: no overflow
    if (end > size) return pass;
    if (type == kStreamInfoBlock) {
      if (length < kStreamInfoSize) return pass;
      std::uint8_t info[kStreamInfoSize];
      if (!has_info) {
        if (!ReadAt(file, body, info, sizeof info)) return pass;
        pass.info = ParseStreamInfo(info);
        has_info = true;
      }
    } else if (type == kApplicationBlock) {
      if (length < kApplicationIdSize) return pass;
    } else if (type == kVorbisCommentBlock && comments && !has_comment_block) {
      has_comment_block = true;
      std::vector<std::uint8_t> stored(length);  // the body lies inside the file
      if (!ReadAt(file, body, stored.data(), length)) return pass;
      pass.comments = TagComments(stored.data(), stored.size());
    }
    at = end;
    if (head & 0x80) break;
  }
  pass.read = has_info;
  pass.first_frame = at;
  return pass;
}

// The walk over one file made while a platform::SharedReadScope of it
// lives: the probes of both objects, the carrier and the tag reader ask for
// the same metadata. The probe's walk leaves the comments out (the file
// object never reads them); the tag reader walks again for them.
const char kPassKey = 0;

// The walk over `file` (open, `size` bytes, from `path`), with or without
// the comments, made or taken from the scope's earlier walk. The file's
// offset is left anywhere.
std::shared_ptr<const MetadataPass> MetadataOf(platform::File& file, std::int64_t size, const std::string& path,
                                               bool comments) {
  std::shared_ptr<void>* slot = platform::SharedReadScope::Memo(path, &kPassKey);
  if (slot && *slot) {
    std::shared_ptr<const MetadataPass> pass = std::static_pointer_cast<const MetadataPass>(*slot);
    if (pass->size == size && (pass->has_comments || !comments)) return pass;
  }
  auto pass = std::make_shared<MetadataPass>(WalkMetadata(file, size, comments));
  if (slot) *slot = pass;
  return pass;
}

// Samples of the frames of a FLAC file whose STREAMINFO leaves the total out:
// the frames are walked (their headers read, nothing decoded).
std::int64_t CountFrameSamples(const std::string& path) {
  CFlacInfo::SeekableStreamDecoder decoder;
  platform::File& file = decoder.file();
  if (!file.Open(path, platform::kAccessRead, platform::kShareCompat, /*sequential=*/true)) return 0;
  decoder.set_length(std::max<std::int64_t>(file.Size(), 0));
  decoder.set_ignore_errors(true);  // a damaged frame does not end the count
  std::int64_t total = 0;
  FLAC__uint64 last = 0;
  if (decoder.init() == FLAC__STREAM_DECODER_INIT_STATUS_OK && decoder.process_until_end_of_metadata() &&
      decoder.get_decode_position(&last)) {
    for (;;) {
      if (!decoder.skip_single_frame()) break;
      if (decoder.get_state() == FLAC__STREAM_DECODER_END_OF_STREAM) break;
      FLAC__uint64 at = 0;
      if (!decoder.get_decode_position(&at) || at <= last) break;  // no progress: stop
      last = at;
      total += decoder.get_blocksize();
    }
  }
  decoder.finish();
  return total;
}

}  // namespace

// --- SeekableStreamDecoder ---------------------------------------------------

FLAC__StreamDecoderReadStatus CFlacInfo::SeekableStreamDecoder::read_callback(FLAC__byte buffer[],
                                                                              size_t* bytes) {
  if (error_) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  std::int64_t n = file_->Read(buffer, static_cast<std::int64_t>(*bytes));
  if (n < 0) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  *bytes = static_cast<size_t>(n);
  return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus CFlacInfo::SeekableStreamDecoder::seek_callback(FLAC__uint64 offset) {
  if (error_) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  if (offset > static_cast<FLAC__uint64>(length_) ||
      file_->Seek(static_cast<std::int64_t>(offset)) != static_cast<std::int64_t>(offset)) {
    error_ = true;
    return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  }
  return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus CFlacInfo::SeekableStreamDecoder::tell_callback(FLAC__uint64* offset) {
  if (error_) return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
  std::int64_t at = file_->Tell();
  if (at < 0) {
    error_ = true;
    return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
  }
  *offset = static_cast<FLAC__uint64>(at);
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus CFlacInfo::SeekableStreamDecoder::length_callback(FLAC__uint64* length) {
  if (error_) return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
  *length = static_cast<FLAC__uint64>(length_);
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

bool CFlacInfo::SeekableStreamDecoder::eof_callback() { return error_ || file_->Tell() >= length_; }

FLAC__StreamDecoderWriteStatus CFlacInfo::SeekableStreamDecoder::write_callback(
    const FLAC__Frame* frame, const FLAC__int32* const[]) {
  // After a seek the frame handed out begins at the target: its number and
  // block size are those of the rest of the frame.
  const std::int64_t first =
      frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
          ? static_cast<std::int64_t>(frame->header.number.sample_number)
          : std::int64_t{frame->header.number.frame_number} * frame->header.blocksize;
  frame_end_ = first + frame->header.blocksize;
  return error_ ? FLAC__STREAM_DECODER_WRITE_STATUS_ABORT : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void CFlacInfo::SeekableStreamDecoder::metadata_callback(const FLAC__StreamMetadata*) {}

void CFlacInfo::SeekableStreamDecoder::error_callback(FLAC__StreamDecoderErrorStatus status) {
  if (!ignore_errors_) error_ = status != FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC;
}

// --- CFlacInfo ---------------------------------------------------------------

CFlacInfo::~CFlacInfo() { Close(); }

bool CFlacInfo::is_open() const { return file_.is_open(); }

bool CFlacInfo::Open(const std::string& path, int access_mode, int share_mode) {
  if (is_open()) Close();
  sample_rate_ = bits_per_sample_ = 0;
  channels_ = 0;
  total_samples_ = 0;
  if (access_mode != kOpenRead && access_mode != kOpenReadWrite && access_mode != kOpenCreate) return false;
  platform::File& file = file_;
  if (!file.Open(path, access_mode, PlainFileShare(share_mode), /*sequential=*/true)) return false;
  if (access_mode != kOpenCreate) {
    // A file whose stream information cannot be read is no FLAC file to the
    // caller: every figure it takes would be 0.
    if (!HasMagic(file) || file.Seek(0) != 0) {
      Close();
      return false;
    }
    length_ = std::max<std::int64_t>(file.Size(), 0);
    // One walk over the metadata blocks gives the figures (as ReadTags takes
    // them) and the offset of the first frame. The decoder that seeks reads the
    // metadata again on its first seek (FrameStart).
    std::shared_ptr<const MetadataPass> pass;
    if (file.Size() < 0 || !(pass = MetadataOf(file, length_, path, /*comments=*/false))->read ||
        !TakeStreamInfo(pass->info, length_, path) || file.Seek(0) != 0) {
      Close();
      return false;
    }
    first_frame_ = pass->first_frame;
  }
  byte_position_ = 0;
  sample_position_ = 0;
  access_mode_ = access_mode;
  return true;
}

bool CFlacInfo::IsFlacFile(const std::string& path, int share_mode) {
  platform::File file;
  if (!file.Open(path, kOpenRead, PlainFileShare(share_mode), /*sequential=*/true)) return false;
  if (!HasMagic(file) || file.Seek(0) != 0) return false;
  const std::int64_t size = file.Size();
  if (size < 0) return false;
  // As Open and TakeStreamInfo test the walk (the count of a stream without
  // a total does not decide).
  const std::shared_ptr<const MetadataPass> pass = MetadataOf(file, size, path, /*comments=*/false);
  return pass->read && pass->info.sample_rate != 0 && pass->info.channels != 0 && file.Seek(0) == 0;
}

void CFlacInfo::Close() {
  decoder_.reset();
  file_.Close();
  length_ = 0;
  first_frame_ = 0;
  access_mode_ = 0;
  file_size_ = 0;
  byte_position_ = 0;
  sample_position_ = 0;
}

std::int32_t CFlacInfo::Read(void* buffer, std::int32_t length) {
  if (!is_open() || !buffer || length <= 0) return 0;
  std::int64_t n = file_.Read(buffer, length);
  if (n <= 0) return 0;
  byte_position_ += n;
  return static_cast<std::int32_t>(n);
}

std::int64_t CFlacInfo::Seek(std::int64_t offset, int origin) {
  if (!is_open() || (access_mode_ != kOpenRead && access_mode_ != kOpenReadWrite)) return 0;
  std::int64_t target;
  switch (origin) {
    case kSeekCurrent:
      if (!CheckedAdd(byte_position_, offset, &target)) return 0;
      break;
    case kSeekEnd:
      if (!CheckedSub(file_size_, offset, &target)) return 0;
      break;
    case kSeekData:
      target = offset;
      break;
    default:
      return byte_position_;
  }
  if (target < 0 || file_.Seek(target) != target) return 0;
  byte_position_ = target;
  return byte_position_;
}

std::int64_t CFlacInfo::SeekSample(std::int64_t sample, int origin) {
  if (!is_open() || (access_mode_ != kOpenRead && access_mode_ != kOpenReadWrite)) return 0;
  std::int64_t target;
  switch (origin) {
    case kSeekCurrent:
      if (!CheckedAdd(sample_position_, sample, &target)) return sample_position_;
      break;
    case kSeekEnd:
      if (!CheckedSub(total_samples_, sample, &target)) return sample_position_;
      break;
    case kSeekData:
      target = sample;
      break;
    default:
      return sample_position_;
  }
  target = std::max<std::int64_t>(target, 0);
  if (total_samples_ > 0) target = std::min(target, total_samples_);
  platform::File& file = file_;
  std::int64_t frame_start = 0;
  if (total_samples_ > 0 && target == total_samples_) {
    // The decoder seeks only to a sample inside the stream; its end is the
    // end of the file.
    file.Seek(0, platform::kFromEnd);
  } else if (FrameStart(target, &frame_start)) {
    file.Seek(frame_start);
  }
  sample_position_ = target;
  byte_position_ = std::max<std::int64_t>(file.Tell(), 0);
  return sample_position_;
}

bool CFlacInfo::FrameStart(std::int64_t target, std::int64_t* offset) {
  if (!decoder_) {
    decoder_ = std::make_unique<SeekableStreamDecoder>(&file_);
    decoder_->set_length(length_);
  }
  SeekableStreamDecoder& decoder = *decoder_;
  if (decoder.get_state() == FLAC__STREAM_DECODER_UNINITIALIZED) {
    // The first seek: the decoder reads the metadata from the start.
    if (file_.Seek(0) != 0 || decoder.init() != FLAC__STREAM_DECODER_INIT_STATUS_OK ||
        !decoder.process_until_end_of_metadata()) {
      decoder.finish();
      return false;
    }
  }
  // A decoder error of an earlier seek does not hold this one up.
  decoder.clear_error();
  FLAC__StreamDecoderState state = decoder.get_state();
  if (state == FLAC__STREAM_DECODER_SEEK_ERROR || state == FLAC__STREAM_DECODER_ABORTED) decoder.flush();
  if (!decoder.seek_absolute(static_cast<FLAC__uint64>(target))) {
    decoder.flush();
    return false;
  }
  // Where the decoder stands after a seek depends on how much it had read
  // before; the frame before the target's ends where the target's begins.
  // The decoder's block size is the whole frame's.
  const std::int64_t first = decoder.frame_end() - decoder.get_blocksize();
  if (first <= 0) {
    *offset = first_frame_;
    return true;
  }
  FLAC__uint64 end = 0;
  if (!decoder.seek_absolute(static_cast<FLAC__uint64>(first - 1)) || !decoder.get_decode_position(&end)) {
    decoder.flush();
    return false;
  }
  *offset = static_cast<std::int64_t>(end);
  return true;
}

bool CFlacInfo::ReadTags(const std::string& path, AudioTags* tags) {
  platform::File file;
  if (!file.Open(path, platform::kAccessRead, platform::kShareCompat)) return false;
  const std::int64_t size = file.Size();
  if (size < 0 || !HasMagic(file) || file.Seek(0) != 0) return false;
  const std::shared_ptr<const MetadataPass> pass = MetadataOf(file, size, path, tags != nullptr);
  file.Close();
  if (!pass->read || !TakeStreamInfo(pass->info, size, path)) return false;
  if (tags) ReadVorbisTags(pass->comments, kFlacReadRule, tags);
  return true;
}

bool CFlacInfo::TakeStreamInfo(const FLAC__StreamMetadata_StreamInfo& info, std::int64_t size,
                               const std::string& path) {
  if (info.sample_rate == 0 || info.channels == 0) return false;
  sample_rate_ = static_cast<std::int32_t>(info.sample_rate);
  channels_ = static_cast<std::int16_t>(info.channels);
  bits_per_sample_ = static_cast<std::int32_t>(info.bits_per_sample);
  // 36 bits in the block: always fits.
  total_samples_ = static_cast<std::int64_t>(info.total_samples);
  // 0 means the encoder did not know the count (a stream written on the fly).
  if (total_samples_ == 0) total_samples_ = CountFrameSamples(path);
  file_size_ = size;
  return true;
}

bool CFlacInfo::WriteTags(const std::string& path, const AudioTags& tags) {
  platform::FileRewrite rewrite(path);  // held from the read to the change
  if (!rewrite.ok()) return false;
  platform::File in;
  if (!in.Open(path, platform::kAccessRead, platform::kShareDenyWrite, /*sequential=*/true)) return false;
  const std::int64_t size = in.Size();
  if (size < 0 || !HasMagic(in)) return false;

  // A metadata block of the new file: copied from the file (the first
  // `length` bytes of the body at `offset`) or new.
  struct Block {
    std::uint8_t type;
    std::uint32_t length;
    std::int64_t offset = -1;  // of the body in the file; -1 for a new body
    std::vector<std::uint8_t> body;
  };
  std::vector<Block> blocks;
  std::int64_t at = sizeof kMagic;
  for (;;) {
    std::uint8_t header[kBlockHeaderSize];
    if (in.Seek(at) != at || in.Read(header, kBlockHeaderSize) != kBlockHeaderSize) return false;
    ByteReader r(header, sizeof header);
    const std::uint8_t head = r.U8();
    Block b{static_cast<std::uint8_t>(head & 0x7F), r.U24be(), at + kBlockHeaderSize, {}};
    const std::int64_t end = b.offset + b.length;
    if (end > size) return false;  // a block running past the end: not rewritten
    blocks.push_back(std::move(b));
    at = end;
    if (head & 0x80) break;
  }

  bool changed = false;
  bool has_comments = false;
  std::int64_t growth = 0;  // of the metadata, in bytes
  for (Block& b : blocks) {
    if (b.type != kVorbisCommentBlock) continue;
    has_comments = true;
    std::vector<std::uint8_t> stored(b.length);
    if (in.Seek(b.offset) != b.offset ||
        in.Read(stored.data(), b.length) != static_cast<std::int64_t>(b.length))
      return false;
    std::string vendor;
    std::vector<std::string> comments;
    // A block that cannot be parsed is not replaced: its bytes would be lost.
    if (!ParseVorbisCommentBody(stored.data(), stored.size(), &vendor, &comments)) return false;
    std::vector<std::string> merged = MergeVorbisTags(comments, kFlacReadRule, tags);
    if (merged == comments) continue;
    b.body = VorbisCommentBody(vendor, merged);
    if (b.body.size() > kMaxBlockLength) return false;
    growth += static_cast<std::int64_t>(b.body.size()) - b.length;
    b.length = static_cast<std::uint32_t>(b.body.size());
    b.offset = -1;
    changed = true;
  }
  if (!has_comments) {
    const std::vector<std::string> added = MergeVorbisTags({}, kFlacReadRule, tags);
    if (!added.empty()) {
      // STREAMINFO comes first: where it does not, this is no stream to add to.
      if (blocks.front().type != kStreamInfoBlock) return false;
      Block comment{kVorbisCommentBlock, 0, -1, VorbisCommentBody(FLAC__VENDOR_STRING, added)};
      if (comment.body.size() > kMaxBlockLength) return false;
      comment.length = static_cast<std::uint32_t>(comment.body.size());
      growth += kBlockHeaderSize + comment.length;
      blocks.insert(blocks.begin() + 1, std::move(comment));
      changed = true;
    }
  }
  if (!changed) return true;
  // Padding gives up the room the comments take or takes back what they
  // free, so the frames stay where they are.
  for (Block& b : blocks) {
    if (b.type != kPaddingBlock || growth == 0) continue;
    const std::int64_t length = std::int64_t{b.length} - growth;
    if (length < 0 || length > kMaxBlockLength) continue;
    b.length = static_cast<std::uint32_t>(length);
    b.offset = -1;
    b.body.assign(b.length, 0);
    break;
  }

  // The new metadata as a whole, so that a change the padding paid for is
  // made in place (the frames do not move).
  std::vector<std::uint8_t> head(kMagic, kMagic + sizeof kMagic);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    ByteWriter w(&head);
    w.U8(static_cast<std::uint8_t>(b.type | (i + 1 == blocks.size() ? 0x80 : 0)));
    w.U24be(b.length);
    if (b.offset < 0) {
      w.Bytes(b.body.data(), b.length);
      continue;
    }
    const std::size_t from = head.size();
    head.resize(from + b.length);
    if (in.Seek(b.offset) != b.offset || in.Read(head.data() + from, b.length) != static_cast<std::int64_t>(b.length))
      return false;
  }
  in.Close();
  return rewrite.Splice(head, at, -1, {});
}

WaveFormat CFlacInfo::Format() const {
  WaveFormat f;
  f.tag = kWaveTagFlac;
  f.channels = static_cast<std::uint16_t>(channels_);
  f.samplesPerSec = static_cast<std::uint32_t>(sample_rate_);
  f.avgBytesPerSec = static_cast<std::uint32_t>(sample_rate_);
  f.blockAlign = 1;
  f.bitsPerSample = static_cast<std::uint16_t>(bits_per_sample_);
  return f;
}

}  // namespace velmora3
