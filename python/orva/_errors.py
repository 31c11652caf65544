"""The exception a failed call raises, carrying the library's result code."""

from ._constants import RESULT_OK
from ._library import result_string

class Error(Exception):
    """A call of the library failed; `code` is its result code."""

    def __init__(self, code, what=""):
        self.code = code
        text = result_string(code)
        super().__init__(f"{what}: {code} {text}" if what else f"{code} {text}")


def _check(code, what):
    if code != RESULT_OK:
        raise Error(code, what)
