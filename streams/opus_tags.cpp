#include "streams/opus_tags.h"

#include <cstring>
#include <vector>

#include "platform/file.h"
#include "platform/file_rewrite.h"
#include "streams/ogg_page.h"
#include "streams/vorbis_comment.h"

namespace velmora3 {
namespace {

constexpr std::size_t kMagicSize = 8;     // "OpusHead", "OpusTags"
constexpr std::size_t kOpusHeadSize = 19;
constexpr std::uint8_t kMaxVersion = 15;  // versions 0 to 15 are read alike
// A comment header with pictures can be megabytes long, never this long;
// nor do other streams' pages before it come to more.
constexpr std::size_t kMaxCommentHeader = std::size_t{64} << 20;
constexpr std::int64_t kCopyBlock = 64 * 1024;

// The first stream's two header packets and where they lie.
struct Headers {
  OggPage head;                       // the identification header's page, as stored
  std::vector<std::uint8_t> others;   // pages of other streams met meanwhile, as stored
  std::vector<std::uint8_t> comment;  // the comment header packet
  std::uint32_t first_sequence = 0;   // of the comment header's first page
  std::uint32_t pages = 0;            // the comment header's pages
  std::int64_t end = 0;               // offset past its last page
};

bool OnlyPacketEnds(const OggPage& page) {
  const std::size_t n = page.segments();
  if (n == 0 || page.lace(n - 1) == 255) return false;
  for (std::size_t i = 0; i + 1 < n; ++i)
    if (page.lace(i) < 255) return false;
  return true;
}

// False unless the file starts with the identification header alone on its
// page, followed by the comment header, which must end its last page.
bool ReadHeaders(platform::File& file, Headers* h) {
  OggPageReader reader(file, 0);
  if (reader.Read(&h->head) != OggPageReader::Next::kPage) return false;
  const OggPage& head = h->head;
  if ((head.type & (kOggFirstPage | kOggContinued)) != kOggFirstPage || !OnlyPacketEnds(head) ||
      head.body_size() < kOpusHeadSize || std::memcmp(head.body(), "OpusHead", kMagicSize) != 0 ||
      head.body()[kMagicSize] > kMaxVersion)
    return false;
  for (bool started = false;;) {
    OggPage page;
    if (reader.Read(&page) != OggPageReader::Next::kPage) return false;
    if (page.serial != head.serial) {
      if (page.bytes.size() > kMaxCommentHeader - h->others.size()) return false;
      h->others.insert(h->others.end(), page.bytes.begin(), page.bytes.end());
      continue;
    }
    // A header-only stream (its last page here) has nothing to rewrite for.
    if ((page.type & (kOggFirstPage | kOggLastPage)) != 0 || ((page.type & kOggContinued) != 0) != started)
      return false;
    if (!started) h->first_sequence = page.sequence;
    started = true;
    ++h->pages;
    bool ended = false;
    for (std::size_t i = 0; i < page.segments(); ++i) {
      if (ended) return false;  // audio on the comment header's last page
      ended = page.lace(i) < 255;
    }
    if (page.body_size() > kMaxCommentHeader - h->comment.size()) return false;
    h->comment.insert(h->comment.end(), page.body(), page.body() + page.body_size());
    if (ended) {
      h->end = reader.offset();
      break;
    }
  }
  return h->comment.size() >= kMagicSize && std::memcmp(h->comment.data(), "OpusTags", kMagicSize) == 0;
}

bool ParseComments(const Headers& h, std::string* vendor, std::vector<std::string>* comments) {
  return ParseVorbisCommentBody(h.comment.data() + kMagicSize, h.comment.size() - kMagicSize, vendor, comments);
}

// The comment header after a write: the new comments, then the bytes after
// the old ones when they are flagged to be kept; padding otherwise, as much
// as keeps the header at its old size.
std::vector<std::uint8_t> NewCommentHeader(const Headers& h, const std::string& vendor,
                                           const std::vector<std::string>& stored,
                                           const std::vector<std::string>& merged) {
  std::vector<std::uint8_t> out(h.comment.begin(), h.comment.begin() + kMagicSize);
  const std::vector<std::uint8_t> body = VorbisCommentBody(vendor, merged);
  out.insert(out.end(), body.begin(), body.end());
  const std::size_t used = kMagicSize + VorbisCommentBodySize(vendor, stored);
  if (used < h.comment.size()) {
    if (h.comment[used] & 1) out.insert(out.end(), h.comment.begin() + static_cast<std::ptrdiff_t>(used), h.comment.end());
    else if (out.size() < h.comment.size()) out.resize(h.comment.size(), 0);
  }
  return out;
}

bool WriteAll(platform::File& out, const std::vector<std::uint8_t>& bytes) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  return out.Write(bytes.data(), size) == size;
}

bool CopyFrom(platform::File& in, std::int64_t from, platform::File& out) {
  if (in.Seek(from) != from) return false;
  std::vector<std::uint8_t> block(kCopyBlock);
  for (;;) {
    const std::int64_t n = in.Read(block.data(), kCopyBlock);
    if (n < 0) return false;
    if (n == 0) return true;
    if (out.Write(block.data(), n) != n) return false;
  }
}

// The pages after the comment header: those of the stream get their sequence
// number moved by `shift`, up to its last page; the rest is copied as it is.
bool CopyRenumbered(platform::File& in, const Headers& h, std::uint32_t shift, platform::File& out) {
  OggPageReader reader(in, h.end);
  for (;;) {
    OggPage page;
    switch (reader.Read(&page)) {
      case OggPageReader::Next::kEnd: return true;
      case OggPageReader::Next::kTruncated: return CopyFrom(in, reader.offset(), out);  // kept as it is
      case OggPageReader::Next::kDamaged: return false;
      case OggPageReader::Next::kPage: break;
    }
    const bool ours = page.serial == h.head.serial;
    if (ours) SetOggPageSequence(&page, page.sequence + shift);
    if (!WriteAll(out, page.bytes)) return false;
    if (ours && (page.type & kOggLastPage)) return CopyFrom(in, reader.offset(), out);
  }
}

}  // namespace

bool ReadOpusTags(const std::string& path, AudioTags* tags) {
  platform::File file;
  if (!file.Open(path, platform::kAccessRead, platform::kShareDenyNone, /*sequential=*/true)) return false;
  Headers h;
  std::string vendor;
  std::vector<std::string> comments;
  if (!ReadHeaders(file, &h) || !ParseComments(h, &vendor, &comments)) return false;
  ReadVorbisTags(comments, kOggCommentRule, tags);
  return true;
}

bool WriteOpusTags(const std::string& path, const AudioTags& tags) {
  platform::FileRewrite rewrite(path);  // held from the read to the change
  if (!rewrite.ok()) return false;
  platform::File in;
  if (!in.Open(path, platform::kAccessRead, platform::kShareDenyWrite, /*sequential=*/true)) return false;
  Headers h;
  std::string vendor;
  std::vector<std::string> stored;
  if (!ReadHeaders(in, &h) || !ParseComments(h, &vendor, &stored)) return false;
  const std::vector<std::string> merged = MergeVorbisTags(stored, kOggCommentRule, tags);
  if (merged == stored) return true;
  std::vector<std::uint8_t> head = h.head.bytes;
  head.insert(head.end(), h.others.begin(), h.others.end());
  const std::uint32_t pages =
      AppendOggPacketPages(NewCommentHeader(h, vendor, stored, merged), h.head.serial, h.first_sequence, 0, &head);
  if (pages == h.pages) {
    in.Close();  // the rest stays where it is: the change may be made in place
    return rewrite.Splice(head, h.end, -1, {});
  }
  return rewrite.Replace([&](platform::File& out) {
    return WriteAll(out, head) && CopyRenumbered(in, h, pages - h.pages, out);
  });
}

}  // namespace velmora3
