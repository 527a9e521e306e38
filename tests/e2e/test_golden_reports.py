"""Reports of fixed seeds and limits stay byte for byte what they were when
tests/golden/reports.tsv was recorded: faster code or new options must not
change the search that runs without those options. Each row names an
instance, the arguments and the SHA-256 of the whole standard output (every
anytime "o" line and the final report). Instances from ../shared are skipped
when it is absent; generated ones are made with its generator.

Recording anew (only when a change of the search is intended):
    python3 tests/e2e/test_golden_reports.py build/lorvane ../shared --record
"""
import concurrent.futures
import hashlib
import lzma
import os
import shutil
import subprocess
import tempfile

from lorvane_e2e import *

here = os.path.dirname(os.path.abspath(__file__))
repo = os.path.normpath(os.path.join(here, "..", ".."))
table = os.path.join(repo, "tests", "golden", "reports.tsv")
record = "--record" in sys.argv

# (source, name, arguments): source "repo" is a path in the repository,
# "shared" a file of ../shared/bench/instances, "gen" a row of generated.tsv.
RUNS = []
for seed in ("1", "7", "12345"):
    RUNS += [
        ("repo", "examples/scheduling.wcnf", ["-s", seed, "-t", "5", "-l", "20000", "-a"]),
        ("repo", "tests/cnf/decimation_view.wcnf", ["-s", seed, "-t", "3", "-l", "1000", "-a"]),
        ("repo", "tests/cnf/two_sat_view.wcnf", ["-s", seed, "-t", "3", "-l", "1000", "-a"]),
        ("repo", "tests/cnf/repeats_and_tautologies.wcnf", ["-s", seed, "-t", "3", "-l", "1000", "-a"]),
    ]
SHARED_RUNS = [
    ("uuf50-0101.p.wcnf.xz", ["-t", "3", "-l", "30000"]),        # 2-SAT start, infeasible in reach
    ("C168_FW_SZ_41.cnf.wcnf.xz", ["-t", "2", "-l", "200000"]),  # weighted, no hard clauses
    ("BrazilInstance1.xml.wcnf.xz", ["-t", "2", "-l", "20000"]),  # decimation start
    ("ItalyInstance1.xml.wcnf.xz", ["-t", "2", "-l", "50000"]),
    ("KSEM09-100.p.wcnf.xz", ["-t", "3", "-l", "50000"]),
    ("brock200_1.clq.wcnf.xz", ["-t", "3", "-l", "50000"]),
    ("AProVE11-12.cnf.wcnf.xz", ["-t", "1", "-l", "100000"]),
    ("f49-DC_TotalLoss.seq-A-2-2-EDCBAir.wcnf.xz", ["-t", "2", "-l", "50000"]),
    ("WCNF_pathways_p02.wcnf.xz", ["-t", "2", "-l", "50000"]),
    ("auctions_wt-cat_sched_60_70_0003.txt.wcnf.xz", ["-t", "3", "-l", "50000"]),
]
for seed in ("3", "99"):
    RUNS += [("shared", name, ["-s", seed] + args + ["-a"]) for name, args in SHARED_RUNS]
GEN_RUNS = ["maxksat-u3-10k", "maxksat-w3h-10k", "maxcut-u-10k", "setcover-w-10k", "domset-w-geo-10k",
            "mis-u-10k", "sched-w-10k", "planted-u-10k"]
RUNS += [("gen", name, ["-s", "5", "-t", "2", "-l", "100000", "-a"]) for name in GEN_RUNS]
# Above 16 MiB: read in pieces by several threads.
RUNS += [("gen", "setcover-w-300k", ["-s", "5", "-t", "60", "-l", "20000", "-a"])]

work = tempfile.mkdtemp(prefix="lorvane-golden-")


def generate(name):
    rows = {}
    with open(os.path.join(SHARED, "bench", "generated.tsv")) as f:
        for line in f.read().splitlines()[1:]:
            cells = line.split("\t")
            rows[cells[0]] = cells
    out = os.path.join(work, name + ".wcnf")
    gen = os.path.join(SHARED, "tools", "gen_wcnf.py")
    subprocess.run([sys.executable, gen, rows[name][1]] + rows[name][2].split() + ["-o", out], check=True,
                   capture_output=True)
    return out


def instance_path(source, name):
    if source == "repo":
        return os.path.join(repo, name)
    if source == "shared":
        path = os.path.join(SHARED, "bench", "instances", name)
        if not os.path.exists(path):
            return None
        plain = os.path.join(work, name[:-3])
        with lzma.open(path, "rb") as src, open(plain, "wb") as dst:
            shutil.copyfileobj(src, dst)
        return plain
    if not os.path.exists(os.path.join(SHARED, "tools", "gen_wcnf.py")):
        return None
    return generate(name)


def key(source, name, args):
    return f"{source}\t{name}\t{' '.join(args)}"


# Each instance is made or decompressed once, before the runs that share it.
with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
    unique = sorted({(source, name) for source, name, _ in RUNS})
    paths = dict(zip(unique, pool.map(lambda sn: instance_path(*sn), unique)))


def run_one(entry):
    source, name, args = entry
    path = paths[(source, name)]
    if path is None:
        return entry, None, None
    p = run(args + [path], timeout=600)
    return entry, p, path


expected = {}
if os.path.exists(table) and not record:
    with open(table) as f:
        for line in f.read().splitlines():
            if line and not line.startswith("#"):
                cells = line.split("\t")
                expected["\t".join(cells[:3])] = cells[3]

recorded = []
skipped = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
    for (source, name, args), p, path in pool.map(run_one, RUNS):
        k = key(source, name, args)
        if p is None:
            skipped += 1
            continue
        if not check(p.returncode == 0, f"{k}: exit {p.returncode} {p.stderr[:200]}"):
            continue
        digest = hashlib.sha256(p.stdout.encode()).hexdigest()
        recorded.append(f"{k}\t{digest}")
        if not record:
            check(k in expected, f"{k}: no recorded report")
            check(expected.get(k) == digest, f"{k}: report differs from the recorded one:\n{p.stdout[:300]}")
            if source != "gen" and p.stdout.startswith(("s OPTIMUM", "s UNKNOWN\no")):
                ok, msg = verify(path if source == "repo" else os.path.join(SHARED, "bench", "instances", name),
                                 p.stdout)
                check(ok, f"{k}: {msg}")
shutil.rmtree(work)
if skipped:
    print(f"skipped {skipped} runs: ../shared is absent (its instances and generator)")
if record:
    os.makedirs(os.path.dirname(table), exist_ok=True)
    with open(table, "w") as f:
        f.write("# source\tinstance\targuments\tsha256 of standard output\n")
        f.write("\n".join(sorted(recorded)) + "\n")
    print(f"recorded {len(recorded)} reports in {table}")
finish()
