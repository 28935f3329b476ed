# Inference alone for each model, and the time to build its runtime.
# ORVANE_MODEL_DIR: the models the program does not embed are read from there.
add_executable(network_bench network_bench.cc)
target_compile_definitions(network_bench PRIVATE ORVANE_MODEL_DIR="${ORVANE_MODEL_DIR}")
target_link_libraries(network_bench PRIVATE orvane_engine)
project_warnings(network_bench)
