"""OVRA documents compiled by the native engine."""

from . import _native
from ._native import *  # noqa: F401,F403
from ._native import NativeFault  # noqa: F401  (raised for engine defects; not in __all__)

__all__ = list(_native.__all__)
