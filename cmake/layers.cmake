# One static library per layer; each picks up the .cc files of its own folder
# (and of the sub-folders named after it), so adding a unit needs no edit here.
function(fh_layer name dir)
  set(globs "${CMAKE_SOURCE_DIR}/${dir}/*.cc")
  foreach(sub IN LISTS ARGN)
    list(APPEND globs "${CMAKE_SOURCE_DIR}/${dir}/${sub}/*.cc")
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_compile_definitions(${name} PUBLIC BOOST_ASIO_NO_DEPRECATED)
endfunction()

# context/: compiled-in identity, assets and permission tables. No GTK.
fh_layer(fh_context context)
target_link_libraries(fh_context PUBLIC Boost::json Boost::url PkgConfig::BROTLI Threads::Threads)
include(cmake/embed.cmake)
fh_embed_page(fh_context "${CMAKE_SOURCE_DIR}/context/assets/index.html")

# platform/: the application shell's interfaces and backend-independent parts,
# one folder per concern: base/ (small POSIX and text helpers), core/ (the app,
# its backend interface and the values it passes, the resource table with the
# image, menu and tray models, the command bridge's argument readers), runtime/
# (async runtime and channels), watch/ (the debounced file-system watcher),
# services/ (the page services that need no backend, on top of core/).
fh_layer(fh_platform platform base core runtime watch services)
# The arrow between core/ and services/ points one way: nothing in core/
# includes services/.
file(GLOB fh_core_files CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/platform/core/*")
foreach(file ${fh_core_files})
  file(STRINGS "${file}" upward REGEX "#include \"platform/services/")
  if(upward)
    message(FATAL_ERROR "${file} includes platform/services/ (services/ is built on core/, not the other way): ${upward}")
  endif()
endforeach()
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
# Images the page hands over are decoded with gdk-pixbuf (no display needed).
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
target_link_libraries(fh_platform PUBLIC fh_context Boost::json Threads::Threads PRIVATE PkgConfig::GLIB
  PkgConfig::GDK_PIXBUF)

# platform/gtk: the real backend (GTK 3 + WebKitGTK 4.1).
file(GLOB fh_gtk_srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/platform/gtk/*.cc")
add_library(fh_platform_gtk STATIC ${fh_gtk_srcs})
# Xlib directly too: the display watch hooks Xlib's I/O error handler.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
# Tray icons: the StatusNotifier standard through libayatana-appindicator3.
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
target_link_libraries(fh_platform_gtk PUBLIC fh_platform PRIVATE PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::X11
  PkgConfig::APPINDICATOR)
fh_embed_text(fh_platform_gtk "${CMAKE_SOURCE_DIR}/platform/gtk/page_api.js" fh_page_api_js)
fh_embed_text(fh_platform_gtk "${CMAKE_SOURCE_DIR}/platform/gtk/bridge_world.js" fh_bridge_world_js)

# platform/headless: windows as records, pages driven from C++ (tests).
file(GLOB fh_headless_srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/platform/headless/*.cc")
add_library(fh_platform_headless STATIC ${fh_headless_srcs})
target_link_libraries(fh_platform_headless PUBLIC fh_platform)

# library/: the document library.
fh_layer(fh_library library)
target_link_libraries(fh_library PUBLIC fh_platform OpenSSL::Crypto)

# shell/: start-up, server launch, window, dispatcher. main.cc is the program entry only.
file(GLOB fh_shell_srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/shell/*.cc")
list(REMOVE_ITEM fh_shell_srcs "${CMAKE_SOURCE_DIR}/shell/main.cc")
add_library(fh_shell STATIC ${fh_shell_srcs})
target_include_directories(fh_shell PUBLIC "${CMAKE_SOURCE_DIR}")
target_link_libraries(fh_shell PUBLIC fh_library fh_platform fh_context)
target_compile_definitions(fh_shell PRIVATE FERNHOLLOW_DEV_ROOT="${FERNHOLLOW_DEV_ROOT}")

add_executable(fernhollow shell/main.cc)
target_link_libraries(fernhollow PRIVATE fh_shell fh_platform_gtk)
