#!/usr/bin/env python3
"""tag_editor FILE [FIELD=VALUE]...: prints the tags and markers of FILE, or sets
the named tags (Title, Artist, Album, Year, Track, ...) and writes them back."""
import sys

import velmora3

FIELDS = ("Title", "Artist", "Album", "Comments", "Copyright", "Composer", "Genre",
          "URL", "EncodedBy", "OriginalArtist", "Year", "Track")


def main(path, *assignments):
    info = velmora3.create("AudioFileInformation3")
    if not info.GetAudioInformation(path):
        raise velmora3.Error("File format error.", velmora3.V3_E_FILE_FORMAT)
    for assignment in assignments:
        field, _, value = assignment.partition("=")
        setattr(info, field, int(value) if field.lower() in ("year", "track") else value)
    if assignments and not info.SetAudioInformation(path):
        raise velmora3.Error("File access error.", velmora3.V3_E_FILE_ACCESS)
    for field in FIELDS:
        print("%s=%s" % (field.lower(), getattr(info, field)))
    for n in range(1, info.MarkerCount + 1):  # markers are numbered from 1
        info.MarkerNum = n
        print("marker %d at %d: %s" % (n, info.MarkerPosition, info.MarkerLabel))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: tag_editor.py FILE [FIELD=VALUE]...")
    try:
        main(*sys.argv[1:])
    except (velmora3.Error, AttributeError) as e:
        sys.exit("tag_editor: %s" % e)
