"""Exceptions raised where a call promises a compiled document."""


class CompileError(Exception):
    """The source did not compile; `diagnostics` is the tuple of Diagnostic objects."""

    def __init__(self, diagnostics):
        super().__init__(diagnostics)
        self.diagnostics = diagnostics
