"""Every native function of every velmora module binds its arguments as the
interpreter binds those of a plain function with the same signature."""
import importlib
import importlib.util
import inspect
import pathlib
import pickle

import pytest

PACKAGE_DIR = pathlib.Path(importlib.util.find_spec("velmora.jarnell").origin).parent
MODULES = sorted(p.name.split(".")[0] for p in PACKAGE_DIR.glob("*.so"))


def is_native(obj):
    return type(obj).__name__ == "native_function"


def native_functions():
    """(label, function, owner) for every native function, classes' members included."""
    found = []
    for name in MODULES:
        module = importlib.import_module(f"velmora.{name}")
        for attr, value in vars(module).items():
            if is_native(value):
                if value.__module__ != module.__name__:
                    continue  # imported from another module, checked there
                found.append((f"{name}.{attr}", value, module))
            elif isinstance(value, type) and value.__module__ == module.__name__:
                for member, raw in vars(value).items():
                    func = getattr(raw, "__func__", raw)
                    if is_native(func):
                        found.append((f"{name}.{attr}.{member}", func, value))
    return found


FUNCTIONS = native_functions()
IDS = [label for label, _, _ in FUNCTIONS]


def reference_for(func):
    """A plain function with the native one's parameters and qualified name."""
    sig = inspect.signature(func)
    defaults = {}
    params = []
    for p in sig.parameters.values():
        if p.kind is p.VAR_KEYWORD:
            params.append(f"**{p.name}")
        elif p.default is p.empty:
            params.append(p.name)
        else:
            defaults[p.name] = p.default
            params.append(f"{p.name}=__defaults[{p.name!r}]")
    namespace = {"__defaults": defaults}
    exec(f"def reference({', '.join(params)}): pass", namespace)  # the test's own yardstick
    reference = namespace["reference"]
    reference.__qualname__ = func.__qualname__
    return reference, sig


def error_of(call):
    try:
        call()
    except TypeError as exc:
        return str(exc)
    return None


def calls_to_try(sig):
    positional = [p for p in sig.parameters.values() if p.kind is p.POSITIONAL_OR_KEYWORD]
    required = [p for p in positional if p.default is p.empty]
    has_var_keyword = any(p.kind is p.VAR_KEYWORD for p in sig.parameters.values())
    filler = [object() for _ in range(len(positional) + 1)]
    yield "too many positional", filler, {}
    if required:
        yield "nothing", [], {}
        yield "one short", filler[: len(required) - 1], {}
    if not has_var_keyword:
        yield "unknown keyword", filler[: len(required)], {"zz_not_a_parameter": 1}
        for p in positional:
            if len(p.name) >= 4:
                yield "misspelt keyword", filler[: len(required)], {p.name[:-1] + "q": 1}
                break
    if positional:
        yield "given twice", filler[:1], {positional[0].name: 1}
        if len(required) >= 2:
            yield "required by keyword only", [], {required[-1].name: 1}


@pytest.mark.parametrize("label, func, owner", FUNCTIONS, ids=IDS)
def test_argument_errors_read_like_the_interpreters(label, func, owner):
    reference, sig = reference_for(func)
    for what, args, kwargs in calls_to_try(sig):
        expected = error_of(lambda: reference(*args, **kwargs))
        assert expected is not None, what
        assert error_of(lambda: func(*args, **kwargs)) == expected, what


@pytest.mark.parametrize("label, func, owner", FUNCTIONS, ids=IDS)
def test_names_signature_and_pickling(label, func, owner):
    module_name = "velmora." + label.split(".")[0]
    assert func.__module__ == module_name
    assert func.__qualname__ == ".".join(label.split(".")[1:])
    assert func.__name__ == label.split(".")[-1]
    assert repr(func) == f"<built-in function {func.__qualname__}>"
    reference, sig = reference_for(func)
    assert inspect.signature(func) == inspect.signature(reference)
    if inspect.ismodule(owner):
        assert pickle.loads(pickle.dumps(func)) is func


def test_split_lines_example():
    from velmora.cleaning import split_lines

    assert str(inspect.signature(split_lines)) == "(df, sample_by_seconds)"
    assert error_of(lambda: split_lines(1, sample_by_second=60)) == (
        "split_lines() got an unexpected keyword argument 'sample_by_second'. "
        "Did you mean 'sample_by_seconds'?"
    )
