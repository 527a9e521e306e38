import lorvane

s = lorvane.Solver(seed=1)           # complete=True: the companion proves the optimum
s.add_hard([1, 2])                   # x1 or x2
s.add_hard([-1, -2])                 # not both
s.add_soft([1], weight=3)            # x1 true: worth 3
s.add_soft([2], weight=1)            # x2 true: worth 1
s.extend([[3], [-3, -4]])            # many hard clauses at once
r = s.solve(time_limit=10)
print(r.status.name, r.cost, r.model)          # OPTIMUM 1 [1, -2, 3, -4]
print(r.value(1), r.value(2))                  # True False

s.add_hard([-1])                     # clauses may be added between solves
r = s.solve(time_limit=10)
print(r.status.name, r.cost, r.model)          # OPTIMUM 3 [-1, 2, 3, -4]
