/*
 * Unpacks a zlib-compressed movie header held in memory. Inflate walks the atom's children, takes
 * the compression name from one and the deflate stream from another, and stores the result in the
 * folder, whose returned name becomes the path.
 */
#include "containers/mov_compressed_movie.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "platform/file.h"
#include "support/byte_reader.h"
#include "support/checked.h"

namespace velmora3 {

bool CMovInflatedMovie::Inflate(CMovFileRaw& raw, const MovAtomHeader& cmov) {
  raw.Seek(cmov.dataStart);
  std::uint32_t compression = 0;
  std::vector<std::uint8_t> inflated;
  MovAtomHeader child;
  while (raw.ReadAtomHeader(&child, &cmov)) {
    // The name has to come first: compression is 0 until then, so a "cmvd" met earlier is passed
    // over.
    if (child.type == MovType("dcom")) {
      std::vector<std::uint8_t> p;
      raw.ReadPayload(child, 4, &p);
      ByteReader r(p);
      compression = r.U32be();
    } else if (child.type == MovType("cmvd") && compression == MovType("zlib")) {
      std::vector<std::uint8_t> p;
      raw.ReadPayload(child, kMovMaxInflatedMovie, &p);
      ByteReader r(p);
      std::uint64_t declared = r.U32be();
      if (r) {
        // Capped by the limit and by what deflate can expand the stored bytes
        // to (at most about 1032 to 1).
        std::uint64_t cap = std::min<std::uint64_t>({declared, kMovMaxInflatedMovie, SaturatingMul(r.remaining(), 1032) + 64});
        // With 1000 bytes left after the size field, the buffer is at most 1000 * 1032 + 64 =
        // 1032064 bytes, however large the declared size.
        inflated.assign(static_cast<std::size_t>(cap), 0);
        z_stream z{};
        if (inflateInit(&z) == Z_OK) {
          z.next_in = const_cast<Bytef*>(r.current());
          z.avail_in = static_cast<uInt>(r.remaining());
          z.next_out = inflated.data();
          z.avail_out = static_cast<uInt>(inflated.size());
          inflate(&z, Z_FINISH);  // whatever the result, what came out is used
          // Drops the zeros past what inflate wrote; if it wrote nothing, the vector ends up empty
          // and the call returns false.
          inflated.resize(z.total_out);
          inflateEnd(&z);
        } else {
          inflated.clear();
        }
      }
    }
    if (!raw.SkipAtom(child)) break;
  }
  if (inflated.empty()) return false;
  path_ = folder_.Add("moov", inflated.data(), inflated.size());
  return !path_.empty();
  return true;
}

}  // namespace velmora3
