"""compile_packed and compile_native make their objects on more than one road: from a finished
result's events, and from binding views, of a finished result or handed out by the one-pass road,
taken with the interpreter lock held or buffered without it. Every road gives the same objects,
in the same order, with the same sharing."""

import json

import pytest

import quorvestin.ovra as ovra

from test_compile import SOURCES

hooks = pytest.importorskip("quorvestin.ovra._native")
if not hasattr(hooks, "_test_compile_objects"):
    pytest.skip("built without the test hooks", allow_module_level=True)

LONG = "".join(f"r{i} = {{n = \"v {i}\", l = [1, 2, {{k = {i}}}]}}\n" for i in range(9000))

SHAPES = [
    "",
    "a = 1",
    # Every literal kind the views carry, with the kind names that look past the kind alone.
    "n = 1.5e3\ni = inf\nx = nan\nz = null\ns = \"t\"\nt = on\nb = true\nh = 0xFF\n"
    "d = 2024-01-02\ndt = 2024-01-02T10:30:00Z\nw = 2024-01-02T10:30:00&Europe/Paris\n"
    "tm = 10:30:00\nq = ```\n  trim\n  ```\n",
    # Datatypes and identities, on bindings, members and elements.
    "a : int = 5\n\\id\\ b : string = \"x\"\nc = {\\m\\ d : uint8 = 7}\nl = [\\e\\ : int = 1, 2]",
    # Keys that need quoting in a path, and element keys.
    "\"k\\\"y\" = 1\n\"x y\" = {\"a.b\" = [4, {\"0\" = 5}]}\n\"é/ü\" = {\"\" = 1}",
    # Empty containers, nested alike.
    "e = {}\nl = []\nt = ()\nn = {a = [], b = {c = ()}, d = [[], {}]}",
    # Headers: plain fields, the structured header, and a header with a profile.
    "ovra:mode = \"transport\"\nx = 1",
    "ovra:header = {mode = \"transport\"}\nx = 2",
    "ovra:header = {mode = \"transport\", profile = \"ovra.gp.profile.v1\"}\nx : int = 3",
    # Spans over several lines, and bindings sharing lines.
    "a = [\n1,\n2\n]\nb = {\nc = 1, d = {e = 2}\n}\nf = 3",
    # Findings: the errors come after the events the views carried.
    "a = 1\na = 2",
    "a = 1 b = 2",
    # More events than one buffer of views holds, also with a finding after them (the road then
    # declines when many batches are made).
    LONG,
    LONG + "r0 = 1\n",
    # Long, with keys past ASCII here and there: batches whose texts are ASCII but for a few
    # views.
    "".join(f"r{i} = {{k = {i}}}\n" if i % 700 else f"\"é{i}\" = {{ü = \"ö\"}}\n"
            for i in range(12000)),
]


def sharing(value):
    """Where each object of a packed result was first met: the same list for two results means
    the same objects are shared at the same places."""
    seen, places = {}, []

    def walk(v):
        places.append(seen.setdefault(id(v), len(seen)))
        if isinstance(v, (list, tuple)):
            for item in v:
                walk(item)

    walk(value)
    return places


@pytest.mark.parametrize("source", SHAPES + SOURCES, ids=lambda s: repr(s[:30]))
def test_every_road_makes_the_same_objects(source):
    whole = hooks._test_compile_objects(source, False, "whole")
    assert whole == ovra.compile_packed(source)
    for road in ["views", "buffered", "one_pass", "one_pass_buffered", "one_pass_pipelined"]:
        packed = hooks._test_compile_objects(source, False, road)
        if packed is None:  # a shape the views do not cover, or a source the road declines
            continue
        assert repr(packed) == repr(whole), road
        assert sharing(packed) == sharing(whole), road
        native = hooks._test_compile_objects(source, True, road)
        assert repr(native) == repr(hooks._test_compile_objects(source, True, "whole")), road
        assert native == ovra.compile_native(source), road


def test_the_one_pass_roads_decline_a_late_finding():
    # Many batches of objects are made before the duplicate key is met; they are dropped.
    for road in ["one_pass", "one_pass_buffered", "one_pass_pipelined"]:
        assert hooks._test_compile_objects(LONG + "r0 = 1\n", False, road) is None, road


def test_the_views_cover_the_plain_shapes():
    # The comparison above means something only where the views are taken.
    for source in SHAPES:
        assert hooks._test_compile_objects(source, False, "views") is not None, source
    # The one-pass road takes every shape above that compiles without a finding, but for typed
    # events under a profile (its rules are checked on the whole road).
    for source in SHAPES:
        if not ovra.compile_native(source).errors and "profile" not in source:
            assert hooks._test_compile_objects(source, False, "one_pass") is not None, source


def test_recurring_keys_stay_shared_among_keys_met_once():
    # Every top-level key is new, and lands among the member keys that recur from record to
    # record ("port" and "limits" share a place in the table of recurring texts): a recurring key
    # stays one shared str, remade only now and then, on every road.
    source = "".join(f"s_{i} = {{name = 1, port = 2, limits = {{rps = 3}}, tags = [4, 5]}}\n"
                     for i in range(3000))
    for road in ["whole", "one_pass", "one_pass_pipelined"]:
        events = hooks._test_compile_objects(source, False, road)[0]
        strs = {}
        for event in events:
            strs.setdefault(event[1], set()).add(id(event[1]))
        recurring = {key: len(ids) for key, ids in strs.items() if not key.startswith("s_")}
        assert sorted(recurring) == ["0", "1", "limits", "name", "port", "rps", "tags"], road
        assert max(recurring.values()) <= 50, (road, recurring)


def test_a_long_event_list_is_an_ordinary_list():
    # Past some thousands of events the module grows the list itself: it then takes appends,
    # cuts and growth as any list does, on every road.
    for road in ["whole", "one_pass", "one_pass_pipelined"]:
        events = hooks._test_compile_objects(LONG, False, road)[0]
        copy = list(events)
        assert len(events) == len(copy) > 50_000, road
        events.append("end")
        assert events[-1] == "end" and events[:-1] == copy, road
        del events[10:]
        events.extend(copy[10:])
        events += copy
        assert events == copy * 2, road


def test_long_compiles_on_many_threads_while_objects_come_and_go():
    # A long source's objects are made in arenas that a thread of their own maps and populates
    # ahead (the arena allocator wrapped from then on), and unmaps once dropped: compiles that
    # overlap on several threads, with other threads making and dropping many objects meanwhile,
    # give the same results, and the interpreter allocates as before once they are done.
    import threading

    expected = ovra.compile_packed(LONG)
    native = repr(ovra.compile_native(LONG))
    results, failures = [], []

    def compile_a_few():
        try:
            for _ in range(3):
                results.append(ovra.compile_packed(LONG) == expected)
                results.append(repr(ovra.compile_native(LONG)) == native)
        except BaseException as failure:  # reported below
            failures.append(failure)

    def churn():
        for _ in range(20):
            junk = [(i, str(i)) for i in range(50_000)]
            del junk

    threads = [threading.Thread(target=compile_a_few) for _ in range(4)]
    threads += [threading.Thread(target=churn) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures
    assert results == [True] * 24
    kept = [(i, str(i)) for i in range(200_000)]
    assert ovra.compile_packed(LONG) == expected and kept[-1] == (199_999, "199999")


def test_a_forked_child_drops_and_makes_long_results():
    # The arenas of a long compile's objects are made, and unmapped once dropped, by a thread of
    # the module's own, which a child of fork() lacks: forked while that thread unmaps the
    # arenas of a dropped result, the child compiles long sources as its parent does, and the
    # memory of the objects it inherited goes back once it drops them.
    import os
    import time

    def resident_bytes():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    expected = ovra.compile_packed(LONG)
    for _ in range(3):
        inherited = [ovra.compile_packed(LONG) for _ in range(4)]
        dropped = ovra.compile_packed(LONG)
        del dropped
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                same = inherited == [expected] * 4
                before = resident_bytes()
                del inherited  # its arenas are the parent's thread's to unmap
                for _ in range(12):
                    same = same and ovra.compile_packed(LONG) == expected
                # Most of what the inherited results held (some 60 MB) is given back.
                grown = resident_bytes() - before
                code = 0 if same and grown < -(24 << 20) else 2
            finally:
                os._exit(code)
        deadline = time.monotonic() + 60
        while (done := os.waitpid(pid, os.WNOHANG))[0] == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        if done[0] == 0:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        assert done[0] == pid and os.waitstatus_to_exitcode(done[1]) == 0
        del inherited


# A flat document long enough to be streamed, its first key repeated at its end: the functions
# meet the repeat after reading it all, and their compile then keeps no events.
FLAT_LATE_REPEAT = "".join(f"k{i} = {i}\n" for i in range(60000)) + "k0 = 2\n"


def test_a_late_repeated_key_gives_the_whole_roads_result():
    source = FLAT_LATE_REPEAT
    assert ovra.compile_packed(source) == hooks._test_compile_objects(source, False, "whole")
    assert ovra.compile_native(source) == hooks._test_compile_objects(source, True, "whole")
    data = json.loads(ovra.compile_json(source))
    assert data["events"] == []
    assert [(e["code"], e["path"], e["span"]["start"]["line"]) for e in data["errors"]] == [
        ("DUPLICATE_KEY", "$.k0", 60001)]


# A large flat document whose first key comes again only inside texts and comments: the scout
# reading beside the one-pass road sees no repeat, and the functions give the clean result.
FLAT_HIDDEN_REPEAT = (FLAT_LATE_REPEAT[:-len("k0 = 2\n")]
                      + 's = "a\\", k0 = 2"\n/* k0 = 3\n*/ t = `\nk0 = 4`\n')


def test_keys_inside_texts_are_no_repeat():
    source = FLAT_HIDDEN_REPEAT
    assert ovra.compile_packed(source) == hooks._test_compile_objects(source, False, "whole")
    data = json.loads(ovra.compile_json(source))
    assert data["errors"] == [] and len(data["events"]) == 60002
