"""Helpers of the module's tests: random instances, optima by brute force in
pure Python (sharing nothing with the solver), and a check of a Result."""
import itertools
import random

import lorvane

MAX_WEIGHT = 2**63 - 1


def random_instance(rng, num_vars, num_hard, num_soft, max_weight=10):
    """(hard, soft) with soft a list of (weight, clause); clauses of 1 to 3 literals."""
    def clause():
        size = rng.randint(1, min(3, num_vars))
        return [v if rng.random() < 0.5 else -v for v in rng.sample(range(1, num_vars + 1), size)]
    hard = [clause() for _ in range(num_hard)]
    soft = [(rng.randint(1, max_weight), clause()) for _ in range(num_soft)]
    return hard, soft


def satisfied(clause, values):
    """values: dict or list indexed by variable (index 0 unused) of booleans."""
    return any(values[abs(l)] == (l > 0) for l in clause)


def cost_of(soft, values):
    return sum(w for w, c in soft if not satisfied(c, values))


def brute_force(num_vars, hard, soft):
    """The optimum over every assignment satisfying the hard clauses, or None."""
    best = None
    for bits in itertools.product((False, True), repeat=num_vars):
        values = (None,) + bits
        if all(satisfied(c, values) for c in hard):
            cost = cost_of(soft, values)
            if best is None or cost < best:
                best = cost
    return best


def make_solver(hard, soft, **options):
    s = lorvane.Solver(**options)
    s.extend(hard)
    for w, c in soft:
        s.add_soft(c, w)
    return s


def check_result(result, num_vars, hard, soft, optimum, feasible=True):
    """Checks a Result against the instance and its brute-force optimum
    (None when infeasible). Returns the model as a list of booleans."""
    status = result.status
    if status == lorvane.Status.UNSATISFIABLE:
        assert optimum is None, "UNSATISFIABLE on a feasible instance"
        assert result.cost is None and result.model is None
        return None
    if status == lorvane.Status.UNKNOWN:
        assert result.cost is None and result.model is None
        return None
    model = result.model
    assert len(model) == num_vars
    assert all(abs(l) == i + 1 for i, l in enumerate(model)), model
    values = [None] + [l > 0 for l in model]
    for v in range(1, num_vars + 1):
        assert result.value(v) is values[v]
    assert result.value(num_vars + 1) is None
    assert all(satisfied(c, values) for c in hard), "a hard clause is falsified"
    assert type(result.cost) is int and result.cost == cost_of(soft, values)
    assert optimum is not None and result.cost >= optimum
    if status == lorvane.Status.OPTIMUM:
        assert result.cost == optimum, "OPTIMUM above the optimum"
    assert 0 <= result.lower_bound <= optimum
    return values


def hard_to_finish(seed=1, num_vars=3000):
    """A random max-3-SAT instance (soft clauses only) whose optimum is above
    0 and far from proven in seconds: a solve ends only when it is stopped."""
    rng = random.Random(seed)
    soft = []
    for _ in range(num_vars * 6):
        vs = rng.sample(range(1, num_vars + 1), 3)
        soft.append((rng.randint(1, 100), [v if rng.random() < 0.5 else -v for v in vs]))
    return num_vars, soft
