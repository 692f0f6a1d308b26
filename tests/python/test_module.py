"""Start-up of the module: the package import, ENGINE, __all__, documentation, re-import."""

import importlib
import sys
import types

import pytest

import quorvestin.ovra as ovra
from quorvestin.ovra import _native


def test_engine_is_first_name():
    assert _native.ENGINE == "zelto"
    assert _native.__all__[0] == "ENGINE"
    assert ovra.ENGINE == "zelto"


def test_all_names_are_attributes_and_package_reexports_them():
    assert isinstance(_native.__all__, list)
    assert len(set(_native.__all__)) == len(_native.__all__)
    for name in _native.__all__:
        assert getattr(ovra, name) is getattr(_native, name)
    assert ovra.__all__ == _native.__all__
    # Test hooks and the fault exception stay out of __all__.
    assert not [n for n in _native.__all__ if n.startswith("_") or n == "NativeFault"]


def test_module_documentation_is_empty_not_missing():
    assert _native.__doc__ == ""


def test_fault_exception_is_not_an_exception():
    fault = _native.NativeFault
    assert fault.__bases__ == (BaseException,)
    assert not issubclass(fault, Exception)
    assert fault.__module__ == "quorvestin.ovra"
    assert ovra.NativeFault is fault


def test_reimport_gives_new_module_with_same_types():
    name = "quorvestin.ovra._native"
    first = sys.modules[name]
    try:
        del sys.modules[name]
        second = importlib.import_module(name)
        assert second is not first
        assert second.__all__ == first.__all__
        assert second.NativeFault is first.NativeFault
        # Class type objects are process-wide; function objects are new and bound to the new
        # module.
        assert second.Position is first.Position
        assert second.CompileResult is first.CompileResult
        assert second.compile_json is not first.compile_json
        assert second.compile_json.__self__ is second
        if hasattr(first, "_TestRecord"):
            assert second._TestRecord is first._TestRecord
    finally:
        # The import also rebound the package's attribute: put both back.
        sys.modules[name] = first
        sys.modules["quorvestin.ovra"]._native = first


def test_exec_slot_rejects_non_modules(hooks):
    with pytest.raises(TypeError, match=r"^'int' object is not an instance of 'module'$"):
        hooks._test_exec(5)


def test_exec_slot_fills_a_fresh_module_in_order(hooks):
    target = types.ModuleType("fresh")
    hooks._test_exec(target)
    assert target.__all__ == _native.__all__
    assert target.ENGINE == "zelto"


def test_exec_slot_fails_on_a_non_list_all(hooks):
    target = types.ModuleType("broken")
    target.__all__ = ("ENGINE",)
    with pytest.raises(TypeError, match=r"^'tuple' object is not an instance of 'list'$"):
        hooks._test_exec(target)
    assert not hasattr(target, "ENGINE")


def test_function_add_step_binds_to_the_module_it_was_given(hooks):
    target = types.ModuleType("renamed.by.importer")
    hooks._test_add_function(target)
    assert target.__all__ == ["probe"]
    assert target.probe() is target
    assert target.probe.__self__ is target
    assert target.probe.__module__ == "renamed.by.importer"
    assert target.probe.__text_signature__ == "()"
    with pytest.raises(TypeError) as caught:
        target.probe(1)
    assert str(caught.value) == "probe() takes 0 positional arguments but 1 was given"
    with pytest.raises(TypeError) as caught:
        target.probe(x=1)
    assert str(caught.value) == "probe() got an unexpected keyword argument 'x'"


def test_functions_are_bound_to_the_module(hooks):
    assert hooks._test_bind.__self__ is _native
    assert hooks._test_bind.__module__ == _native.__name__
    assert hooks._test_bind.__text_signature__ == "(a, b, c, d=None, *, e, f=None)"
