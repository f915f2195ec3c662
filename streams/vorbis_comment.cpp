#include "streams/vorbis_comment.h"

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

}  // namespace velmora3
