# Inference alone for each model, and the time to build its runtime.
add_executable(network_bench network_bench.cc)
target_link_libraries(network_bench PRIVATE orvane_engine)
project_warnings(network_bench)
