"""The raw declarations of the C library's calls (ctypes): its records, the
callback types, the integer fields of a unit header, each function's
signature, and where the library and its plug-ins are found. The Pythonic
classes of the module are built over these."""

import ctypes
import os
import sys

try:
    from . import _location  # written by the build and by cmake --install
except ImportError:  # installed by pip from the source tree
    _location = None

# orva_unit_field values.
_FIELD_TYPE = 1
_FIELD_ENCODED = 4
_FIELD_OPAQUE1 = 5
_FIELD_OPAQUE2 = 6
_FIELD_WIDTH = 7
_FIELD_HEIGHT = 8
_FIELD_FRAME_TYPE = 13
_FIELD_RAW_FORMAT = 14
_FIELD_CHANNELS = 16
_FIELD_SAMPLE_RATE = 17
_FIELD_BITS_PER_SAMPLE = 18
_FIELD_TIME = 20
_FIELD_DATA_SIZE = 21
_FIELD_EXT_SIZE = 22


class _Guid(ctypes.Structure):
    _fields_ = [("bytes", ctypes.c_uint8 * 16)]


class _StreamIdC(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("guid", _Guid), ("index", ctypes.c_uint8)]


class _StreamingControl(ctypes.Structure):
    _fields_ = [
        ("direction", ctypes.c_int),
        ("all_video", ctypes.c_int),
        ("all_audio", ctypes.c_int),
        ("video_streams", ctypes.POINTER(_StreamIdC)),
        ("video_count", ctypes.c_size_t),
        ("audio_streams", ctypes.POINTER(_StreamIdC)),
        ("audio_count", ctypes.c_size_t),
    ]


class _CodecPlugins(ctypes.Structure):
    _fields_ = [
        ("codec_id", _Guid),
        ("class_ids", ctypes.POINTER(_Guid)),
        ("class_count", ctypes.c_size_t),
    ]


_AllocFn = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint64)
_FreeFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)
_UnitFn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
_BufferFullFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(_StreamIdC),
                                 ctypes.c_uint64)
_StreamSetFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int,
                                ctypes.POINTER(_Guid), ctypes.c_size_t,
                                ctypes.POINTER(_Guid), ctypes.c_size_t)
_LogFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p,
                          ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p)


class _StreamFiguresC(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint64) for name in (
        "accepted", "refused", "refused_invalid", "refused_wait_key_frame", "refused_watermark",
        "refused_buffer_full", "refused_buffer_wait_key_frame", "refused_out_of_order",
        "refused_timed_out", "refused_other", "decoded", "decode_failed", "delivered", "flushed",
        "held")]


class _ThreadFiguresC(ctypes.Structure):
    _fields_ = [("streams", ctypes.c_uint64), ("held", ctypes.c_uint64),
                ("busy_us", ctypes.c_uint64), ("run_us", ctypes.c_uint64),
                ("busy_share", ctypes.c_double)]


class _Allocator(ctypes.Structure):
    _fields_ = [("context", ctypes.c_void_p), ("alloc", _AllocFn), ("free", _FreeFn)]


class _ObserverC(ctypes.Structure):
    _fields_ = [
        ("context", ctypes.c_void_p),
        ("on_video", _UnitFn),
        ("on_audio", _UnitFn),
        ("on_buffer_full", _BufferFullFn),
        ("on_stream_set", _StreamSetFn),
    ]


class _VideoInfoC(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("sample_range", ctypes.c_int32)]


def _load_library():
    path = os.environ.get("ORVA_LIBRARY") or (_location.library() if _location else None)
    if not path:
        return _load_from_loader_path()
    if sys.platform == "win32":
        # The DLLs beneath the C library lie beside it.
        os.add_dll_directory(os.path.dirname(os.path.abspath(path)))
    return ctypes.CDLL(path)


def _load_from_loader_path():
    # The C library as the system's loader finds it: a system install, or a
    # prefix on LD_LIBRARY_PATH.
    names = (["Orva-Platform-LiveMediaClient-C.dll", "libOrva-Platform-LiveMediaClient-C.dll"]
             if sys.platform == "win32" else
             ["libOrva-Platform-LiveMediaClient-C.so.1", "libOrva-Platform-LiveMediaClient-C.so"])
    for name in names:
        try:
            return ctypes.CDLL(name)
        except OSError:
            pass
    raise ImportError("orva: the C library (libOrva-Platform-LiveMediaClient-C) is not on the "
                      "loader's path; install it, add its folder to LD_LIBRARY_PATH, or set "
                      "ORVA_LIBRARY to its file")


def _loaded_library_path():
    # The file the loader took the C library from: on Windows the module's
    # own name, on Linux the process's map.
    if sys.platform == "win32":
        name = ctypes.create_unicode_buffer(32768)
        got = ctypes.windll.kernel32.GetModuleFileNameW(ctypes.c_void_p(_lib._handle), name,
                                                        len(name))
        return name.value if got else None
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                if "libOrva-Platform-LiveMediaClient-C" in line:
                    return line.split(None, 5)[-1].strip()
    except OSError:
        pass
    return None


def _default_plugin_dir():
    if _location:
        return _location.plugin_dir()
    # The plug-ins are installed beside the library: LIBDIR/orva/plugins
    # (Windows: BINDIR/plugins).
    path = _loaded_library_path()
    if path is None:
        return ""
    folder = os.path.dirname(os.path.realpath(path))
    if sys.platform == "win32":
        return os.path.join(folder, "plugins")
    return os.path.join(folder, "orva", "plugins")


_lib = _load_library()

_P = ctypes.c_void_p
_I = ctypes.c_int
_SZ = ctypes.c_size_t
_SIGNATURES = {
    "orva_version": (None, [ctypes.POINTER(_I)] * 3),
    "orva_result_string": (ctypes.c_char_p, [_I]),
    "orva_guid_from_string": (_I, [ctypes.c_char_p, ctypes.POINTER(_Guid)]),
    "orva_client_create": (_I, [ctypes.POINTER(_P), _I]),
    "orva_client_destroy": (None, [_P]),
    "orva_client_set_allocator": (_I, [_P, ctypes.POINTER(_Allocator)]),
    "orva_client_set_observer": (_I, [_P, ctypes.POINTER(_ObserverC)]),
    "orva_client_set_plugin_dir": (_I, [_P, ctypes.c_char_p]),
    "orva_client_set_codec_plugins": (_I, [_P, ctypes.POINTER(_CodecPlugins), _SZ]),
    "orva_client_set_codec_formats": (_I, [_P, ctypes.POINTER(ctypes.c_uint32), _SZ]),
    "orva_client_set_thread_count": (_I, [_P, _SZ]),
    "orva_client_open": (_I, [_P]),
    "orva_client_is_opened": (_I, [_P]),
    "orva_client_close": (None, [_P]),
    "orva_client_start": (_I, [_P]),
    "orva_client_is_started": (_I, [_P]),
    "orva_client_stop": (None, [_P]),
    "orva_client_push": (_I, [_P, _P]),
    "orva_client_apply_streaming_control": (_I, [_P, ctypes.POINTER(_StreamingControl)]),
    "orva_client_get_streaming_control": (
        _I, [_P, ctypes.POINTER(_I), ctypes.POINTER(_I), ctypes.POINTER(_I),
             ctypes.POINTER(_StreamIdC), ctypes.POINTER(_SZ),
             ctypes.POINTER(_StreamIdC), ctypes.POINTER(_SZ)]),
    "orva_client_set_key_frame_only": (_I, [_P, _I]),
    "orva_client_start_av_sync": (
        _I, [_P, ctypes.POINTER(_StreamIdC), ctypes.POINTER(_StreamIdC), ctypes.c_int64]),
    "orva_client_stop_av_sync": (_I, [_P]),
    "orva_client_push_wait": (_I, [_P, _P, ctypes.c_uint32]),
    "orva_client_get_stream_room": (
        _I, [_P, ctypes.POINTER(_StreamIdC), _I, ctypes.POINTER(ctypes.c_uint64),
             ctypes.POINTER(ctypes.c_uint64)]),
    "orva_client_end_stream": (_I, [_P, ctypes.POINTER(_StreamIdC), ctypes.c_uint32]),
    "orva_client_get_stream_figures": (
        _I, [_P, ctypes.POINTER(_StreamIdC), ctypes.POINTER(_StreamFiguresC)]),
    "orva_client_get_thread_figures": (
        _I, [_P, ctypes.POINTER(_ThreadFiguresC), ctypes.POINTER(_SZ)]),
    "orva_unit_get_presentation_time": (_I, [_P, ctypes.POINTER(ctypes.c_int64)]),
    "orva_unit_init": (_I, [_P, _I, ctypes.c_uint32]),
    "orva_unit_get": (ctypes.c_int64, [_P, _I]),
    "orva_unit_set": (_I, [_P, _I, ctypes.c_int64]),
    "orva_unit_get_stream_id": (None, [_P, ctypes.POINTER(_StreamIdC)]),
    "orva_unit_set_stream_id": (None, [_P, ctypes.POINTER(_StreamIdC)]),
    "orva_unit_set_codec_id": (None, [_P, ctypes.POINTER(_Guid)]),
    "orva_log_set_sink": (None, [_LogFn, _P, _I]),
}
for _name, (_restype, _argtypes) in _SIGNATURES.items():
    _fn = getattr(_lib, _name)
    _fn.restype = _restype
    _fn.argtypes = _argtypes

_lib.orva_client_read_video_info.restype = _I
_lib.orva_client_read_video_info.argtypes = [_P, _P, ctypes.POINTER(_VideoInfoC)]
