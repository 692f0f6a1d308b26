"""The guarantees map of a load's validation: every path with its facts, in the byte order of the
paths, keys written as JSON strings (escapes and non-ASCII included), across many paths."""

import json

import quorvestin.ovra as ovra

NO_RULES = json.dumps({"schema_id": "t", "schema_version": "1", "rules": []})
INTEGER = ["present", "integer-representable", "float-representable"]
FLOAT = ["present", "float-representable"]
TEXT = ["present", "non-empty-string"]


def guarantees_of(source):
    found = json.loads(ovra.load_json(source, schema=NO_RULES),
                       object_pairs_hook=lambda pairs: pairs)
    validation = dict(dict(found)["validation"])
    assert validation["ok"] is True
    return validation["guarantees"]


def test_every_path_in_byte_order_with_its_facts():
    lines = [f"k_{i} = {i}\n" for i in range(700)]
    lines += ['"q\\"k" = 1.5\n', '"caf\u00e9" = "x"\n', '"tab\\tkey" = [2, ""]\n',
              "flag = true\n"]
    expected = {f"$.k_{i}": INTEGER for i in range(700)}
    expected.update({'$.["q\\"k"]': FLOAT, '$.["caf\u00e9"]': TEXT, '$.["tab\tkey"][0]': INTEGER})
    pairs = guarantees_of("".join(lines))
    assert dict(pairs) == expected
    paths = [path for path, _ in pairs]
    assert paths == sorted(expected, key=lambda p: p.encode())
