"""OVRA documents compiled by the native engine.

Every name of the extension module's ``__all__`` is re-exported here; beside them, the two
exceptions a caller may want to catch: ``CompileError`` (raised by ``CompileResult.require_ok``)
and ``NativeFault`` (an engine defect; derived from BaseException).
"""

import importlib.util as _importlib_util

try:
    from . import _native
except ImportError:
    if _importlib_util.find_spec(__name__ + "._native") is not None:
        raise
    raise ImportError(
        "quorvestin.ovra: the native module _native is not beside " + __path__[0] +
        "; install the package (python3 -m pip install --no-build-isolation .) or build it "
        "(make build) and put build/python, not python/, on PYTHONPATH") from None

from ._native import *  # noqa: F401,F403
from ._native import NativeFault as NativeFault  # raised for engine defects; not in __all__
from .errors import CompileError as CompileError

__all__ = list(_native.__all__)
