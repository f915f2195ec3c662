// The header object of an ASF file (.wma, .wmv, .asf) as a list of its child
// objects, with the three that carry tags and markers decoded: the content
// description, the extended content description and the marker object. Every
// other child (file and stream properties, header extension, codec list, ...)
// is kept as its bytes and written back unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora3::wma {

// A GUID as stored in ASF: Data1-3 little-endian, then eight bytes.
using AsfGuid = std::array<std::uint8_t, 16>;

// Header object: GUID (16), size (8), child count (4), two reserved bytes.
inline constexpr std::size_t kAsfHeaderObjectSize = 30;
// Every object starts with its GUID (16) and its size in bytes (8).
inline constexpr std::size_t kAsfObjectHeadSize = 24;

extern const AsfGuid kAsfHeaderGuid;
extern const AsfGuid kAsfFilePropertiesGuid;
extern const AsfGuid kAsfContentDescriptionGuid;
extern const AsfGuid kAsfExtendedContentGuid;
extern const AsfGuid kAsfMarkerGuid;
extern const AsfGuid kAsfDataGuid;

// Value types of extended content descriptors.
enum AsfValueType : std::uint16_t {
  kAsfUnicode = 0,
  kAsfBytes = 1,
  kAsfBool = 2,
  kAsfDword = 3,
  kAsfQword = 4,
  kAsfWord = 5,
};

struct AsfDescriptor {
  std::u16string name;
  std::uint16_t type = kAsfUnicode;
  std::vector<std::uint8_t> value;  // stored bytes (UTF-16LE with its 0 for text)

  // The value as text: strings without their terminator, numbers in decimal;
  // empty for byte values.
  std::u16string Text() const;
  static AsfDescriptor FromText(std::u16string name, const std::u16string& text);
};

struct AsfMarker {
  std::uint64_t offset = 0;       // bytes from the first data packet
  std::uint64_t time = 0;         // presentation time, 100 ns units, preroll included
  std::uint32_t sendTime = 0;     // ms
  std::uint32_t flags = 0;
  std::u16string description;
};

// The five texts of the content description object.
struct AsfContentDescription {
  std::u16string title, author, copyright, description, rating;
};

class AsfHeader {
 public:
  // Parses the header object at the start of `data` (which may hold more of
  // the file). False when it is no ASF header, its sizes pass the bytes given
  // or a decoded object is malformed.
  bool Parse(const std::uint8_t* data, std::size_t size);
  // The header object's size as stored: where the data object starts.
  std::uint64_t stored_size() const { return stored_size_; }

  // Fields of the file properties object (0 without one).
  std::uint64_t preroll_ms() const { return preroll_ms_; }
  std::uint64_t packet_count() const { return packet_count_; }
  std::uint32_t packet_size() const { return packet_size_; }

  bool has_content() const { return has_content_; }
  AsfContentDescription& content() { return content_; }
  std::vector<AsfDescriptor>& descriptors() { return descriptors_; }
  std::vector<AsfMarker>& markers() { return markers_; }
  const std::vector<AsfMarker>& markers() const { return markers_; }

  // Sets the content description (written even where the file had none).
  void set_content(const AsfContentDescription& c) {
    content_ = c;
    has_content_ = true;
  }

  // The header object: untouched children (and bytes after the last one that
  // are no object) as they were, in their places; the
  // decoded ones rebuilt (a missing content description, extended content
  // description or marker object is added before the end when it has
  // anything to hold). The file properties' file size is raised or lowered by
  // the change of header size, so it stays right for the rest of the file.
  std::vector<std::uint8_t> Serialize() const;

 private:
  struct Child {
    AsfGuid guid{};
    std::vector<std::uint8_t> bytes;  // the whole object, its GUID and size included
  };
  bool Decode(const Child& child);

  std::uint64_t stored_size_ = 0;
  std::uint8_t reserved_[2] = {1, 2};
  std::vector<Child> children_;
  std::vector<std::uint8_t> tail_;  // after the last child, within the stored size
  bool has_content_ = false, has_extended_ = false, has_markers_ = false;
  AsfContentDescription content_;
  std::vector<AsfDescriptor> descriptors_;
  std::u16string marker_name_;
  std::vector<AsfMarker> markers_;
  std::uint64_t preroll_ms_ = 0, packet_count_ = 0;
  std::uint32_t packet_size_ = 0;
};

}  // namespace velmora3::wma
