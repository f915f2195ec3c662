import os
import shutil
import subprocess

import pytest

SOURCE = os.environ.get("VELMORA3_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))


def have(tool):
    return shutil.which(tool) is not None


@pytest.fixture
def tone(tmp_path):
    """A half-second 44.1 kHz stereo 16-bit WAV made by sox."""
    if not have("sox"):
        pytest.skip("sox missing")
    path = tmp_path / "tone.wav"
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", str(path),
                    "synth", "0.5", "sine", "440", "sine", "660"], check=True)
    return path


def pcm_of(path):
    """The file's audio as 16-bit little-endian PCM, decoded by ffmpeg."""
    return subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "s16le", "-"],
                          check=True, capture_output=True).stdout


def probe(path, entries):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", entries, "-of",
                          "default=nw=1", str(path)], check=True, capture_output=True, text=True)
    return dict(line.split("=", 1) for line in out.stdout.splitlines() if "=" in line)
