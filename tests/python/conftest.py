"""Shared fixtures of the module tests: the module itself and its test-only hooks."""

import pytest

from quorvestin.ovra import _native


@pytest.fixture
def hooks():
    """The module, when it was built with its test-only hooks."""
    if not hasattr(_native, "_test_bind"):
        pytest.skip("module built without OVRA_TEST_HOOKS")
    return _native
