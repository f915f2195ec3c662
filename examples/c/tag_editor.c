/* tag_editor FILE [TITLE [ARTIST]]: prints the title, artist and markers of
 * FILE; with TITLE (and ARTIST) sets them and writes the tags back. */
#include "host.h"

/* Prints one name=value line, with an empty value when the conversion gives NULL. The UTF-8 copy
   belongs to this function and is released with free, unlike the BSTR, which stays the caller's. */
static void print_tag(const char* name, BSTR value) {
  char* text = Velmora3BstrToUtf8(value);
  printf("%s=%s\n", name, text ? text : "");
  free(text);
}

int main(int argc, char** argv) {
  IAudioFileInformation3* info;
  BSTR name, title = NULL, artist = NULL;
  VARIANT_BOOL ok = VARIANT_FALSE;
  LONG markers = 0, n;
  HRESULT hr;
  int rc = 0;
  if (argc < 2 || argc > 4) return fprintf(stderr, "usage: tag_editor FILE [TITLE [ARTIST]]\n"), 2;
  CoInitialize(NULL);
  info = (IAudioFileInformation3*)create(&CLSID_AudioFileInformation3, &IID_IAudioFileInformation3);
  name = Velmora3Utf8ToBstr(argv[1]);
  hr = info ? info->lpVtbl->GetAudioInformation(info, name, &ok) : E_FAIL;
  /* Failure arrives in two ways: a failed status, or success with ok left false. The second has no
     status of its own, so V3_E_FILE_FORMAT is reported for it. */
  if (FAILED(hr) || !ok) {
    rc = report("tag_editor", FAILED(hr) ? hr : V3_E_FILE_FORMAT);
  } else {
    if (argc > 2) {
      BSTR text = Velmora3Utf8ToBstr(argv[2]);
      info->lpVtbl->put_Title(info, text);  /* the object copies the text */
      SysFreeString(text);
      if (argc > 3) {
        text = Velmora3Utf8ToBstr(argv[3]);
        info->lpVtbl->put_Artist(info, text);
        SysFreeString(text);
      }
      /* A failed write sets the exit code but does not stop the listing; the values printed below
         then come from the object. */
      hr = info->lpVtbl->SetAudioInformation(info, name, &ok);
      if (FAILED(hr) || !ok) rc = report("tag_editor", FAILED(hr) ? hr : V3_E_FILE_ACCESS);
    }
    info->lpVtbl->get_Title(info, &title);
    info->lpVtbl->get_Artist(info, &artist);
    print_tag("title", title);
    print_tag("artist", artist);
    info->lpVtbl->get_MarkerCount(info, &markers);
    for (n = 1; n <= markers; ++n) { /* markers are numbered from 1 */
      LONG position = 0;
      BSTR label = NULL;
      /* Selects the marker that the position and label getters below refer to, so it has to come
         before them. */
      info->lpVtbl->put_MarkerNum(info, n);
      info->lpVtbl->get_MarkerPosition(info, &position);
      info->lpVtbl->get_MarkerLabel(info, &label);
      printf("marker %ld at %ld: ", (long)n, (long)position);
      print_tag("label", label);
      SysFreeString(label);
    }
  }
  /* Title and artist are still NULL if the file could not be read, which SysFreeString accepts. */
  SysFreeString(title);
  SysFreeString(artist);
  SysFreeString(name);
  if (info) info->lpVtbl->Release(info);
  CoUninitialize();
  return rc;
}
