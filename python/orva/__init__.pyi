"""Type hints of the orva package, as `import orva` gives it (__init__.py
re-exports what its modules define)."""

import uuid
from typing import (Any, Callable, Dict, Iterable, List, Mapping, NamedTuple, Optional,
                    Sequence, Tuple, Union)

__all__: List[str]
__version__: str

RESULT_OK: int
RESULT_NOT_TAKEN: int
RESULT_OUT_OF_MEMORY: int
RESULT_INVALID_ARGUMENT: int
RESULT_NOT_AVAILABLE: int
RESULT_NOT_OPENED: int
RESULT_NOT_STARTED: int
RESULT_NOT_SUPPORTED: int
RESULT_WAIT_KEY_FRAME: int
RESULT_DECODER_NOT_READY: int
RESULT_DECODE_FAILED: int
RESULT_WATERMARK_DAMAGED: int
RESULT_BUFFER_FULL: int
RESULT_BUFFER_WAIT_KEY_FRAME: int
RESULT_OUT_OF_ORDER: int
RESULT_NOT_DECODABLE_YET: int
RESULT_TIMED_OUT: int
RESULT_NO_OUTPUT_FORMAT: int
FORMAT_I420: int
FORMAT_YV12: int
FORMAT_NV12: int
FORMAT_YUY2: int
FORMAT_UYVY: int
FORMAT_YUV444: int
FORMAT_GRAY8: int
FORMAT_RGB565: int
FORMAT_RGB555: int
FORMAT_BGR24: int
FORMAT_BGRA: int
CODEC_H264: uuid.UUID
CODEC_HEVC: uuid.UUID
CODEC_MJPEG: uuid.UUID
CODEC_MPEG4: uuid.UUID
CODEC_AAC: uuid.UUID
CODEC_G711U: uuid.UUID
CODEC_G711A: uuid.UUID
CODEC_OPUS: uuid.UUID
CODEC_MP3: uuid.UUID
VIDEO: int
AUDIO: int
HEADER_SIZE: int
RESULT_PICTURE_HELD: int
RESULT_NO_PARAMETER_SETS: int
SAMPLE_RANGE_UNKNOWN: int
SAMPLE_RANGE_LIMITED: int
SAMPLE_RANGE_FULL: int

GuidLike = Union[uuid.UUID, str]
Buffer = Union[bytes, bytearray, memoryview]


class Error(Exception):
    code: int
    def __init__(self, code: int, what: str = ...) -> None: ...


class StreamFigures(NamedTuple):
    accepted: int
    refused: int
    refused_invalid: int
    refused_wait_key_frame: int
    refused_watermark: int
    refused_buffer_full: int
    refused_buffer_wait_key_frame: int
    refused_out_of_order: int
    refused_timed_out: int
    refused_other: int
    decoded: int
    decode_failed: int
    delivered: int
    flushed: int
    held: int


class ThreadFigures(NamedTuple):
    streams: int
    held: int
    busy_us: int
    run_us: int
    busy_share: float


class VideoInfo(NamedTuple):
    width: int
    height: int
    sample_range: int


def version() -> Tuple[int, int, int]: ...
def result_string(code: int) -> str: ...
def set_log_sink(sink: Optional[Callable[[int, str, str, str, int], Any]],
                 max_level: int = ...) -> None: ...


class StreamId:
    guid: uuid.UUID
    index: int
    def __init__(self, guid: GuidLike, index: int = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...


class Unit:
    @property
    def type(self) -> int: ...
    @property
    def encoded(self) -> bool: ...
    @property
    def stream(self) -> StreamId: ...
    @property
    def time(self) -> int: ...
    @property
    def presentation_time(self) -> Optional[int]: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def format(self) -> int: ...
    @property
    def key_frame(self) -> bool: ...
    @property
    def opaque(self) -> Tuple[int, int]: ...
    @property
    def channels(self) -> int: ...
    @property
    def sample_rate(self) -> int: ...
    @property
    def bits_per_sample(self) -> int: ...
    @property
    def data(self) -> memoryview: ...
    def bytes(self) -> bytes: ...
    def array(self) -> Any: ...
    def planes(self) -> Tuple[Any, ...]: ...


class Observer:
    def on_video(self, unit: Unit) -> Any: ...
    def on_audio(self, unit: Unit) -> Any: ...
    def on_buffer_full(self, stream: StreamId, count: int) -> Any: ...
    def on_stream_set(self, value: int, first: List[uuid.UUID],
                      second: List[uuid.UUID]) -> Any: ...


class Client:
    def __init__(self, observer: Optional[Observer] = ..., *, paced_video: bool = ...,
                 plugin_dir: Optional[str] = ..., formats: Optional[Sequence[int]] = ...,
                 threads: Optional[int] = ...,
                 codec_plugins: Optional[Mapping[GuidLike, Sequence[GuidLike]]] = ...) -> None: ...
    def __enter__(self) -> "Client": ...
    def __exit__(self, *exc: Any) -> bool: ...
    def close(self) -> None: ...
    @property
    def units_held(self) -> int: ...
    @property
    def bad_frees(self) -> int: ...
    def set_plugin_dir(self, path: str) -> None: ...
    def set_formats(self, formats: Sequence[int]) -> None: ...
    def set_thread_count(self, count: int) -> None: ...
    def set_codec_plugins(self, table: Mapping[GuidLike, Sequence[GuidLike]]) -> None: ...
    def open(self) -> None: ...
    @property
    def opened(self) -> bool: ...
    @property
    def started(self) -> bool: ...
    def start(self) -> None: ...
    def stop(self) -> None: ...
    def want(self, video: Iterable[StreamId] = ..., audio: Iterable[StreamId] = ..., *,
             all_video: bool = ..., all_audio: bool = ..., direction: int = ...) -> None: ...
    def wanted(self) -> Dict[str, Any]: ...
    def set_key_frame_only(self, on: bool) -> None: ...
    def start_av_sync(self, video: StreamId, audio: StreamId, span_seconds: int) -> None: ...
    def stop_av_sync(self) -> None: ...
    def make_unit(self, kind: int, stream: StreamId, payload: Buffer, time_ms: int, *,
                  codec: Optional[GuidLike] = ..., key: bool = ..., width: int = ...,
                  height: int = ..., opaque: Tuple[int, int] = ..., watermark: bool = ...,
                  presentation_time: Optional[int] = ...) -> Unit: ...
    def push(self, unit: Unit, wait: Optional[float] = ...) -> int: ...
    def push_video(self, stream: StreamId, payload: Buffer, time_ms: int, *, key: bool,
                   width: int, height: int, codec: GuidLike = ..., opaque: Tuple[int, int] = ...,
                   watermark: bool = ..., presentation_time: Optional[int] = ...,
                   wait: Optional[float] = ...) -> int: ...
    def push_audio(self, stream: StreamId, payload: Buffer, time_ms: int, *,
                   codec: GuidLike = ..., watermark: bool = ...,
                   wait: Optional[float] = ...) -> int: ...
    def room(self, stream: StreamId, kind: int = ...) -> Tuple[int, int]: ...
    def end_stream(self, stream: StreamId, timeout: float = ...) -> bool: ...
    def figures(self, stream: StreamId) -> StreamFigures: ...
    def thread_figures(self) -> List[ThreadFigures]: ...
    def read_video_info(self, payload: Buffer, codec: GuidLike = ...) -> Optional[VideoInfo]: ...
