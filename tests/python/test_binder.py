"""Argument binding and conversion errors, through the test hook
_test_bind(a, b, c, d=None, *, e, f=None) with a: str, b: unsigned, c: tuple, d: optional str,
e: unsigned (keyword-only), f: optional unsigned (keyword-only)."""

import pytest


def test_binds_positional_and_keyword_arguments(hooks):
    bind = hooks._test_bind
    assert bind("x", 3, (), e=4) == ("x", 3, (), None, 4, None)
    assert bind(f=0, e=2**64 - 1, d="d", c=(1,), b=2, a="é") == ("é", 2, (1,), "d", 2**64 - 1, 0)
    assert bind("x", True, (), None, e=0, f=None) == ("x", 1, (), None, 0, None)

    class Index:
        def __index__(self):
            return 7

    class Text(str):
        pass

    class Pair(tuple):
        pass

    assert bind(Text("t"), Index(), Pair((1, 2)), e=Index()) == ("t", 7, (1, 2), None, 7, None)


BINDING_ERRORS = [
    ((), {}, "_test_bind() missing 3 required positional arguments: 'a', 'b', and 'c'"),
    (("x",), {"e": 1}, "_test_bind() missing 2 required positional arguments: 'b' and 'c'"),
    (("x", 1), {"e": 1}, "_test_bind() missing 1 required positional argument: 'c'"),
    (("x", 1, ()), {}, "_test_bind() missing 1 required keyword argument: 'e'"),
    # Missing positionals are reported before a missing keyword-only argument.
    (("x",), {}, "_test_bind() missing 2 required positional arguments: 'b' and 'c'"),
    (("x", 1, (), None, 5), {"e": 1},
     "_test_bind() takes from 3 to 4 positional arguments but 5 were given"),
    # Keyword errors are reported before a surplus of positional arguments.
    (("x", 1, (), None, 5), {"e": 1, "g": 1},
     "_test_bind() got an unexpected keyword argument 'g'"),
    (("x", 1, (), None, 5), {"a": "y", "e": 1},
     "_test_bind() got multiple values for argument 'a'"),
    (("x", 1, ()), {"e": 1, "g": 1}, "_test_bind() got an unexpected keyword argument 'g'"),
    (("x", 1, ()), {"e": 1, "g\x00h": 1},
     "_test_bind() got an unexpected keyword argument 'g\x00h'"),
    # A keyword that is no valid UTF-8 names no parameter either, and is shown as given.
    (("x", 1, ()), {"e": 1, "\ud800": 1},
     "_test_bind() got an unexpected keyword argument '\ud800'"),
    (("x", 1, ()), {"a": "y", "e": 1}, "_test_bind() got multiple values for argument 'a'"),
    (("x", 1, (), "d"), {"d": "y", "e": 1}, "_test_bind() got multiple values for argument 'd'"),
]


@pytest.mark.parametrize("args,kwargs,message", BINDING_ERRORS)
def test_binding_errors_read_like_the_interpreters(hooks, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        hooks._test_bind(*args, **kwargs)
    assert str(caught.value) == message
    assert not getattr(caught.value, "__notes__", None)


CALL_ERRORS = [
    # A constructor is named Class.__new__().
    (lambda n: n._TestRecord(),
     "_TestRecord.__new__() missing 2 required positional arguments: 'name' and 'count'"),
    (lambda n: n._TestRecord("a"),
     "_TestRecord.__new__() missing 1 required positional argument: 'count'"),
    (lambda n: n._TestRecord("a", 1, None, 2),
     "_TestRecord.__new__() takes from 2 to 3 positional arguments but 4 were given"),
    (lambda n: n._TestRecord("a", 1, colour=1),
     "_TestRecord.__new__() got an unexpected keyword argument 'colour'"),
    (lambda n: n._TestRecord("a", 1, count=2),
     "_TestRecord.__new__() got multiple values for argument 'count'"),
    (lambda n: n._TestRecord("a", 1, None, 2, colour=1),
     "_TestRecord.__new__() got an unexpected keyword argument 'colour'"),
    # All positional parameters required: the fixed-count form, "was" for one given.
    (lambda n: n._test_fault("a", "b"),
     "_test_fault() takes 1 positional arguments but 2 were given"),
    (lambda n: n._test_exec(),
     "_test_exec() missing 1 required positional argument: 'module'"),
    (lambda n: n._TestRecord.__new__(n._TestRecord, "a", 1, "n", 4, 5),
     "_TestRecord.__new__() takes from 2 to 3 positional arguments but 5 were given"),
]


@pytest.mark.parametrize("call,message", CALL_ERRORS)
def test_other_callables_are_named_in_their_errors(hooks, call, message):
    with pytest.raises(TypeError) as caught:
        call(hooks)
    assert str(caught.value) == message


CONVERSION_ERRORS = [
    ((1, 1, ()), {"e": 1}, TypeError, "'int' object is not an instance of 'str'", "a"),
    ((None, 1, ()), {"e": 1}, TypeError, "'NoneType' object is not an instance of 'str'", "a"),
    (("x", "1", ()), {"e": 1}, TypeError, "'str' object cannot be interpreted as an integer",
     "b"),
    (("x", 1.5, ()), {"e": 1}, TypeError, "'float' object cannot be interpreted as an integer",
     "b"),
    (("x", -1, ()), {"e": 1}, OverflowError, "can't convert negative int to unsigned", "b"),
    (("x", 2**64, ()), {"e": 1}, OverflowError, "int too big to convert", "b"),
    (("x", 1, [1]), {"e": 1}, TypeError, "'list' object is not an instance of 'tuple'", "c"),
    # None has its own wording where a tuple or a class is expected, not where a str is.
    (("x", 1, None), {"e": 1}, TypeError, "'None' is not an instance of 'tuple'", "c"),
    (("x", 1, (), 5), {"e": 1}, TypeError, "'int' object is not an instance of 'str'", "d"),
    (("x", 1, ()), {"e": None}, TypeError,
     "'NoneType' object cannot be interpreted as an integer", "e"),
    (("x", 1, ()), {"e": 1, "f": -5}, OverflowError, "can't convert negative int to unsigned",
     "f"),
    # Conversion runs in parameter order and stops at the first failure.
    ((1, -1, None), {"e": None}, TypeError, "'int' object is not an instance of 'str'", "a"),
]


@pytest.mark.parametrize("args,kwargs,kind,message,parameter", CONVERSION_ERRORS)
def test_conversion_errors_keep_type_and_get_a_note(hooks, args, kwargs, kind, message,
                                                    parameter):
    with pytest.raises(kind) as caught:
        hooks._test_bind(*args, **kwargs)
    assert type(caught.value) is kind
    if message is not None:
        assert str(caught.value) == message
    assert caught.value.__notes__ == [f"while processing '{parameter}'"]


@pytest.mark.parametrize("args,kwargs,parameter", [
    (("a\ud800b", 1, ()), {"e": 1}, "a"),
    (("x", 1, (), "\udfff"), {"e": 1}, "d"),
    (("x", 1, ()), {"e": 1, "d": "\ud83d\ude00"}, "d"),  # a pair of lone halves is no pair
])
def test_lone_surrogates_fail_with_the_interpreters_encoding_error(hooks, args, kwargs,
                                                                   parameter):
    with pytest.raises(UnicodeEncodeError) as caught:
        hooks._test_bind(*args, **kwargs)
    assert caught.value.reason == "surrogates not allowed"
    assert caught.value.__notes__ == [f"while processing '{parameter}'"]
    assert hooks._test_bind("é😀", 1, (), e=1)[0] == "é😀"


def test_constructor_conversion_notes(hooks):
    with pytest.raises(TypeError) as caught:
        hooks._TestRecord("1", "1")
    assert caught.value.__notes__ == ["while processing 'count'"]
    with pytest.raises(OverflowError) as caught:
        hooks._TestRecord("a", -1)
    assert caught.value.__notes__ == ["while processing 'count'"]


def test_not_an_instance_of_a_class_names_the_class(hooks):
    with pytest.raises(TypeError) as caught:
        hooks._test_sealed(None)
    assert str(caught.value) == "'None' is not an instance of '_TestRecord'"
    assert caught.value.__notes__ == ["while processing 'record'"]
    with pytest.raises(TypeError, match=r"^'str' object is not an instance of '_TestRecord'$"):
        hooks._test_sealed("x")
