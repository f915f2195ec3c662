#include "streams/vorbis_comment.h"

#include "platform/codepage.h"
#include "support/byte_reader.h"
#include "support/byte_writer.h"

namespace velmora3 {

std::vector<std::uint8_t> VorbisCommentBody(std::string_view vendor,
                                            const std::vector<std::string>& comments) {
  std::size_t size = 8 + vendor.size();
  for (const std::string& c : comments) size += 4 + c.size();
  std::vector<std::uint8_t> out;
  out.reserve(size);
  ByteWriter w(&out);
  w.U32le(static_cast<std::uint32_t>(vendor.size()));
  w.Text(vendor);
  w.U32le(static_cast<std::uint32_t>(comments.size()));
  for (const std::string& c : comments) {
    w.U32le(static_cast<std::uint32_t>(c.size()));
    w.Text(c);
  }
  return out;
}

void SetVorbisTag(const VorbisTagKey& key, std::string_view value, AudioTags* tags) {
  if (key.text) tags->*key.text = platform::Utf8ToWide(std::string(value));
  else tags->*key.number = TagNumber(value);
}

bool ParseVorbisCommentBody(const std::uint8_t* data, std::size_t size, std::string* vendor,
                            std::vector<std::string>* comments) {
  ByteReader r(data, size);
  *vendor = r.String(r.U32le());
  const std::uint32_t count = r.U32le();
  if (!r) return false;
  comments->clear();
  // Each comment takes at least its 4-byte length: a count beyond that is false.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string c = r.String(r.U32le());
    if (!r) return false;
    comments->push_back(std::move(c));
  }
  return true;
}

}  // namespace velmora3
