target_compile_definitions(${BENCH_TARGET} PRIVATE TAVRINE_APP_PATH="$<TARGET_FILE:tavrine>")
add_dependencies(${BENCH_TARGET} tavrine)
