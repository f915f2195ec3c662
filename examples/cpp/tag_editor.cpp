// tag_editor FILE [FIELD=VALUE]...: prints the tags and markers of FILE, or sets
// the named tags (Title, Artist, Album, Comments, Copyright, Composer, Genre,
// URL, EncodedBy, OriginalArtist, Year, Track) and writes them back.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <velmora3/helpers.h>
using namespace velmora3;

int main(int argc, char** argv) {
  if (argc < 2) return std::fprintf(stderr, "usage: tag_editor FILE [FIELD=VALUE]...\n"), 2;
  Apartment apartment;
  auto info = Create<IAudioFileInformation3>(CLSID_AudioFileInformation3,
                                             IID_IAudioFileInformation3);
  VARIANT_BOOL ok = VARIANT_FALSE;
  HRESULT hr = info ? info->GetAudioInformation(Bstr(argv[1]), &ok) : E_FAIL;
  if (FAILED(hr) || !ok) {
    std::fprintf(stderr, "tag_editor: %s\n", ErrorMessage(FAILED(hr) ? hr : V3_E_FILE_FORMAT).c_str());
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string::npos) return std::fprintf(stderr, "tag_editor: %s: no '='\n", argv[i]), 2;
    const std::string field = arg.substr(0, eq), value = arg.substr(eq + 1);
    // The same names through the dispatch interface, so every tag is reachable.
    Bstr name(field);
    OLECHAR* names[] = {name.get()};
    DISPID id = 0;
    if (FAILED(info->GetIDsOfNames(IID_NULL, names, 1, 0, &id)))
      return std::fprintf(stderr, "tag_editor: no tag %s\n", field.c_str()), 2;
    Bstr text(value);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text.get();  // borrowed for the call; Invoke converts it to the tag's type
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{&v, &put, 1, 1};
    hr = info->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    if (FAILED(hr)) return std::fprintf(stderr, "tag_editor: %s: %s\n", field.c_str(), ErrorMessage(hr).c_str()), 1;
  }
  if (argc > 2) {
    hr = info->SetAudioInformation(Bstr(argv[1]), &ok);
    if (FAILED(hr) || !ok) return std::fprintf(stderr, "tag_editor: %s\n", ErrorMessage(hr).c_str()), 1;
  }
  Bstr title, artist;
  LONG year = 0, track = 0, markers = 0;
  info->get_Title(title.out());
  info->get_Artist(artist.out());
  info->get_Year(&year);
  info->get_Track(&track);
  info->get_MarkerCount(&markers);
  std::printf("title=%s\nartist=%s\nyear=%ld\ntrack=%ld\n", title.utf8().c_str(),
              artist.utf8().c_str(), static_cast<long>(year), static_cast<long>(track));
  for (LONG n = 1; n <= markers; ++n) {  // markers are numbered from 1
    Bstr label;
    LONG position = 0;
    info->put_MarkerNum(n);
    info->get_MarkerPosition(&position);
    info->get_MarkerLabel(label.out());
    std::printf("marker %ld at %ld: %s\n", static_cast<long>(n), static_cast<long>(position), label.utf8().c_str());
  }
  return 0;
}
