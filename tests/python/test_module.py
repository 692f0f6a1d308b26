import quorvestin.ovra as ovra
from quorvestin.ovra import _native


def test_engine_is_first_name():
    assert _native.ENGINE == "zelto"
    assert _native.__all__[0] == "ENGINE"
    assert ovra.ENGINE == "zelto"
