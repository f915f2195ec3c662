"""Velmora3 for Python: the library's objects through their dispatch interfaces.

    import velmora3
    f = velmora3.create("AudioFile3")
    f.OpenFile("song.mp3")
    f.AudioInfo.SampleRate            # 44100
    block = f.ReadFileSample(4410)    # bytes: 18-byte WAVEFORMATEX, extra, PCM

Member names, parameter defaults and results come from the objects' type
information at run time, so every member of docs/api.md is reachable by its
name. A failing call raises velmora3.Error with the library's message.
Pure ctypes: it loads libv3platform.so (see _runtime.find_library).
"""

from ._dispatch import Dispatch, Error, create, wave_format
from .status import *  # noqa: F401,F403  (named status codes and modes)

__all__ = ["Dispatch", "Error", "create", "wave_format"]
