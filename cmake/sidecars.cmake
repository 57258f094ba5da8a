# Sidecar programs placed next to the executable (quarrystamp, pandoc).
# The renderer is copied from tools/; pandoc is a link to the system's own,
# found when configuring.
find_program(FH_PANDOC pandoc REQUIRED)

set(fh_quarrystamp_src "${CMAKE_SOURCE_DIR}/tools/quarrystamp")
add_custom_command(
  OUTPUT "${FH_OUT_DIR}/quarrystamp" "${CMAKE_BINARY_DIR}/sidecars.stamp"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${FH_OUT_DIR}"
  COMMAND "${CMAKE_COMMAND}" -E copy "${fh_quarrystamp_src}" "${FH_OUT_DIR}/quarrystamp"
  COMMAND "${CMAKE_COMMAND}" -E create_symlink "${FH_PANDOC}" "${FH_OUT_DIR}/pandoc"
  COMMAND "${CMAKE_COMMAND}" -E touch "${CMAKE_BINARY_DIR}/sidecars.stamp"
  DEPENDS "${fh_quarrystamp_src}"
  COMMENT "Placing quarrystamp and pandoc next to the executable")
add_custom_target(fh_sidecars ALL DEPENDS "${FH_OUT_DIR}/quarrystamp" "${CMAKE_BINARY_DIR}/sidecars.stamp")
# Everything that links the document library (the app, tests, benchmarks)
# finds the sidecars in place.
add_dependencies(fh_library fh_sidecars)

