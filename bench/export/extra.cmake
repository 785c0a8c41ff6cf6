# The re-export cases time the program's windowless export, this build's
# beside the program GAVEX_BENCH_REFERENCE_PLAYER names (another build's).
add_dependencies(${name} Gavex_player)
target_compile_definitions(${name} PRIVATE GAVEX_PLAYER_PROGRAM="$<TARGET_FILE:Gavex_player>")
