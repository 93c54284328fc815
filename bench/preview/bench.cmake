# The preview lives in a library of its own that only the program links (and this benchmark).
target_link_libraries(${BENCH_TARGET} PRIVATE tavrine_preview)
