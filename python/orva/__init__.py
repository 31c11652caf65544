"""The Orva live media client from Python, over its C library (ctypes).

A client takes encoded audio and video units, buffers them per stream,
decodes them through the library's plug-ins on its media threads and hands
each decoded unit to the observer::

    import orva

    class Counter(orva.Observer):
        def on_video(self, picture):      # on a media thread
            print(picture.width, picture.height, len(picture.data))

    camera = orva.StreamId("0A11CE00-0001-0002-0102-030405060708")
    with orva.Client(observer=Counter(), formats=[orva.FORMAT_I420]) as client:
        client.start()
        client.want(video=[camera])
        client.push_video(camera, access_unit, time_ms, key=True,
                          width=320, height=240, codec=orva.CODEC_H264)

Units are blocks of Python memory (the client's allocator is this module's),
so a picture handed to the observer stays valid for as long as Python holds
it, after the callback too: `picture.data` is a memoryview of its payload and
`picture.array()` a numpy array over the same bytes, neither a copy.

Errors of a call raise `orva.Error`, whose `code` is the library's result
code (`orva.RESULT_...`). A push the client refuses (a stream waiting for a
key frame, a full buffer) is no error: `push` returns the code.
"""

# The package only re-exports what its modules define: _capi (the raw ctypes
# declarations of the C calls and the loading of the library), _constants
# (result codes, formats, codec ids, kinds), _library (version, result texts,
# the log), _errors (Error), _units (StreamId, Unit) and _client (Client,
# Observer and the records its calls return). The adapters orva.annexb and
# orva.av are modules of their own, imported by name.

from ._constants import (AUDIO, CODEC_AAC, CODEC_G711A, CODEC_G711U, CODEC_H264, CODEC_HEVC,
                         CODEC_MJPEG, CODEC_MP3, CODEC_MPEG4, CODEC_OPUS, FORMAT_BGR24,
                         FORMAT_BGRA, FORMAT_GRAY8, FORMAT_I420, FORMAT_NV12, FORMAT_RGB555,
                         FORMAT_RGB565, FORMAT_UYVY, FORMAT_YUV444, FORMAT_YUY2, FORMAT_YV12,
                         HEADER_SIZE, RESULT_BUFFER_FULL, RESULT_BUFFER_WAIT_KEY_FRAME,
                         RESULT_DECODE_FAILED, RESULT_DECODER_NOT_READY,
                         RESULT_INVALID_ARGUMENT, RESULT_NO_OUTPUT_FORMAT,
                         RESULT_NO_PARAMETER_SETS, RESULT_NOT_AVAILABLE,
                         RESULT_NOT_DECODABLE_YET, RESULT_NOT_OPENED, RESULT_NOT_STARTED,
                         RESULT_NOT_SUPPORTED, RESULT_NOT_TAKEN, RESULT_OK, RESULT_OUT_OF_MEMORY,
                         RESULT_OUT_OF_ORDER, RESULT_PICTURE_HELD, RESULT_TIMED_OUT,
                         RESULT_WAIT_KEY_FRAME, RESULT_WATERMARK_DAMAGED, SAMPLE_RANGE_FULL,
                         SAMPLE_RANGE_LIMITED, SAMPLE_RANGE_UNKNOWN, VIDEO)
from ._library import result_string, set_log_sink, version
from ._errors import Error
from ._units import StreamId, Unit
from ._client import Client, Observer, StreamFigures, ThreadFigures, VideoInfo

__all__ = [
    "Client", "Error", "Observer", "StreamFigures", "StreamId", "ThreadFigures", "Unit",
    "version", "result_string", "set_log_sink",
]
# Every public constant is listed, so that help(orva) shows them.
__all__ += ["VideoInfo", "VIDEO", "AUDIO", "HEADER_SIZE"] + sorted(
    _n for _n in list(globals())
    if _n.startswith(("RESULT_", "FORMAT_", "CODEC_", "SAMPLE_RANGE_")))

# The classes and functions are orva's, wherever they are defined: reprs,
# tracebacks, help() and pickles name them orva.Client, orva.Error, ...
for _n in ("Client", "Error", "Observer", "StreamFigures", "StreamId", "ThreadFigures", "Unit",
           "VideoInfo", "version", "result_string", "set_log_sink"):
    globals()[_n].__module__ = __name__
del _n

__version__ = "%d.%d.%d" % version()
__all__ += ["__version__"]
