#!/usr/bin/env python3
"""Checks a MaxSAT answer against its instance, independently of the solver.

usage: check_answer.py INSTANCE [ANSWER] [--optimum K] [--allow-no-model]

INSTANCE is a WCNF file in the 2022 format ("h" hard, a weight soft) or the
older one ("p wcnf NV NC [TOP]", "p cnf NV NC"), plain or compressed with
gzip, xz or bzip2 (told by its first bytes). ANSWER is the solver's standard
output, a file or "-" (the default) for standard input.

The answer must consist of "s", "o" and "v" lines only: "o" lines before the
"s" line (anytime costs, none below the final one), exactly one "s" line, and
after it either nothing or one "o" and one "v" line. The "v" line holds one
0/1 digit per variable up to the highest one the instance names. The
assignment must satisfy every hard clause and its cost (the weights of the
falsified soft clauses, recomputed here) must equal the final "o" value.

--optimum K: the cost may not be below K, "s OPTIMUM FOUND" needs cost K, and
"s UNSATISFIABLE" is wrong. --allow-no-model: "s UNKNOWN" or
"s UNSATISFIABLE" alone is accepted; without it an answer must have a model.

Prints "ok cost=N" or "ok no model (s STATUS)" and exits 0, or prints
"FAIL: why" and exits 1; exits 2 when the instance cannot be read.
"""
import argparse
import bz2
import gzip
import lzma
import sys

MAGICS = ((b"\x1f\x8b", gzip.decompress), (b"\xfd7zXZ\x00", lzma.decompress), (b"BZh", bz2.decompress))
STATUSES = ("OPTIMUM FOUND", "SATISFIABLE", "UNKNOWN", "UNSATISFIABLE")


class Fail(Exception):
    pass


def read_bytes(path):
    if path == "-":
        return sys.stdin.buffer.read()
    with open(path, "rb") as f:
        return f.read()


def instance_text(path):
    data = read_bytes(path)
    for magic, decompress in MAGICS:
        if data.startswith(magic):
            return decompress(data)
    return data


def parse_instance(data):
    """Returns (highest variable, [(weight or None for hard, [literals])])."""
    clauses = []
    highest = 0
    top = None  # the older format's hard weight
    old = None  # None: not known yet; "wcnf" or "cnf" after a p line
    for line_number, line in enumerate(data.split(b"\n"), 1):
        tokens = line.split()
        if not tokens or line.startswith((b"c", b"\0")):
            continue
        if tokens[0] == b"p":
            if old is not None or len(tokens) not in (4, 5) or tokens[1] not in (b"wcnf", b"cnf"):
                raise ValueError(f"line {line_number}: bad header")
            old = tokens[1].decode()
            if len(tokens) == 5:
                top = int(tokens[4])
            continue
        if old == "cnf":
            weight, rest = 1, tokens
        elif tokens[0].startswith(b"h") and old is None:
            # "h1 -2 0": the h needs no white space after it
            weight, rest = None, ([tokens[0][1:]] if len(tokens[0]) > 1 else []) + tokens[1:]
        else:
            weight, rest = int(tokens[0]), tokens[1:]
            if weight <= 0:
                raise ValueError(f"line {line_number}: weight {weight}")
            if top is not None and weight >= top:
                weight = None
        # The clause ends at the first token that begins with 0.
        try:
            end = rest.index(b"0")
        except ValueError:
            end = len(rest)
        if b" 0" in b" " + b" ".join(rest[:end]):
            end = next(i for i, t in enumerate(rest) if t.startswith(b"0"))
        if end == len(rest):
            raise ValueError(f"line {line_number}: no terminating 0")
        literals = list(map(int, rest[:end]))
        if literals:
            highest = max(highest, max(map(abs, literals)))
        clauses.append((weight, literals))
    return highest, clauses


def number(text):
    try:
        return int(text)
    except ValueError:
        raise Fail(f"not a number: {text[:40]!r}")


def parse_answer(text):
    """Returns (status, final cost or None, model or None, anytime costs)."""
    status = None
    after = []  # the lines after the s line
    anytime = []
    for line in text.splitlines():
        key, _, value = line.partition(" ")
        if key not in ("s", "o", "v") or not line[1:2] == " ":
            raise Fail(f"unexpected line on standard output: {line[:60]!r}")
        if key == "s":
            if status is not None:
                raise Fail("more than one s line")
            status = value.strip()
            if status not in STATUSES:
                raise Fail(f"unknown status {status!r}")
        elif status is None:
            if key != "o":
                raise Fail("a v line before the s line")
            anytime.append(number(value))
        else:
            after.append((key, value.strip()))
    if status is None:
        raise Fail("no s line")
    if not after:
        return status, None, None, anytime
    if [k for k, _ in after] != ["o", "v"]:
        raise Fail(f"after the s line expected an o and a v line, got {[k for k, _ in after]}")
    model = after[1][1]
    if model.strip("01"):
        raise Fail("the v line holds other characters than 0 and 1")
    return status, number(after[0][1]), model, anytime


def check(instance, answer, optimum=None, allow_no_model=False):
    highest, clauses = parse_instance(instance_text(instance))
    status, reported, model, anytime = parse_answer(answer)
    if model is None:
        if not allow_no_model:
            raise Fail(f"s {status} without a model")
        if status not in ("UNKNOWN", "UNSATISFIABLE"):
            raise Fail(f"s {status} needs a model")
        if status == "UNSATISFIABLE" and optimum is not None:
            raise Fail(f"s UNSATISFIABLE but the instance has an optimum of {optimum}")
        if anytime:
            raise Fail("o lines without a final model")
        return f"ok no model (s {status})"
    if status == "UNSATISFIABLE":
        raise Fail("s UNSATISFIABLE with a model")
    if len(model) != highest:
        raise Fail(f"the v line has {len(model)} values, the instance {highest} variables")
    true = {v if bit == "1" else -v for v, bit in enumerate(model, 1)}
    cost = 0
    for index, (weight, literals) in enumerate(clauses, 1):
        if not true.isdisjoint(literals):
            continue
        if weight is None:
            raise Fail(f"hard clause {index} {literals} is falsified")
        cost += weight
    if reported != cost:
        raise Fail(f"o {reported} but the assignment costs {cost}")
    if any(a < cost for a in anytime):
        raise Fail(f"an anytime o line below the final cost {cost}: {min(anytime)}")
    if optimum is not None:
        if cost < optimum:
            raise Fail(f"cost {cost} below the optimum {optimum}")
        if status == "OPTIMUM FOUND" and cost != optimum:
            raise Fail(f"s OPTIMUM FOUND at cost {cost}, the optimum is {optimum}")
    return f"ok cost={cost}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("instance")
    parser.add_argument("answer", nargs="?", default="-")
    parser.add_argument("--optimum", type=int)
    parser.add_argument("--allow-no-model", action="store_true")
    args = parser.parse_args()
    answer = read_bytes(args.answer).decode("utf-8", "replace")
    try:
        print(check(args.instance, answer, args.optimum, args.allow_no_model))
        return 0
    except Fail as e:
        print(f"FAIL: {e}")
        return 1
    except (OSError, ValueError, EOFError, lzma.LZMAError) as e:
        print(f"FAIL: cannot read the instance: {e}")
        return 2


if __name__ == "__main__":
    sys.exit(main())
