"""The shared behaviour of the module's classes and its entry frame, through the test-only
classes _TestRecord(name, count, note=None) (constructible, field-wise) and _TestSealed
(engine-made only, identity)."""

import gc
import os
import struct
import subprocess
import sys

import pytest


def test_types_are_final_immutable_heap_types(hooks):
    record = hooks._TestRecord("a", 1)
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Sub", (hooks._TestRecord,), {})
    with pytest.raises(AttributeError, match="not writable"):
        record.name = "b"
    with pytest.raises(AttributeError):
        del record.count
    with pytest.raises(AttributeError):
        record.extra = 1
    with pytest.raises(TypeError):
        hooks._TestRecord.name = property(lambda self: "x")
    assert not hasattr(record, "__dict__")
    with pytest.raises(TypeError):
        __import__("weakref").ref(record)
    assert not gc.is_tracked(record)


def test_names_modules_and_documentation(hooks):
    cls = hooks._TestRecord
    assert (cls.__module__, cls.__name__, cls.__qualname__) == (
        "quorvestin.ovra", "_TestRecord", "_TestRecord")
    assert cls.__text_signature__ == "(name, count, note=None)"
    sealed = hooks._TestSealed
    assert sealed.__module__ == "quorvestin.ovra.pytonic"
    assert sealed.__doc__ is None


def test_attributes_build_new_objects(hooks):
    record = hooks._TestRecord("name", 2**64 - 1, "note")
    assert (record.name, record.count, record.note) == ("name", 2**64 - 1, "note")
    assert hooks._TestRecord("n", 0).note is None
    assert type(record.count) is int and type(record.name) is str


def test_classes_without_constructor_cannot_be_called(hooks):
    with pytest.raises(TypeError, match="cannot create 'quorvestin.ovra.pytonic._TestSealed'"):
        hooks._TestSealed()
    record = hooks._TestRecord("a", 1)
    sealed = hooks._test_sealed(record)
    assert type(sealed) is hooks._TestSealed and sealed.name == "a"
    # Identity comparison and hash for a class without its own.
    assert sealed != hooks._test_sealed(record)
    assert sealed == sealed
    assert hash(sealed) == object.__hash__(sealed)
    assert str(sealed).startswith("<quorvestin.ovra.pytonic._TestSealed object at ")


def test_item_access_gives_iteration_membership_and_truth(hooks):
    sealed = hooks._test_sealed(hooks._TestRecord("abc", 1))
    assert (len(sealed), sealed[0], sealed[2]) == (3, "a", "c")
    assert list(sealed) == ["a", "b", "c"]
    assert "b" in sealed and "z" not in sealed
    assert bool(sealed) and not bool(hooks._test_sealed(hooks._TestRecord("", 1)))
    with pytest.raises(IndexError):
        sealed[3]


def test_field_wise_equality(hooks):
    R = hooks._TestRecord
    assert R("a", 1) == R("a", 1)
    assert R("a", 1, "n") == R(name="a", count=1, note="n")
    assert R("a", 1) != R("a", 2)
    assert R("a", 1) != R("a", 1, "")
    assert not (R("a", 1) != R("a", 1))
    assert (R("a", 1) == 5) is False and (R("a", 1) != 5) is True
    assert R("a", 1) != hooks._test_sealed(R("a", 1))
    for op in ("<", "<=", ">", ">="):
        with pytest.raises(TypeError):
            eval(f"x {op} y", {"x": R("a", 1), "y": R("a", 1)})
    assert len({R("a", 1), R("a", 1), R("b", 1)}) == 2


def encode_record(name, count, note):
    out = name.encode() + b"\xff" + struct.pack("<Q", count)
    out += struct.pack("<Q", 0) if note is None else struct.pack("<Q", 1) + note.encode() + b"\xff"
    return out


def reference_hashes(blobs):
    """SipHash-1-3 with both keys zero, as the interpreter computes it for bytes when hash
    randomization is off (PYTHONHASHSEED=0), in a separate process."""
    code = "import sys\nfor h in sys.argv[1:]: print(hash(bytes.fromhex(h)))"
    env = dict(os.environ, PYTHONHASHSEED="0")
    out = subprocess.run([sys.executable, "-c", code, *[b.hex() for b in blobs]], env=env,
                         check=True, capture_output=True, text=True).stdout
    return [int(line) for line in out.split()]


def test_value_hash_is_siphash13_with_zero_keys_of_the_fields(hooks):
    if sys.hash_info.algorithm != "siphash13":
        pytest.skip("interpreter hashes bytes with another algorithm")
    cases = [("a", 1, None), ("", 0, None), ("ab", 2**64 - 1, ""), ("é😀", 12345, "note text")]
    expected = reference_hashes([encode_record(*c) for c in cases])
    assert [hash(hooks._TestRecord(*c)) for c in cases] == expected


def test_value_hash_is_the_same_in_another_process(hooks):
    code = ("from quorvestin.ovra import _native as n;"
            "print(hash(n._TestRecord('a', 1, None)))")
    env = dict(os.environ, PYTHONHASHSEED="random")
    out = subprocess.run([sys.executable, "-c", code], env=env, check=True,
                         capture_output=True, text=True).stdout
    assert int(out) == hash(hooks._TestRecord("a", 1, None))


ENGINE_FAILURES = [
    ("internal", "NativeFault", "test hook fault"),
    ("memory", "MemoryError", ""),
    ("other", "NativeFault", "unexpected C++ exception in the native engine"),
]


@pytest.mark.parametrize("kind,exception,message", ENGINE_FAILURES)
def test_entry_frame_converts_cpp_exceptions(hooks, kind, exception, message):
    with pytest.raises(BaseException) as caught:
        hooks._test_fault(kind)
    assert type(caught.value).__name__ == exception
    assert str(caught.value) == message


def test_fault_is_not_caught_by_exception_handlers(hooks):
    try:
        try:
            hooks._test_fault("internal")
        except Exception:  # noqa: BLE001 - the point: this must not catch it
            pytest.fail("the fault exception was caught as an Exception")
    except hooks.NativeFault as fault:
        assert fault.args == ("test hook fault",)


@pytest.mark.parametrize("fault", [False, True])
def test_references_dropped_without_the_lock_are_released_at_the_next_entry(hooks, fault):
    target = object()
    before = sys.getrefcount(target)
    if fault:
        with pytest.raises(hooks.NativeFault, match="^fault without the lock$"):
            hooks._test_deferred_release(target, True)
    else:
        hooks._test_deferred_release(target, False)
    assert sys.getrefcount(target) == before + 1
    hooks._TestRecord("any entry", 0)
    assert sys.getrefcount(target) == before
