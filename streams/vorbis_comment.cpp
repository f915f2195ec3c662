/*
 * Converts between the bytes of a Vorbis comment body, its list of "KEY=value" strings and the
 * fields of AudioTags. Parsing gives the vendor and the list, ReadVorbisTags fills fields from the
 * list, MergeVorbisTags turns a list and new tags into the list to store, and VorbisCommentBody
 * makes bytes of it again. A VorbisReadRule supplies the key and alias lookups and says which
 * duplicate wins. The lookups must return pointers into kVorbisTagKeys and kVorbisTagAliases,
 * since entries are told apart by address and position.
 */
#include "streams/vorbis_comment.h"

#include <cctype>
#include <iterator>
#include <utility>

#include "platform/codepage.h"
#include "support/byte_reader.h"
#include "support/byte_writer.h"

namespace velmora3 {
namespace {

// Splits at the first '=' only: "K=a=b" gives "a=b", and a comment without '=' gives an empty
// value.
std::string_view ValueOf(std::string_view comment) {
  std::size_t eq = comment.find('=');
  return eq == std::string_view::npos ? std::string_view() : comment.substr(eq + 1);
}

bool SameField(const AudioTags& a, const AudioTags& b, const VorbisTagKey& k) {
  return k.text ? a.*k.text == b.*k.text : a.*k.number == b.*k.number;
}

// Compares the member pointers, not the key names, so an alias matches the key that fills the same
// field.
bool SameTarget(const VorbisTagKey& a, const VorbisTagKey& b) {
  return a.text ? a.text == b.text : a.number == b.number;
}

// "KEY=value" for a field, "KEY=" when it is not set.
std::string CommentFor(const VorbisTagKey& k, const AudioTags& tags) {
  std::string comment;
  // The cast keeps a negative char out of toupper, where it would be undefined.
  for (const char* c = k.key; *c; ++c) comment += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  comment += '=';
  if (k.text) comment += platform::WideToUtf8(tags.*k.text);
  else if (tags.*k.number > 0) comment += std::to_string(tags.*k.number);
  return comment;
}

// A number of 0 or less counts as not set, in step with CommentFor, which then writes nothing
// after the '='.
bool IsSet(const VorbisTagKey& k, const AudioTags& tags) {
  return k.text ? !(tags.*k.text).empty() : tags.*k.number > 0;
}

template <const auto& kTable>
const VorbisTagKey* OggNamed(std::string_view comment) {
  const std::size_t eq = comment.find('=');
  return eq == std::string_view::npos ? nullptr : FindVorbisKey(kTable, comment.substr(0, eq));
}

}  // namespace

const VorbisReadRule kOggCommentRule{OggNamed<kVorbisTagKeys>, OggNamed<kVorbisTagAliases>,
                                     /*later_wins=*/false};

// The 8 is the vendor's length field plus the comment count, 4 bytes each. Vendor "abc" with the
// one comment "K=1" takes 8 + 3 + 4 + 3 = 18. The Opus writer finds the bytes after the stored
// comments with this sum, so it must match the layout written below.
std::size_t VorbisCommentBodySize(std::string_view vendor, const std::vector<std::string>& comments) {
  std::size_t size = 8 + vendor.size();
  for (const std::string& c : comments) size += 4 + c.size();
  return size;
}

std::vector<std::uint8_t> VorbisCommentBody(std::string_view vendor,
                                            const std::vector<std::string>& comments) {
  std::vector<std::uint8_t> out;
  out.reserve(VorbisCommentBodySize(vendor, comments));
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
  // Covers both the vendor and the count. On false the outputs may already be changed: *vendor
  // here, and part of the list when a later comment is cut short.
  if (!r) return false;
  comments->clear();
  // Each comment takes at least its 4-byte length: a count beyond that is false.
  if (count > r.remaining() / 4) return false;
  comments->reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string c = r.String(r.U32le());
    if (!r) return false;
    comments->push_back(std::move(c));
  }
  // Bytes left after the last comment are no error; Opus headers may carry padding or kept data
  // there.
  return true;
}

// Aliases are applied before the keys, so a key's comment overrides an alias of the same field,
// even with an empty value. MergeVorbisTags relies on this to clear a field.
void ReadVorbisTags(const std::vector<std::string>& comments, const VorbisReadRule& rule,
                    AudioTags* tags) {
  if (rule.later_wins) {
    for (const std::string& comment : comments)
      if (const VorbisTagKey* k = rule.alias_of(comment)) SetVorbisTag(*k, ValueOf(comment), tags);
  } else {
    // The first comment of each alias, the aliases in their table's order.
    for (const VorbisTagKey& alias : kVorbisTagAliases) {
      for (const std::string& comment : comments) {
        // Compares addresses, so only comments of this very alias count. When two aliases fill one
        // field, the later in the table prevails.
        if (rule.alias_of(comment) != &alias) continue;
        SetVorbisTag(alias, ValueOf(comment), tags);
        break;
      }
    }
  }
  bool seen[std::size(kVorbisTagKeys)] = {};
  for (const std::string& comment : comments) {
    const VorbisTagKey* k = rule.key_of(comment);
    if (!k) continue;
    bool& once = seen[k - kVorbisTagKeys];
    // Under first-wins, a repeated key is skipped even if its first value was empty.
    if (once && !rule.later_wins) continue;
    once = true;
    SetVorbisTag(*k, ValueOf(comment), tags);
  }
}

std::vector<std::string> MergeVorbisTags(const std::vector<std::string>& comments,
                                         const VorbisReadRule& rule, const AudioTags& tags) {
  // Starts from a default AudioTags, so a field that no comment names differs from `tags` only
  // where `tags` departs from the default.
  AudioTags stored;
  ReadVorbisTags(comments, rule, &stored);
  constexpr std::size_t kKeys = std::size(kVorbisTagKeys);
  bool placed[kKeys] = {};
  bool aliased[kKeys] = {};
  for (const std::string& comment : comments) {
    if (const VorbisTagKey* alias = rule.alias_of(comment)) {
      // Marks the keys whose field an alias in this file also fills; clearing such a field needs
      // an explicit "KEY=".
      for (std::size_t i = 0; i < kKeys; ++i) aliased[i] = aliased[i] || SameTarget(kVorbisTagKeys[i], *alias);
    }
  }
  // A changed field's comment: its new value, or when it is cleared, an empty
  // one only where an alias would bring the old value back.
  auto changed_comment = [&](std::size_t i, std::vector<std::string>* out) {
    const VorbisTagKey& k = kVorbisTagKeys[i];
    if (IsSet(k, tags) || aliased[i]) out->push_back(CommentFor(k, tags));
  };
  std::vector<std::string> out;
  out.reserve(comments.size() + kKeys);
  for (const std::string& comment : comments) {
    const VorbisTagKey* k = rule.key_of(comment);
    // Comments of unknown keys and of unchanged fields pass through as stored, duplicates
    // included.
    if (!k || SameField(stored, tags, *k)) {
      out.push_back(comment);
      continue;
    }
    const std::size_t i = static_cast<std::size_t>(k - kVorbisTagKeys);
    // The new value takes the place of the key's first comment and further ones are dropped:
    // "K=a", "K=b" set to c becomes just "K=c". A cleared field without an alias loses them all.
    if (!std::exchange(placed[i], true)) changed_comment(i, &out);
  }
  for (std::size_t i = 0; i < kKeys; ++i) {
    // Changed fields that had no comment of their own go to the end in table order. One known only
    // through an alias lands here too: the alias comment stays, and the new key overrides it on
    // reading.
    if (!placed[i] && !SameField(stored, tags, kVorbisTagKeys[i])) changed_comment(i, &out);
  }
  return out;
}

}  // namespace velmora3
