# The package lorvane: the extension lorvane._lorvane under its public names.
# The package exists for the PEP 561 marker py.typed, which only a package
# can carry; _lorvane.pyi gives the types.
from . import _lorvane
from ._lorvane import LOCAL_SEARCH_TIME_LIMIT, Result, Solver, Status, __version__

__doc__ = _lorvane.__doc__
__all__ = ["LOCAL_SEARCH_TIME_LIMIT", "Result", "Solver", "Status"]

# The classes are known as lorvane.X (repr, help, pickles of a Status) as
# before the extension moved into the package.
for _class in (Result, Solver, Status):
    _class.__module__ = __name__
del _class
