# What `cmake --install` puts where: the installed layout the app expects.
#   <prefix>/bin/fernhollow             the app
#   <prefix>/bin/quarrystamp, pandoc    its sidecars, next to it (pandoc: a link to the system's)
#   <prefix>/lib/fernhollow/binaries    the resource folder (found as <exe dir>/../lib/fernhollow)
# The product's packaged server is not built here; it goes next to the app as
# <prefix>/bin/fernhollow-server.
include(GNUInstallDirs)

install(TARGETS fernhollow RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(PROGRAMS "${fh_quarrystamp_src}" DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(CODE "file(CREATE_LINK \"${FH_PANDOC}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/pandoc\" SYMBOLIC)")
# Not CMAKE_INSTALL_LIBDIR: the app looks for lib/fernhollow beside its bin folder,
# whatever the platform's library folder is called.
install(DIRECTORY DESTINATION "lib/fernhollow/binaries")
