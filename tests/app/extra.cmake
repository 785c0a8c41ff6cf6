# The sample archive maker and the program itself, which the whole-program
# tests start.
add_dependencies(${GAVEX_TEST_TARGET} gavex_sample_archive Gavex_player)
target_compile_definitions(${GAVEX_TEST_TARGET} PRIVATE GAVEX_SAMPLE_ARCHIVE_TOOL="$<TARGET_FILE:gavex_sample_archive>"
  GAVEX_PLAYER_PROGRAM="$<TARGET_FILE:Gavex_player>")
