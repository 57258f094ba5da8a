# The stand-in local server's packaged form: build/<preset>/server/fernhollow-server,
# reading the site files from packages/site. Deliberately not in bin/: a server
# next to bin/fernhollow would make every run use the packaged form. Tests copy
# it beside a copy of the app when they want that form.
set(FH_SITE_DIR "${CMAKE_SOURCE_DIR}/packages/site")
set(FH_PACKAGED_SERVER "${CMAKE_BINARY_DIR}/server/fernhollow-server")
configure_file("${FH_SITE_DIR}/server.py" "${FH_PACKAGED_SERVER}" @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
