"""The roads of the modules written in plain pandas and Python, from the
description of each algorithm: what the modules must give, for the tests to
compare with and the benchmarks to time beside them."""
