// The solver record behind the C interface (placeholder until it lands).
