"""The README's Python example is python/example.py, and it prints what its
comments say."""
import os
import re
import subprocess
import sys

import lorvane

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def readme_example():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("## From Python", 1)[1].split("\n## ", 1)[0]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_readme_example_is_example_py_and_prints_its_comments():
    with open(os.path.join(ROOT, "python", "example.py"), encoding="utf-8") as f:
        example = f.read()
    assert readme_example() == example
    assert len(example.splitlines()) < 20
    expected = [m.group(1) for m in re.finditer(r"print\(.*\)\s+# (.*)", example)]
    assert len(expected) == 3
    # The package this test imported (the folder that holds it), wherever
    # the example runs.
    here = os.path.dirname(os.path.dirname(os.path.abspath(lorvane.__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([here] + os.environ.get("PYTHONPATH", "").split(os.pathsep)))
    p = subprocess.run([sys.executable, "-c", example], capture_output=True, text=True, timeout=120, cwd=ROOT, env=env)
    assert p.returncode == 0, p.stderr
    assert p.stdout.splitlines() == expected
