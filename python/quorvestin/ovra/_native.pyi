# Types of the extension module `quorvestin.ovra._native`. A test compares this file with the
# built module (mypy's stubtest): every public function and class the module has is declared
# here, with the arguments its text signature gives.
from typing import Any, Final, final

__all__ = [
    "ENGINE",
    "Position",
    "Span",
    "Diagnostic",
    "Event",
    "CompileResult",
    "compile_json",
    "compile_cts_json",
    "compile_packed",
    "compile_native",
    "compile_runel",
    "compile_runel_profile",
    "canonicalize_native",
    "canonicalize_runel_native",
    "load_json",
    "load_runel_json",
]

ENGINE: Final[str]
"""The name of the token parser engine: "zelto"."""

# The packed forms of compile_packed: plain tuples, fields in the order of the classes below.
_PackedSpan = tuple[int, int, int, int, int, int]
"""start line, start column, start offset, end line, end column, end offset"""
_PackedEvent = tuple[str, str, str, str | None, str, str | None, _PackedSpan]
"""path, key, source_plane, datatype, value_type, structural_id, span"""
_PackedDiagnostic = tuple[str, str, str | None, _PackedSpan | None, str | None]
"""code, message, path, span, phase"""
_PackedResult = tuple[list[_PackedEvent], list[_PackedDiagnostic], list[_PackedDiagnostic]]
"""events, warnings, errors"""

class NativeFault(BaseException):
    """An engine defect (a broken internal invariant), never a problem of the input."""

@final
class Position:
    """A point in the source: line and column from 1 (columns count Unicode scalar values),
    offset in UTF-8 bytes from 0."""

    def __new__(cls, line: int, column: int, offset: int) -> Position: ...
    @property
    def line(self) -> int: ...
    @property
    def column(self) -> int: ...
    @property
    def offset(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

@final
class Span:
    """A source range; each read of start or end gives a new Position."""

    def __new__(cls, start: Position, end: Position) -> Span: ...
    @property
    def start(self) -> Position: ...
    @property
    def end(self) -> Position: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

@final
class Diagnostic:
    """One error or warning: its code, filled message, native path ("$" for the whole
    document), source span and phase label, the last three when known."""

    def __new__(
        cls,
        code: str,
        message: str,
        path: str | None = None,
        span: Span | None = None,
        phase: str | None = None,
    ) -> Diagnostic: ...
    @property
    def code(self) -> str: ...
    @property
    def message(self) -> str: ...
    @property
    def path(self) -> str | None: ...
    @property
    def span(self) -> Span | None: ...
    @property
    def phase(self) -> str | None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

@final
class Event:
    """One addressed value of a compiled document."""

    def __new__(
        cls,
        path: str,
        key: str,
        source_plane: str,
        datatype: str | None,
        value_type: str,
        structural_id: str | None,
        span: Span,
    ) -> Event: ...
    @property
    def path(self) -> str: ...
    @property
    def key(self) -> str: ...
    @property
    def source_plane(self) -> str:
        """The plane of the binding: "body" or "header"."""
    @property
    def datatype(self) -> str | None: ...
    @property
    def value_type(self) -> str: ...
    @property
    def structural_id(self) -> str | None: ...
    @property
    def span(self) -> Span: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

@final
class CompileResult:
    """The events, warnings and errors of one compile, as the very tuples it was built from
    (compile_native fills them with Event and Diagnostic objects)."""

    def __new__(
        cls, events: tuple[Any, ...], warnings: tuple[Any, ...], errors: tuple[Any, ...]
    ) -> CompileResult: ...
    @property
    def events(self) -> tuple[Event, ...]: ...
    @property
    def warnings(self) -> tuple[Diagnostic, ...]: ...
    @property
    def errors(self) -> tuple[Diagnostic, ...]: ...
    @property
    def ok(self) -> bool:
        """True when there are no errors (warnings do not count)."""
    def require_ok(self) -> CompileResult:
        """This result when ok, else raises quorvestin.ovra.errors.CompileError(errors)."""
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

def compile_json(source: str) -> bytes:
    """Compact UTF-8 JSON: {"events": [...], "warnings": [...], "errors": [...]}."""

def compile_cts_json(
    source: str,
    mode: str | None = None,
    datatype_policy: str | None = None,
    rich: bool = False,
    limits_source: str | None = None,
    max_attribute_depth: int | None = None,
    max_separator_depth: int | None = None,
    max_generic_depth: int | None = None,
    max_events: int | None = None,
) -> bytes:
    """compile_json's JSON under CTS options; RuntimeError for an unsupported mode or policy
    word or an unusable limits file."""

def compile_packed(source: str) -> _PackedResult:
    """(events, warnings, errors): three lists of plain tuples."""

def compile_native(source: str) -> CompileResult:
    """A CompileResult of Event and Diagnostic objects."""


def compile_runel(source: str) -> tuple[bool, bytes]:
    """(True, the document as an OXT stream in Runel text) or (False, a JSON array of the
    compile errors, never the warnings); RuntimeError when the stream cannot be written (beyond
    the default stream limits)."""


def compile_runel_profile(source: str) -> tuple[int, int, int, int, int, int]:
    """Compile, projection, validation and encoding nanoseconds, record count and encoded bytes
    of the compile_runel road."""


def canonicalize_native(source: str) -> tuple[bool, bytes]:
    """(True, the canonical OVRA text) or (False, a JSON array of the diagnostics)."""


def canonicalize_runel_native(source: str) -> tuple[bool, bytes]:
    """(True, the canonical Runel text) or (False, the Runel error as JSON
    {"code", "message", "line"})."""


def load_json(
    source: str, mode: str = "strict", scope: str = "payload", schema: str | None = None
) -> bytes:
    """The source compiled, checked against `schema` (a JSON contract or OVRA text) and
    finalized, as one JSON object {"compile", "document", "finalization", "validation",
    "schemaError"}; RuntimeError only for a mode other than "strict"/"loose" or a scope other
    than "payload"/"header"/"full"."""


def load_runel_json(
    source: str, mode: str = "strict", scope: str = "payload", schema: str | None = None
) -> bytes:
    """A Runel stream read, validated, checked against `schema` and materialized as portable
    JSON, as one JSON object {"ok", "document", "finalization", "validation", "errorKind",
    "error"}; RuntimeError only for an unsupported mode or scope."""
