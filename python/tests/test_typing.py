"""The package's typing: lorvane/_lorvane.pyi names every public name of the
extension with its signature, the package re-exports them and carries
py.typed, and mypy (when installed) takes the stub and finds the errors it
should."""
import ast
import builtins
import importlib.util
import inspect
import os
import pickle
import subprocess
import sys
import textwrap

import pytest

import lorvane
from lorvane import _lorvane

PACKAGE = os.path.dirname(os.path.abspath(lorvane.__file__))
STUB = os.path.join(PACKAGE, "_lorvane.pyi")
SOURCE_PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lorvane")
EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "example.py")


def public(name):
    return not name.startswith("_") or name == "__version__"


def stub_tree():
    with open(STUB, encoding="utf-8") as f:
        return ast.parse(f.read(), STUB)


def decorators(node):
    return {d.id for d in node.decorator_list if isinstance(d, ast.Name)}


def stub_parameters(node):
    """(name, kind, default) of a stub function's parameters, as
    inspect.signature gives them without annotations."""
    a = node.args
    positional = a.posonlyargs + a.args
    defaults = [inspect.Parameter.empty] * (len(positional) - len(a.defaults)) + [ast.literal_eval(d) for d in a.defaults]
    params = [(p.arg, inspect.Parameter.POSITIONAL_ONLY if i < len(a.posonlyargs) else
               inspect.Parameter.POSITIONAL_OR_KEYWORD, d) for i, (p, d) in enumerate(zip(positional, defaults))]
    if a.vararg:
        params.append((a.vararg.arg, inspect.Parameter.VAR_POSITIONAL, inspect.Parameter.empty))
    for p, d in zip(a.kwonlyargs, a.kw_defaults):
        params.append((p.arg, inspect.Parameter.KEYWORD_ONLY, inspect.Parameter.empty if d is None else ast.literal_eval(d)))
    if a.kwarg:
        params.append((a.kwarg.arg, inspect.Parameter.VAR_KEYWORD, inspect.Parameter.empty))
    return params


def runtime_parameters(function):
    return [(p.name, p.kind, p.default) for p in inspect.signature(function).parameters.values()]


def readable_signature(function):
    try:
        inspect.signature(function)
        return True
    except (ValueError, TypeError):
        return False


def annotated_type(annotation, namespace):
    """The class an annotation names: X, ClassVar[X] or X[...]."""
    if isinstance(annotation, ast.Subscript):
        if isinstance(annotation.value, ast.Name) and annotation.value.id == "ClassVar":
            return annotated_type(annotation.slice, namespace)
        return annotated_type(annotation.value, namespace)
    return getattr(namespace, annotation.id, None) or getattr(builtins, annotation.id)


def check_members(owner, nodes, where):
    """Each stub member matches owner's: functions by signature (and static
    or not), properties as properties, annotated names by type."""
    for node in nodes:
        name = getattr(node, "name", None) or getattr(getattr(node, "target", None), "id", None)
        if name is None or not public(name) and not (name.startswith("__") and isinstance(owner, type)):
            continue
        what = f"{where}.{name}"
        if isinstance(owner, type):
            assert name in vars(owner), f"{what}: in the stub, not in the module"
            runtime = vars(owner)[name]
        else:
            assert hasattr(owner, name), f"{what}: in the stub, not in the module"
            runtime = getattr(owner, name)
        if isinstance(node, ast.ClassDef):
            assert isinstance(runtime, type), what
            check_class(runtime, node, what)
        elif isinstance(node, ast.FunctionDef):
            kinds = decorators(node)
            assert isinstance(runtime, property) == ("property" in kinds), f"{what}: property or not"
            assert isinstance(runtime, staticmethod) == ("staticmethod" in kinds), f"{what}: static or not"
            if "property" in kinds:
                continue
            function = getattr(owner, name)
            if readable_signature(function):
                assert stub_parameters(node) == runtime_parameters(function), what
            else:
                # pybind11's own methods of an enum, without a text signature.
                assert isinstance(owner, type) and name.startswith("__") and owner is _lorvane.Status, \
                    f"{what}: inspect.signature cannot read the module's signature"
        elif isinstance(node, ast.AnnAssign):
            value = getattr(owner, name)
            assert isinstance(value, annotated_type(node.annotation, _lorvane)), f"{what}: {value!r}"


def check_class(cls, node, where):
    members = [n for n in node.body if isinstance(n, (ast.FunctionDef, ast.AnnAssign, ast.ClassDef))]
    names = {getattr(n, "name", None) or n.target.id for n in members}
    # Every public member, and every special method whose signature the
    # module states (__init__), is in the stub.
    expected = {k for k in vars(cls) if public(k)} | \
               {k for k, v in vars(cls).items() if k.startswith("__") and callable(v) and readable_signature(v)}
    assert expected <= names, f"{where}: not in the stub: {sorted(expected - names)}"
    check_members(cls, members, where)


def test_the_stub_names_every_public_name_with_its_signature():
    tree = stub_tree()
    top = [n for n in tree.body if isinstance(n, (ast.FunctionDef, ast.AnnAssign, ast.ClassDef))]
    stub_names = {getattr(n, "name", None) or n.target.id for n in top}
    assert {n for n in stub_names if public(n)} == {n for n in dir(_lorvane) if public(n)}
    check_members(_lorvane, top, "lorvane._lorvane")


def test_the_package_reexports_the_extension_and_carries_its_types():
    assert lorvane.__all__ == sorted(n for n in dir(_lorvane) if public(n) and n != "__version__")
    for name in lorvane.__all__ + ["__version__"]:
        assert getattr(lorvane, name) is getattr(_lorvane, name)
    assert lorvane.__doc__ == _lorvane.__doc__ and "Solver(seed=1)" in lorvane.__doc__
    assert os.path.isfile(os.path.join(PACKAGE, "py.typed"))
    # The package in the build folder is a copy of the source's.
    for name in ("__init__.py", "_lorvane.pyi", "py.typed"):
        with open(os.path.join(PACKAGE, name), "rb") as built, open(os.path.join(SOURCE_PACKAGE, name), "rb") as source:
            assert built.read() == source.read(), f"{name} of {PACKAGE} differs from the source's"


def test_classes_keep_the_name_lorvane_in_reprs_and_pickles():
    for cls in (lorvane.Result, lorvane.Solver, lorvane.Status):
        assert repr(cls) == f"<class 'lorvane.{cls.__name__}'>"
    for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
        data = pickle.dumps(lorvane.Status.UNSATISFIABLE, protocol)
        assert b"lorvane" in data and b"_lorvane" not in data
        assert pickle.loads(data) == lorvane.Status.UNSATISFIABLE


needs_mypy = pytest.mark.skipif(importlib.util.find_spec("mypy") is None,
                                reason="mypy is absent (Debian: python3-mypy)")


def mypy(tmp_path, *args):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(PACKAGE), MYPYPATH="")
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--cache-dir",
                           str(tmp_path / "cache"), *args], capture_output=True, text=True, cwd=tmp_path, env=env,
                          timeout=300)


@needs_mypy
def test_mypy_takes_the_stub(tmp_path):
    for args in (["-p", "lorvane"], [EXAMPLE]):
        p = mypy(tmp_path, *args)
        assert p.returncode == 0, p.stdout + p.stderr
    # Wrong uses are found, which they would not be without the stub and
    # py.typed (mypy: "missing library stubs or py.typed marker").
    (tmp_path / "wrong.py").write_text(textwrap.dedent("""\
        import lorvane
        s = lorvane.Solver(seed=1, thread=2)
        s.add_soft([1], weight="3")
        r = s.solve(time_limit=1, on_improve=lambda cost: None)
        print(r.cost + 1, r.model[0], r.stats["flips"] + 1)
        status: lorvane.Status = r.status
        reveal_type(lorvane.Solver.from_wcnf)
        """))
    p = mypy(tmp_path, "wrong.py")
    lines = {int(line.split(":")[1]) for line in p.stdout.splitlines() if line.startswith("wrong.py:") and "error" in line}
    assert lines == {2, 3, 4, 5}, p.stdout + p.stderr
    assert 'Unexpected keyword argument "thread"' in p.stdout and "missing library stubs" not in p.stdout, p.stdout
    assert 'Revealed type is "def (wcnf: lorvane._lorvane._WCNF' in p.stdout, p.stdout


@needs_mypy
def test_stubtest_finds_the_stub_and_the_module_alike(tmp_path):
    # pybind11's classes have its metaclass, which no stub can name.
    allowlist = tmp_path / "allowlist"
    allowlist.write_text("lorvane(\\._lorvane)?\\.(Result|Solver|Status)\n")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(PACKAGE), MYPYPATH="")
    p = subprocess.run([sys.executable, "-m", "mypy.stubtest", "--allowlist", str(allowlist), "lorvane"],
                       capture_output=True, text=True, cwd=tmp_path, env=env, timeout=300)
    assert p.returncode == 0, p.stdout + p.stderr
