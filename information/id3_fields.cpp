/*
 * Translates between genre numbers, genre names and the text forms that tags store, with the table
 * index serving as the genre number. GenreName goes from number to name and GenreIndex from text
 * to number, both falling back to "Other". Id3GenreText instead keeps unknown text as it is, since
 * an ID3v2 genre may be free text. The decimal readers share TagNumber, so narrow and wide text
 * are parsed alike.
 */
#include "information/id3_fields.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "streams/vorbis_comment.h"

namespace velmora3 {
namespace {

// Names exactly as stored files and older writers spell them.
constexpr std::array<std::u16string_view, kGenreCount> kGenres = {
    u"Blues", u"Classic Rock", u"Country", u"Dance", u"Disco", u"Funk", u"Grunge", u"Hip-Hop",
    u"Jazz", u"Metal", u"New Age", u"Oldies", u"Other", u"Pop", u"R&B", u"Rap", u"Reggae",
    u"Rock", u"Techno", u"Industrial", u"Alternative", u"Ska", u"Death Metal", u"Pranks",
    u"Soundtrack", u"Euro-Techno", u"Ambient", u"Trip-Hop", u"Vocal", u"Jazz+Funk", u"Fusion",
    u"Trance", u"Classical", u"Instrumental", u"Acid", u"House", u"Game", u"Sound Clip",
    u"Gospel", u"Noise", u"Alternative Rock", u"Bass", u"Soul", u"Punk", u"Space", u"Meditative",
    u"Instrumental Pop", u"Instrumental Rock", u"Ethnic", u"Gothic", u"Darkwave",
    u"Techno-Industrial", u"Electronic", u"Pop-Folk", u"Eurodance", u"Dream", u"Southern Rock",
    u"Comedy", u"Cult", u"Gangsta", u"Top 40", u"Christian Rap", u"Pop/Funk", u"Jungle",
    u"Native US", u"Cabaret", u"New Wave", u"Psychadelic", u"Rave", u"Showtunes", u"Trailer",
    u"Lo-Fi", u"Tribal", u"Acid Punk", u"Acid Jazz", u"Polka", u"Retro", u"Musical",
    u"Rock & Roll", u"Hard Rock", u"Folk", u"Folk-Rock", u"National Folk", u"Swing",
    u"Fast Fusion", u"Bebob", u"Latin", u"Revival", u"Celtic", u"Bluegrass", u"Avantgarde",
    u"Gothic Rock", u"Progressive Rock", u"Psychedelic Rock", u"Symphonic Rock", u"Slow Rock",
    u"Big Band", u"Chorus", u"Easy Listening", u"Acoustic ", u"Humour", u"Speech", u"Chanson",
    u"Opera", u"Chamber Music", u"Sonata", u"Symphony", u"Booty Bass", u"Primus", u"Porn Groove",
    u"Satire", u"Slow Jam", u"Club", u"Tango", u"Samba", u"Folklore", u"Ballad", u"Power Ballad",
    u"Rhytmic Soul", u"Freestyle", u"Duet", u"Punk Rock", u"Drum Solo", u"Acapella",
    u"Euro-House", u"Dance Hall", u"Goa", u"Drum & Bass", u"Club-House", u"Hardcore", u"Terror",
    u"Indie", u"BritPop", u"Negerpunk", u"Polsk Punk", u"Beat", u"Christian Gangsta",
    u"Heavy Metal", u"Black Metal", u"Crossover", u"Contemporary C", u"Christian Rock",
    u"Merengue", u"Salsa", u"Thrash Metal", u"Anime", u"JPop", u"SynthPop",
    // The later additions that peers know, to 191.
    u"Abstract", u"Art Rock", u"Baroque", u"Bhangra", u"Big Beat", u"Breakbeat", u"Chillout",
    u"Downtempo", u"Dub", u"EBM", u"Eclectic", u"Electro", u"Electroclash", u"Emo",
    u"Experimental", u"Garage", u"Global", u"IDM", u"Illbient", u"Industro-Goth", u"Jam Band",
    u"Krautrock", u"Leftfield", u"Lounge", u"Math Rock", u"New Romantic", u"Nu-Breakz",
    u"Post-Punk", u"Post-Rock", u"Psytrance", u"Shoegaze", u"Space Rock", u"Trop Rock",
    u"World Music", u"Neoclassical", u"Audiobook", u"Audio Theatre", u"Neue Deutsche Welle",
    u"Podcast", u"Indie Rock", u"G-Funk", u"Dubstep", u"Garage Rock", u"Psybient",
};

// The number of a genre written in digits alone (one to three of them, below
// the list's length).
std::optional<int> GenreNumber(std::u16string_view digits) {
  // Three digits at most keep n at 999 or less, so the sum below cannot overflow. Leading zeros
  // are accepted: "017" gives 17.
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  int n = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
    n = n * 10 + (c - u'0');
  }
  // A number outside the table is no genre reference, so Id3GenreText leaves "192" as plain text
  // rather than turning it into "Other".
  if (n >= kGenreCount) return std::nullopt;
  return n;
}

}  // namespace

std::int32_t ParseDecimal(std::string_view text) { return TagNumber(text); }

// Only blanks, signs and digits matter, so the text's ASCII start serves.
std::int32_t ParseDecimal(std::u16string_view text) {
  std::string ascii;
  for (char16_t c : text) {
    if (c > 0x7F) break;
    ascii.push_back(static_cast<char>(c));
  }
  return TagNumber(ascii);
}

std::u16string GenreName(int number) {
  // The check comes before the table access, so negative numbers and those from 192 up end at
  // index 12.
  if (number < 0 || number >= kGenreCount) number = kGenreOther;
  return std::u16string(kGenres[static_cast<std::size_t>(number)]);
}

int GenreIndex(std::u16string_view genre) {
  if (genre.empty()) return kGenreOther;
  if (genre[0] == u'(') {
    // "(n)" with one to three digits, as older writers store a numbered genre.
    std::size_t close = genre.find(u')');
    // The index of ")" tells the digit count: in "(17)" it is 3, which leaves two digits from
    // index 1. "()" has it at 1 and "(1234)" at 5, so both fall through to the name search and end
    // as "Other".
    if (close >= 2 && close <= 4 && close != std::u16string_view::npos) {
      std::u16string_view digits = genre.substr(1, close - 1);
      bool all_digits = true;
      for (char16_t c : digits) all_digits = all_digits && c >= u'0' && c <= u'9';
      // Text after the bracket is ignored here, so "(17)Hard" gives 17. "(200)" is capped to 192,
      // which still fits the one-byte genre of an ID3v1 block.
      if (all_digits) return std::min(ParseDecimal(digits), kGenreCount);
    }
  }
  for (std::size_t i = 0; i < kGenres.size(); ++i) {
    // The match is exact, including case: "Rock" gives 17 but "rock" gives 12.
    if (kGenres[i] == genre) return static_cast<int>(i);
  }
  return kGenreOther;
}

std::u16string Id3GenreText(std::u16string_view text) {
  // Leading "(n)" references, as 2.3 writers store a numbered genre: a text
  // after them refines the reference and is the genre.
  std::u16string last_reference;
  // Each pass removes one whole reference, so the loop ends. "(17)(RX)" passes through "Rock" to
  // "Remix" with no text left, and the last reference wins. A "((" stops it, because that starts
  // literal text.
  while (text.size() >= 2 && text[0] == u'(' && text[1] != u'(') {
    std::size_t close = text.find(u')');
    // Without a closing bracket the text is no reference and stays whole. An unknown one such as
    // "(Live) Rock" also leaves the loop before anything is removed.
    if (close == std::u16string_view::npos) break;
    std::u16string_view inner = text.substr(1, close - 1);
    if (inner == u"RX") last_reference = u"Remix";
    else if (inner == u"CR") last_reference = u"Cover";
    else if (auto n = GenreNumber(inner)) last_reference = GenreName(*n);
    else break;
    text.remove_prefix(close + 1);
  }
  // This also holds after references: "(17)((x" becomes "(x".
  if (text.size() >= 2 && text[0] == u'(' && text[1] == u'(') text.remove_prefix(1);  // "((" escapes "("
  if (!text.empty()) {
    // 2.4 stores a number alone, or "RX" and "CR".
    if (auto n = GenreNumber(text)) return GenreName(*n);
    if (text == u"RX") return u"Remix";
    if (text == u"CR") return u"Cover";
    return std::u16string(text);
  }
  // Reached only when no text remains, so "(17)" gives "Rock" and an empty input gives an empty
  // string.
  return last_reference;
}

}  // namespace velmora3
