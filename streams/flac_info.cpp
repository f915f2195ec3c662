#include "streams/flac_info.h"

#include <FLAC++/metadata.h>
#include <FLAC/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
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
constexpr std::uint8_t kVorbisCommentBlock = 4;
// Metadata block header: last-block flag (bit 7) and type (1 byte), body
// length (u24 big-endian).
constexpr std::int64_t kBlockHeaderSize = 4;
constexpr std::uint32_t kMaxBlockLength = 0xFFFFFF;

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

// The decoder over a file up to the end of its metadata, keeping the stream
// information and, when asked, the entries of the first comment block.
class MetadataReader : public CFlacInfo::SeekableStreamDecoder {
 public:
  MetadataReader(bool comments, platform::File* source) : SeekableStreamDecoder(source) {
    if (comments) set_metadata_respond(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  }
  bool has_info() const { return has_info_; }
  const FLAC__StreamMetadata_StreamInfo& info() const { return info_; }
  const std::vector<std::string>& comments() const { return comments_; }

 protected:
  void metadata_callback(const FLAC__StreamMetadata* metadata) override {
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO && !has_info_) {
      info_ = metadata->data.stream_info;
      has_info_ = true;
    } else if (metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT && !has_comments_) {
      has_comments_ = true;
      const FLAC__StreamMetadata_VorbisComment& vc = metadata->data.vorbis_comment;
      for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) {
        const FLAC__StreamMetadata_VorbisComment_Entry& e = vc.comments[i];
        comments_.emplace_back(e.entry ? reinterpret_cast<const char*>(e.entry) : "", e.entry ? e.length : 0);
      }
    }
  }

 private:
  bool has_info_ = false;
  bool has_comments_ = false;
  FLAC__StreamMetadata_StreamInfo info_{};
  std::vector<std::string> comments_;
};

// What one libFLAC pass over a file's metadata found.
struct MetadataPass {
  std::int64_t size = -1;  // of the file read (bytes)
  // Read to the end of the metadata without a decoder error, a STREAMINFO
  // block seen.
  bool read = false;
  FLAC__StreamMetadata_StreamInfo info{};
  bool has_first_frame = false;
  std::int64_t first_frame = 0;  // offset of the first frame
  std::vector<std::string> comments;  // of the first comment block, when read
};

MetadataPass RunMetadataPass(platform::File& file, std::int64_t size, bool comments) {
  MetadataPass pass;
  pass.size = size;
  MetadataReader reader(comments, &file);
  reader.set_length(size);
  pass.read = file.Seek(0) == 0 && reader.init() == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
              reader.process_until_end_of_metadata() && !reader.error() && reader.has_info();
  FLAC__uint64 first_frame = 0;
  pass.has_first_frame = pass.read && reader.get_decode_position(&first_frame);
  pass.first_frame = static_cast<std::int64_t>(first_frame);
  pass.info = reader.info();
  pass.comments = reader.comments();
  reader.finish();
  return pass;
}

// The passes over one file made while a platform::SharedReadScope of it
// lives: the probes of both objects, the carrier and the tag reader ask for
// the same metadata, and the pass (5 to 8 us, most of it reading through the
// padding) is made once. A pass that also reads the comments answers for
// one that does not when it read: reading the comments adds ways to fail
// and changes nothing else. One without comments that failed answers for
// one with them for the same reason.
struct MetadataPasses {
  std::shared_ptr<const MetadataPass> plain, with_comments;
};
const char kPassesKey = 0;

// The pass over `file` (open, `size` bytes, from `path`), with or without
// the comments, made or taken from the scope's earlier passes. The file's
// offset is left anywhere.
std::shared_ptr<const MetadataPass> MetadataOf(platform::File& file, std::int64_t size, const std::string& path,
                                               bool comments) {
  MetadataPasses* passes = nullptr;
  if (std::shared_ptr<void>* slot = platform::SharedReadScope::Memo(path, &kPassesKey)) {
    if (!*slot) *slot = std::make_shared<MetadataPasses>();
    passes = static_cast<MetadataPasses*>(slot->get());
  }
  auto fits = [size](const std::shared_ptr<const MetadataPass>& p) { return p && p->size == size; };
  if (passes) {
    if (fits(passes->with_comments) && (comments || passes->with_comments->read)) return passes->with_comments;
    if (fits(passes->plain) && (!comments || !passes->plain->read)) return passes->plain;
  }
  auto run = [&](bool with_comments) {
    auto pass = std::make_shared<const MetadataPass>(RunMetadataPass(file, size, with_comments));
    if (passes) (with_comments ? passes->with_comments : passes->plain) = pass;
    return pass;
  };
  // In a scope a pass without comments is asked for first (by a probe), and
  // the tag reader asks for one with them next: a pass that reads them
  // serves both when it reads.
  if (!comments && passes) {
    std::shared_ptr<const MetadataPass> pass = run(/*with_comments=*/true);
    if (pass->read) return pass;
  }
  return run(comments);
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

void CFlacInfo::SeekableStreamDecoder::metadata_callback(const FLAC__StreamMetadata* metadata) {
  if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO && !has_stream_info_) {
    stream_info_ = metadata->data.stream_info;
    has_stream_info_ = true;
  }
}

void CFlacInfo::SeekableStreamDecoder::error_callback(FLAC__StreamDecoderErrorStatus status) {
  if (!ignore_errors_) error_ = status != FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC;
}

// --- CFlacInfo ---------------------------------------------------------------

CFlacInfo::~CFlacInfo() { Close(); }

bool CFlacInfo::is_open() const { return decoder_.file().is_open(); }

bool CFlacInfo::Open(const std::string& path, int access_mode, int share_mode) {
  if (is_open()) Close();
  sample_rate_ = bits_per_sample_ = 0;
  channels_ = 0;
  total_samples_ = 0;
  if (access_mode != kOpenRead && access_mode != kOpenReadWrite && access_mode != kOpenCreate) return false;
  platform::File& file = decoder_.file();
  if (!file.Open(path, access_mode, PlainFileShare(share_mode), /*sequential=*/true)) return false;
  if (access_mode != kOpenCreate) {
    // A file whose stream information cannot be read is no FLAC file to the
    // caller: every figure it takes would be 0.
    if (!HasMagic(file) || file.Seek(0) != 0) {
      Close();
      return false;
    }
    length_ = std::max<std::int64_t>(file.Size(), 0);
    decoder_.set_length(length_);
    decoder_.clear_error();
    decoder_.forget_stream_info();
    // One pass over the metadata gives the figures (as ReadTags takes them)
    // and the offset of the first frame. The decoder that seeks reads the
    // metadata again on its first seek (FrameStart).
    std::shared_ptr<const MetadataPass> pass;
    if (file.Size() < 0 || !(pass = MetadataOf(file, length_, path, /*comments=*/false))->read ||
        !TakeStreamInfo(pass->info, length_, path) || !pass->has_first_frame || file.Seek(0) != 0) {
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
  // As Open and TakeStreamInfo test the pass (the count of a stream without
  // a total does not decide).
  const std::shared_ptr<const MetadataPass> pass = MetadataOf(file, size, path, /*comments=*/false);
  return pass->read && pass->info.sample_rate != 0 && pass->info.channels != 0 && pass->has_first_frame &&
         file.Seek(0) == 0;
}

void CFlacInfo::Close() {
  decoder_.finish();
  decoder_.clear_error();
  decoder_.set_length(0);
  decoder_.file().Close();
  length_ = 0;
  first_frame_ = 0;
  access_mode_ = 0;
  file_size_ = 0;
  byte_position_ = 0;
  sample_position_ = 0;
}

std::int32_t CFlacInfo::Read(void* buffer, std::int32_t length) {
  if (!is_open() || !buffer || length <= 0) return 0;
  std::int64_t n = decoder_.file().Read(buffer, length);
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
  if (target < 0 || decoder_.file().Seek(target) != target) return 0;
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
  platform::File& file = decoder_.file();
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
  if (decoder_.get_state() == FLAC__STREAM_DECODER_UNINITIALIZED) {
    // The first seek: the decoder reads the metadata from the start.
    if (decoder_.file().Seek(0) != 0 || decoder_.init() != FLAC__STREAM_DECODER_INIT_STATUS_OK ||
        !decoder_.process_until_end_of_metadata()) {
      decoder_.finish();
      return false;
    }
  }
  // A decoder error of an earlier seek does not hold this one up.
  decoder_.clear_error();
  FLAC__StreamDecoderState state = decoder_.get_state();
  if (state == FLAC__STREAM_DECODER_SEEK_ERROR || state == FLAC__STREAM_DECODER_ABORTED) decoder_.flush();
  if (!decoder_.seek_absolute(static_cast<FLAC__uint64>(target))) {
    decoder_.flush();
    return false;
  }
  // Where the decoder stands after a seek depends on how much it had read
  // before; the frame before the target's ends where the target's begins.
  // The decoder's block size is the whole frame's.
  const std::int64_t first = decoder_.frame_end() - decoder_.get_blocksize();
  if (first <= 0) {
    *offset = first_frame_;
    return true;
  }
  FLAC__uint64 end = 0;
  if (!decoder_.seek_absolute(static_cast<FLAC__uint64>(first - 1)) || !decoder_.get_decode_position(&end)) {
    decoder_.flush();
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
