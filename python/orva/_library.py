"""What concerns the library as a whole: its version, the texts of its
result codes and its log lines."""

import ctypes

from ._capi import _I, _LogFn, _lib

def version():
    """The library's version as (major, minor, patch)."""
    parts = [_I(), _I(), _I()]
    _lib.orva_version(*[ctypes.byref(p) for p in parts])
    return tuple(p.value for p in parts)


def result_string(code):
    """The library's text for a result code."""
    return _lib.orva_result_string(code).decode("utf-8", "replace")


_log_sink = None  # the ctypes callback, kept alive while the library holds it


def set_log_sink(sink, max_level=5):
    """Sends the library's log lines of `max_level` or more severe (2
    problems, 5 traces) to `sink(level, text, function, file, line)`, from
    whichever thread writes them; None turns logging off."""
    global _log_sink
    if sink is None:
        _lib.orva_log_set_sink(_LogFn(), None, 0)
        _log_sink = None
        return

    def call(_context, level, function, file, line, text):
        try:
            sink(level, text.decode("utf-8", "replace"),
                 (function or b"").decode("utf-8", "replace"),
                 (file or b"").decode("utf-8", "replace"), line)
        except Exception:  # a log line must not take the library down
            pass

    callback = _LogFn(call)
    _lib.orva_log_set_sink(callback, None, max_level)
    _log_sink = callback
