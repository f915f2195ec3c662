"""The package over the dispatch interfaces: names, defaults, results and errors
come from the type information."""
import os
import re

import pytest

import velmora3
from conftest import SOURCE, pcm_of


def test_open_read_and_figures(tone):
    f = velmora3.create("AudioFile3")
    f.OpenFile(str(tone))
    assert f.Status == velmora3.V3_STATUS_READ
    info = f.AudioInfo
    assert (info.SampleRate, info.Channels, info.SampleSize) == (44100, 2, 16)
    assert info.Samples == 22050 and info.Duration == 500
    data = f.ReadFileSample(4410)
    assert isinstance(data, bytes)
    head = velmora3.wave_format(data)
    assert (head.format_tag, head.channels, head.sample_rate) == (1, 2, 44100)
    assert head.data == pcm_of(tone)[:4410 * 4]
    # A by-reference result (CurrentSample) and a defaulted Origin.
    assert f.SeekFileToSample(100) == 100
    f.CloseFile()
    assert f.Status == velmora3.V3_STATUS_CLOSED


def test_member_names_are_case_insensitive_and_listed():
    f = velmora3.create("Velmora3.AudioFile3")
    assert "ReadFileSample" in dir(f) and "AudioInfo" in dir(f)
    assert f.filesharemode == f.FileShareMode == 0
    f.VariantTypeRangeMode = 5  # the object limits it to 1..2
    assert f.VariantTypeRangeMode == 2
    with pytest.raises(AttributeError):
        f.NoSuchMember
    with pytest.raises(AttributeError):
        f.Status = 1  # read-only


def test_defaults_come_from_the_type_information():
    f = velmora3.create("AudioFile3")
    assert "SampleRate=8000" in f.SetFormatPCM.__doc__
    assert "Origin=3" in f.SeekFile.__doc__
    assert f.OpenFile.__doc__.startswith("Opens FileName (UTF-16; opened as UTF-8) for reading")
    f.SetFormatPCM(22050)  # the other three parameters take their defaults
    with pytest.raises(TypeError):
        f.OpenFile()  # FileName has no default
    with pytest.raises(TypeError):
        f.SetFormatPCM(Bogus=1)


def test_errors_carry_the_library_message(tmp_path):
    text = tmp_path / "notes.wav"
    text.write_text("not audio at all\n" * 20)
    f = velmora3.create("AudioFile3")
    with pytest.raises(velmora3.Error) as e:
        f.OpenFile(str(text))
    assert e.value.status in velmora3.MESSAGES
    assert str(e.value) == velmora3.MESSAGES[e.value.status]


def test_tags_round_trip_with_unicode(tone, tmp_path):
    path = tmp_path / "Ünïcødé — ソング.wav"
    os.rename(tone, path)
    info = velmora3.create("AudioFileInformation3")
    assert info.GetAudioInformation(str(path))
    # RIFF INFO text is 8-bit in the ANSI code page (Windows-1252): no kana.
    info.Title = "Night Train — Ünïcødé"
    info.Track = 3
    info.InsertMarker(1000, 0, "cue")  # Note defaults to ""
    assert info.SetAudioInformation(str(path))
    again = velmora3.create("AudioFileInformation3")
    assert again.GetAudioInformation(str(path))
    assert (again.Title, again.Track, again.MarkerCount) == ("Night Train — Ünïcødé", 3, 1)


def test_write_with_conversion(tone, tmp_path):
    source, target = velmora3.create("AudioFile3"), velmora3.create("AudioFile3")
    source.OpenFile(str(tone))
    target.SetFormatPCM(22050, 1, 16)
    target.CreateFile(str(tmp_path / "out.wav"), velmora3.V3_CREATE_CONVERT)
    while True:
        block = source.ReadFileSample(4410)
        if not velmora3.wave_format(block).data:
            break
        target.WriteFile(block)
    target.CloseFile()
    check = velmora3.create("AudioFile3")
    check.OpenFile(str(tmp_path / "out.wav"))
    assert (check.AudioInfo.SampleRate, check.AudioInfo.Channels) == (22050, 1)


def test_format_objects_pass_as_arguments():
    mp3 = velmora3.create("AudioFormatMP3")
    mp3.Bitrate = 192
    f = velmora3.create("AudioFile3")
    f.SetFormatMP3Ex(mp3)
    assert isinstance(mp3.GetAudioFormat(), velmora3.Dispatch)


def test_status_names_match_the_header():
    header = open(os.path.join(SOURCE, "include/velmora3/status.h")).read()
    statuses = re.findall(r'X\((V3_E_\w+), (0x[0-9A-F]+)u, "([^"]*)"\)', header)
    assert len(statuses) > 30
    for name, value, message in statuses:
        signed = int(value, 16) - (1 << 32)
        assert getattr(velmora3, name) == signed, name
        assert velmora3.MESSAGES[signed] == message
    for name, value in re.findall(r"VELMORA3_CONSTANT\(LONG, (V3_\w+), (0x[0-9A-Fa-f]+|\d+)\)", header):
        assert getattr(velmora3, name) == int(value, 0), name
