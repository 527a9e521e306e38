// The C interface of include/lorvane.h (placeholder until it lands).
