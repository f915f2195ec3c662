"""The Python example hosts, run as a user runs them."""
import os
import subprocess
import sys

import velmora3

from conftest import SOURCE, pcm_of, probe

EXAMPLES = os.path.join(SOURCE, "examples", "python")


def run(script, *args):
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, script), *map(str, args)],
                          capture_output=True, text=True, timeout=300)


def test_decode_to_wav(tone, tmp_path):
    out = tmp_path / "Ünïcødé — ソング.wav"
    r = run("decode_to_wav.py", tone, out)
    assert r.returncode == 0, r.stderr
    assert pcm_of(out) == pcm_of(tone)


def test_decode_to_wav_reports_the_library_message(tmp_path):
    bad = tmp_path / "bad.wav"
    bad.write_bytes(b"RIFF" + b"\0" * 60)
    r = run("decode_to_wav.py", bad, tmp_path / "out.wav")
    assert r.returncode != 0 and "error" in r.stderr


def test_tag_editor(tone):
    r = run("tag_editor.py", tone, "Title=Night Train", "Artist=Dora Lee", "Track=3")
    assert r.returncode == 0, r.stderr
    again = run("tag_editor.py", tone)
    assert "title=Night Train" in again.stdout and "track=3" in again.stdout
    tags = probe(tone, "format_tags=artist,track")
    assert tags.get("TAG:artist") == "Dora Lee" and tags.get("TAG:track") == "3"


def test_tag_editor_lists_every_marker(tone):
    info = velmora3.create("AudioFileInformation3")
    assert info.GetAudioInformation(str(tone))
    for at, label in ((4410, "one"), (8820, "two"), (13230, "three")):
        info.InsertMarker(at, 0, label)
    assert info.SetAudioInformation(str(tone))
    r = run("tag_editor.py", tone)
    assert r.returncode == 0, r.stderr
    for n, (at, label) in enumerate(((4410, "one"), (8820, "two"), (13230, "three")), 1):
        assert "marker %d at %d: %s\n" % (n, at, label) in r.stdout


def test_convert_progress(tone, tmp_path):
    out = tmp_path / "out.mp3"
    r = run("convert_progress.py", tone, out, "mp3")
    assert r.returncode == 0, r.stderr
    assert "100%" in r.stderr
    assert probe(out, "stream=codec_name")["codec_name"] == "mp3"
