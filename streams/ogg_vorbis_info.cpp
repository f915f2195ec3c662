#include "streams/ogg_vorbis_info.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/file_rewrite.h"
#include "support/byte_reader.h"
#include "support/byte_writer.h"

namespace velmora3 {
namespace {

constexpr std::int64_t kHeaderBlock = 4096;   // reads while measuring the header pages
// The header measurement gives up when the first page has not begun within
// this many bytes (an Ogg file begins with one), or the three header packets
// have not ended within the second (a comment header with pictures can be
// megabytes long, never this long).
constexpr std::int64_t kMaxBytesBeforePage = 1 << 20;
constexpr std::int64_t kMaxHeaderBytes = std::int64_t{64} << 20;
constexpr std::int64_t kRewriteBlock = 8500;  // reads while rewriting
constexpr std::size_t kOutputBuffer = 64 * 1024;
constexpr std::size_t kCommentPrefix = 7;  // packet type 3 and "vorbis"
constexpr std::string_view kVorbisMagic{"\x01vorbis", 7};  // the identification header's type and name
constexpr std::uint8_t kFormatExtra[8] = {0x00, 0x00, 0x01, 0x02, 0x02, 0x20, 0x17, 0x07};

// The file-level reader's callbacks over a platform file (the caller closes it).
size_t ReadCallback(void* ptr, size_t size, size_t count, void* source) {
  if (size == 0 || count == 0) return 0;
  if (count > static_cast<size_t>(std::numeric_limits<std::int64_t>::max()) / size) return 0;
  std::int64_t n = static_cast<platform::File*>(source)->Read(ptr, static_cast<std::int64_t>(size * count));
  if (n < 0) {
    errno = EIO;  // the reader tells an error from the end by errno
    return 0;
  }
  return static_cast<size_t>(n) / size;
}

// Bytes read from the start of `file`, in blocks of 4096, until the first
// logical stream's three header packets were decoded, the file ended, or a
// packet was not a header. *complete tells whether all three were decoded;
// *serial and *kept then hold the stream's serial number and the
// identification and setup headers.
std::int32_t MeasureHeaderBytes(platform::File& file, bool* complete, std::uint32_t* serial,
                                std::vector<std::vector<std::uint8_t>>* kept) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  ogg_stream_state stream;
  bool have_stream = false;
  vorbis_info info;
  vorbis_comment comment;
  vorbis_info_init(&info);
  vorbis_comment_init(&comment);
  std::int64_t count = 0;
  int headers = 0;
  std::vector<std::vector<std::uint8_t>> packets;
  bool failed = false;
  while (headers < 3 && !failed) {
    if (count > kMaxHeaderBytes || (!have_stream && count > kMaxBytesBeforePage)) break;
    ogg_page page;
    int r = ogg_sync_pageout(&sync, &page);
    if (r == 0) {
      char* buffer = ogg_sync_buffer(&sync, kHeaderBlock);
      std::int64_t n = buffer ? file.Read(buffer, kHeaderBlock) : -1;
      if (n <= 0) break;
      ogg_sync_wrote(&sync, static_cast<long>(n));
      count += n;
      continue;
    }
    if (r < 0) continue;  // skipped bytes that were no page
    if (!have_stream) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      have_stream = true;
    }
    if (ogg_stream_pagein(&stream, &page) != 0) continue;  // another logical stream
    ogg_packet packet;
    while (headers < 3) {
      int p = ogg_stream_packetout(&stream, &packet);
      if (p == 0) break;
      if (p < 0 || vorbis_synthesis_headerin(&info, &comment, &packet) != 0) {
        failed = true;
        break;
      }
      // The comment header (pictures and all) is not kept.
      if (headers != 1) packets.emplace_back(packet.packet, packet.packet + packet.bytes);
      ++headers;
    }
  }
  *complete = headers == 3;
  if (*complete) {
    *serial = static_cast<std::uint32_t>(stream.serialno);
    *kept = std::move(packets);
  }
  if (have_stream) ogg_stream_clear(&stream);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  ogg_sync_clear(&sync);
  return static_cast<std::int32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
}

// The start of the chain link [begin, end) of `file` whose stream `serial`
// is Vorbis: its identification and setup headers (into *headers, when
// given) and, when `first_granule` is given, the granule position of its
// first frame, as the file-level reader places it: the first audio page with
// a position, less what the packets up to it add (0 when they add more).
// Reads the link from its start in 8 KiB pieces up to that page, no further
// than `end`. False when the headers do not end in the link.
bool ReadLinkStart(platform::File& file, std::int64_t begin, std::int64_t end, std::uint32_t serial,
                   std::vector<std::vector<std::uint8_t>>* headers, std::int64_t* first_granule) {
  constexpr std::int64_t kPiece = 8192;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  ogg_stream_state stream;
  ogg_stream_init(&stream, static_cast<int>(serial));
  vorbis_info info;
  vorbis_comment comment;
  vorbis_info_init(&info);
  vorbis_comment_init(&comment);
  int count = 0;
  bool done = false, failed = false;
  std::int64_t accumulated = 0;
  long last_block = -1;
  for (std::int64_t at = begin; !done && !failed && at < end;) {
    const std::int64_t want = std::min(kPiece, end - at);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(want));
    if (!buffer || file.Seek(at) != at || file.Read(buffer, want) != want) break;
    ogg_sync_wrote(&sync, static_cast<long>(want));
    at += want;
    ogg_page page;
    for (int r; !done && !failed && (r = ogg_sync_pageout(&sync, &page)) != 0;) {
      if (r < 0 || static_cast<std::uint32_t>(ogg_page_serialno(&page)) != serial ||
          ogg_stream_pagein(&stream, &page) != 0)
        continue;
      ogg_packet packet;
      for (int p; (p = ogg_stream_packetout(&stream, &packet)) != 0;) {
        if (p < 0) continue;
        if (count < 3) {
          if (vorbis_synthesis_headerin(&info, &comment, &packet) != 0) {
            failed = true;
            break;
          }
          if (headers && count != 1) headers->emplace_back(packet.packet, packet.packet + packet.bytes);
          ++count;
          continue;
        }
        const long block = vorbis_packet_blocksize(&info, &packet);
        if (block >= 0) {
          if (last_block != -1) accumulated += (last_block + block) / 4;
          last_block = block;
        }
      }
      if (count == 3 && !first_granule) done = true;
      if (count == 3 && first_granule && last_block != -1 && ogg_page_granulepos(&page) != -1) {
        *first_granule = std::max<std::int64_t>(ogg_page_granulepos(&page) - accumulated, 0);
        done = true;
      }
    }
  }
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  if (count == 3 && first_granule && !done) *first_granule = 0;  // a link of headers alone
  return count == 3 && !failed;
}

// Output through one buffer, so a page costs no system call of its own.
class BufferedOutput {
 public:
  explicit BufferedOutput(platform::File& file) : file_(file) { buffer_.reserve(kOutputBuffer); }
  bool Write(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    buffer_.insert(buffer_.end(), p, p + size);
    return buffer_.size() < kOutputBuffer || Flush();
  }
  bool Flush() {
    if (!buffer_.empty() &&
        file_.Write(buffer_.data(), static_cast<std::int64_t>(buffer_.size())) !=
            static_cast<std::int64_t>(buffer_.size()))
      return false;
    buffer_.clear();
    return true;
  }

 private:
  platform::File& file_;
  std::vector<std::uint8_t> buffer_;
};

// One rewrite of the first logical stream of `in` into `out` with a new
// comment header; everything after that stream is copied byte for byte.
class CommentRewrite {
 public:
  CommentRewrite(platform::File& in, platform::File& out) : in_(in), out_(out) {
    ogg_sync_init(&sync_);
    vorbis_info_init(&info_);
    vorbis_comment_init(&comment_);
  }
  ~CommentRewrite() {
    if (in_stream_ready_) ogg_stream_clear(&in_stream_);
    if (out_stream_ready_) ogg_stream_clear(&out_stream_);
    vorbis_comment_clear(&comment_);
    vorbis_info_clear(&info_);
    ogg_sync_clear(&sync_);
  }
  CommentRewrite(const CommentRewrite&) = delete;
  CommentRewrite& operator=(const CommentRewrite&) = delete;
  bool unchanged() const { return unchanged_; }

  // False, with unchanged() true, when the comments would come out as they
  // are: nothing is written then.
  bool Run(const AudioTags& tags) {
    ogg_page page;
    if (NextPage(&page) != Next::kPage || !ogg_page_bos(&page)) return false;
    serial_ = ogg_page_serialno(&page);
    ogg_stream_init(&in_stream_, serial_);
    in_stream_ready_ = true;
    if (ogg_stream_pagein(&in_stream_, &page) != 0) return false;
    end_of_stream_ = ogg_page_eos(&page) != 0;

    // Identification, comment and setup header, in this order (the decoder's
    // header parse refuses any other order).
    std::vector<std::uint8_t> headers[3];
    for (auto& header : headers) {
      ogg_packet packet;
      if (Fetch(&packet) != Next::kPage) return false;
      if (vorbis_synthesis_headerin(&info_, &comment_, &packet) != 0) return false;
      header.assign(packet.packet, packet.packet + packet.bytes);
    }
    // Comment header: type 3 and "vorbis", the comment body, then the framing
    // bit (and whatever an encoder put after it, kept as it is).
    const std::vector<std::uint8_t>& old_comment = headers[1];
    if (old_comment.size() < kCommentPrefix) return false;
    std::string vendor;
    std::vector<std::string> stored;
    if (!ParseVorbisCommentBody(old_comment.data() + kCommentPrefix, old_comment.size() - kCommentPrefix,
                                &vendor, &stored))
      return false;
    const std::size_t used = VorbisCommentBodySize(vendor, stored);
    const std::vector<std::string> merged = MergeVorbisTags(stored, kOggCommentRule, tags);
    if (merged == stored) {
      unchanged_ = true;
      return false;
    }
    std::vector<std::uint8_t> new_comment(old_comment.begin(), old_comment.begin() + kCommentPrefix);
    const std::vector<std::uint8_t> body = VorbisCommentBody(vendor, merged);
    new_comment.insert(new_comment.end(), body.begin(), body.end());
    new_comment.insert(new_comment.end(), old_comment.begin() + static_cast<std::ptrdiff_t>(kCommentPrefix + used),
                       old_comment.end());

    ogg_stream_init(&out_stream_, serial_);
    out_stream_ready_ = true;
    const std::vector<std::uint8_t>* out_headers[3] = {&headers[0], &new_comment, &headers[2]};
    for (int i = 0; i < 3; ++i) {
      ogg_packet packet{};
      packet.packet = const_cast<unsigned char*>(out_headers[i]->data());
      packet.bytes = static_cast<long>(out_headers[i]->size());
      packet.b_o_s = i == 0;
      packet.granulepos = 0;
      packet.packetno = i;
      if (ogg_stream_packetin(&out_stream_, &packet) != 0) return false;
    }
    if (!WritePages(true)) return false;

    if (!CopyAudioPackets()) return false;
    out_stream_.e_o_s = 1;
    if (!WritePages(true)) return false;
    return CopyRest();
  }

 private:
  enum class Next { kPage, kEnd, kError };

  // Audio packets keep their bytes and granule positions; one without a
  // granule position gets the running one.
  bool CopyAudioPackets() {
    long previous_block = 0;
    ogg_int64_t granule = 0;
    bool need_flush = false, need_output = false;
    for (;;) {
      ogg_packet packet;
      Next n = Fetch(&packet);
      if (n == Next::kError) return false;
      if (n == Next::kEnd) return true;
      long block = vorbis_packet_blocksize(&info_, &packet);
      if (block > 0) {
        if (previous_block > 0) granule += (previous_block + block) / 4;
        previous_block = block;
      }
      if (need_flush) {
        if (!WritePages(true)) return false;
      } else if (need_output) {
        if (!WritePages(false)) return false;
      }
      need_flush = need_output = false;
      if (packet.granulepos == -1) {
        packet.granulepos = granule;
      } else if (packet.granulepos < granule) {
        granule = packet.granulepos;
        need_flush = true;
      } else {
        need_output = true;
      }
      if (ogg_stream_packetin(&out_stream_, &packet) != 0) return false;
    }
  }

  // The next packet of the first stream. kEnd at its end (its last page, the
  // end of the input, or the first page of a following chained stream); the
  // rest of the input from there on is copied unchanged.
  Next Fetch(ogg_packet* packet) {
    for (;;) {
      int r = ogg_stream_packetout(&in_stream_, packet);
      if (r == 1) return Next::kPage;
      if (r < 0) return Next::kError;  // a gap in the page sequence
      if (end_of_stream_) {
        rest_start_ = Consumed();
        return Next::kEnd;
      }
      ogg_page page;
      Next n = NextPage(&page);
      if (n == Next::kError) return n;
      if (n == Next::kEnd) {
        rest_start_ = Consumed();  // an incomplete last page is copied as it is
        return n;
      }
      if (ogg_page_serialno(&page) != serial_) {
        // A new chain link may follow a stream that lacks its last-page flag;
        // pages of another stream inside this one (a multiplexed file) would
        // end up after its last page, so such files are not rewritten.
        if (!ogg_page_bos(&page)) return Next::kError;
        rest_start_ = Consumed() - page.header_len - page.body_len;
        end_of_stream_ = true;
        return Next::kEnd;
      }
      if (ogg_page_eos(&page)) end_of_stream_ = true;
      if (ogg_stream_pagein(&in_stream_, &page) != 0) return Next::kError;
    }
  }

  // Bytes that are not a whole page with a good checksum count as an error:
  // the synchroniser would drop them.
  Next NextPage(ogg_page* page) {
    for (;;) {
      int r = ogg_sync_pageout(&sync_, page);
      if (r == 1) return Next::kPage;
      if (r < 0) return Next::kError;
      char* buffer = ogg_sync_buffer(&sync_, kRewriteBlock);
      if (!buffer) return Next::kError;
      std::int64_t n = in_.Read(buffer, kRewriteBlock);
      if (n < 0) return Next::kError;
      if (n == 0) return Next::kEnd;
      ogg_sync_wrote(&sync_, static_cast<long>(n));
      read_ += n;
    }
  }

  // Input offset of the first byte the synchroniser has not handed out.
  std::int64_t Consumed() const { return read_ - (sync_.fill - sync_.returned); }

  bool WritePages(bool force) {
    ogg_page page;
    while (force ? ogg_stream_flush(&out_stream_, &page) : ogg_stream_pageout(&out_stream_, &page)) {
      if (!out_.Write(page.header, page.header_len) || !out_.Write(page.body, page.body_len)) return false;
    }
    return true;
  }

  bool CopyRest() {
    if (in_.Seek(rest_start_) != rest_start_) return false;
    std::vector<std::uint8_t> block(kOutputBuffer);
    for (;;) {
      std::int64_t n = in_.Read(block.data(), static_cast<std::int64_t>(block.size()));
      if (n < 0) return false;
      if (n == 0) break;
      if (!out_.Write(block.data(), static_cast<std::size_t>(n))) return false;
    }
    return out_.Flush();
  }

  platform::File& in_;
  BufferedOutput out_;
  ogg_sync_state sync_;
  ogg_stream_state in_stream_;
  ogg_stream_state out_stream_;
  bool in_stream_ready_ = false;
  bool out_stream_ready_ = false;
  vorbis_info info_;
  vorbis_comment comment_;
  int serial_ = 0;
  bool end_of_stream_ = false;
  bool unchanged_ = false;
  std::int64_t read_ = 0;
  std::int64_t rest_start_ = 0;
};

}  // namespace

bool COggVorbisInfo::Open(const std::string& path, AudioTags* tags) {
  *this = COggVorbisInfo();
  platform::File file;
  if (!file.Open(path, platform::kAccessRead, platform::kShareCompat, /*sequential=*/true)) return false;
  const std::int64_t size = file.Size();
  if (size < 0) return false;
  // The header pages are measured first: a file whose first stream does not
  // begin with the three Vorbis headers never reaches the file-level reader,
  // whose failed opens can keep memory.
  bool complete = false;
  std::uint32_t serial = 0;
  std::vector<std::vector<std::uint8_t>> headers;
  const std::int32_t header_bytes = MeasureHeaderBytes(file, &complete, &serial, &headers);
  if (!complete || file.Seek(0) != 0) return false;

  // The file-level reader takes the first link's headers alone (it is not
  // given the seek that would make it search the whole chain); the links are
  // found by one walk over the pages.
  OggVorbis_File vf;
  ov_callbacks callbacks{ReadCallback, nullptr, nullptr, nullptr};
  if (ov_open_callbacks(&file, &vf, nullptr, 0, callbacks) != 0) return false;  // cleared by the reader
  const vorbis_info* info = ov_info(&vf, 0);
  if (!info || info->rate <= 0 || info->channels <= 0) {
    ov_clear(&vf);
    return false;
  }
  sample_rate_ = static_cast<std::int32_t>(std::min<long>(info->rate, std::numeric_limits<std::int32_t>::max()));
  channels_ = static_cast<std::int16_t>(info->channels);  // one byte in the header
  bit_rate_ = static_cast<std::int32_t>(info->bitrate_nominal / 1000);

  // The decoder plays the links of the first one's rate and channels and
  // passes the others over; the length counts what it plays.
  std::vector<OggLink> links;
  if (FindOggLinks(file, kVorbisMagic, 3, &links)) {
    for (const OggLink& link : links) {
      // Identification header: type and "vorbis" (7), version (4), channels
      // (1), rate (4).
      ByteReader r(link.head);
      r.Skip(11);
      const std::uint8_t channels = r.U8();
      const std::uint32_t rate = r.U32le();
      if (!link.followed || !r || channels != info->channels || rate != static_cast<std::uint32_t>(info->rate) ||
          link.audio_offset <= link.offset)
        continue;
      std::int64_t begin = 0;
      if (ReadLinkStart(file, link.offset, link.end, link.serial, nullptr, &begin))
        AppendPlayedLink(link, begin, &links_, &total_samples_);
    }
  }
  // A header may leave the nominal rate out (0 or -1); the average of the
  // audio pages over the length serves instead, so that the figures derived
  // from it stay meaningful.
  if (bit_rate_ <= 0 && total_samples_ > 0 && !links_.empty()) {
    const __int128 bits = static_cast<__int128>(size - links_.front().audio_offset) * 8 * sample_rate_;
    bit_rate_ = static_cast<std::int32_t>(std::min<__int128>(bits / total_samples_ / 1000, 0x7FFFFFFF));
  }
  if (bit_rate_ < 0) bit_rate_ = 0;

  vorbis_comment* comment = ov_comment(&vf, 0);
  if (tags && comment) {
    std::vector<std::string> comments;
    comments.reserve(static_cast<std::size_t>(std::max(comment->comments, 0)));
    for (int i = 0; i < comment->comments; ++i)
      comments.emplace_back(comment->user_comments[i], static_cast<std::size_t>(comment->comment_lengths[i]));
    ReadVorbisTags(comments, kOggCommentRule, tags);
  }
  ov_clear(&vf);
  header_bytes_ = header_bytes;
  file_size_ = size;
  serial_ = serial;
  headers_ = std::move(headers);
  return true;
}

OggSeekPoint COggVorbisInfo::SeekPointOf(const std::string& path, std::int64_t sample) const {
  sample = std::max<std::int64_t>(sample, 0);
  if (links_.empty()) return {0, sample};
  const OggPlayedLink& link = OggLinkOf(links_, sample);
  const std::int64_t local = sample - link.start;
  const OggSeekPoint from_start{link.offset, local};
  platform::File f;
  if (local == 0 || headers_.size() != 2 || link.audio_offset <= link.offset ||
      !f.Open(path, platform::kAccessRead, platform::kShareDenyNone))
    return from_start;
  std::vector<std::vector<std::uint8_t>> headers;
  if (&link != &links_.front() && !ReadLinkStart(f, link.offset, link.audio_offset, link.serial, &headers, nullptr))
    return from_start;
  const std::vector<std::vector<std::uint8_t>>& kept = &link == &links_.front() ? headers_ : headers;
  const std::int64_t goal = local + link.begin;  // the sample's granule position
  OggPageFound page;
  if (!FindOggPage(f, link.serial, link.audio_offset, link.end, goal, &page)) return from_start;
  // A damaged link whose last page comes before the frame.
  if (page.last && page.granule < goal) return from_start;
  vorbis_info info;
  vorbis_comment comment;
  vorbis_info_init(&info);
  vorbis_comment_init(&comment);
  // The headers in order, an empty comment header between them.
  std::vector<std::uint8_t> no_comments{3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::vector<std::uint8_t>* packets[3] = {&kept[0], &no_comments, &kept[1]};
  bool ok = true;
  for (int i = 0; i < 3 && ok; ++i) {
    ogg_packet packet{};
    packet.packet = const_cast<unsigned char*>(packets[i]->data());
    packet.bytes = static_cast<long>(packets[i]->size());
    packet.b_o_s = i == 0;
    packet.packetno = i;
    ok = vorbis_synthesis_headerin(&info, &comment, &packet) == 0;
  }
  std::int64_t first = page.granule;
  long previous = -1;
  for (const auto& bytes : page.packets) {
    if (!ok) break;
    ogg_packet packet{};
    packet.packet = const_cast<unsigned char*>(bytes.data());
    packet.bytes = static_cast<long>(bytes.size());
    const long block = vorbis_packet_blocksize(&info, &packet);
    ok = block > 0;
    if (ok && previous > 0) first -= (previous + block) / 4;
    previous = block;
  }
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  // A damaged page, or one whose packets last longer than its position says.
  if (!ok || first < link.begin || first > goal) return from_start;
  return {page.offset, goal - first, link.offset, link.audio_offset};
}

bool COggVorbisInfo::WriteTags(const std::string& path, const AudioTags& tags) {
  platform::FileRewrite rewrite(path);  // held from the read to the change
  if (!rewrite.ok()) return false;
  platform::File in;
  if (!in.Open(path, platform::kAccessRead, platform::kShareDenyWrite, /*sequential=*/true)) return false;
  bool unchanged = false;
  const bool rewritten = rewrite.Replace([&](platform::File& out) {
    CommentRewrite rewrite(in, out);
    const bool ok = rewrite.Run(tags);
    unchanged = rewrite.unchanged();
    return ok;
  });
  // A write that changes nothing leaves the file alone.
  return rewritten || unchanged;
}

WaveFormat COggVorbisInfo::Format() const {
  WaveFormat f;
  f.tag = kWaveTagOggVorbis;
  f.channels = static_cast<std::uint16_t>(channels_);
  f.samplesPerSec = static_cast<std::uint32_t>(sample_rate_);
  f.avgBytesPerSec = static_cast<std::uint32_t>(bit_rate_) * 125;
  f.blockAlign = 1;
  f.bitsPerSample = 16;
  f.extra.assign(std::begin(kFormatExtra), std::end(kFormatExtra));
  return f;
}

}  // namespace velmora3
